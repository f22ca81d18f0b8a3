// XHTML tab speed: highlighting throughput, word table rebuild with 5,000
// markers, and opening a 20 MB extracted document until the editor's first
// paint.
#include "SampleDocuments.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/TextFile.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/HtmlHighlighter.h"
#include "tabs/xhtml/WordTable.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>
#include <QTextDocument>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t)
{
    // The clock is steady, so a change of the system time during a run cannot distort the
    // difference.
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The development machines are shared: besides the wall time each figure is
// also taken as CPU time of this process, which other load does not inflate.
double cpu_seconds()
{
    // std::clock counts the whole process, so work done on helper threads is included and CPU time
    // can exceed wall time.
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Keeps the lowest wall and the lowest CPU time seen. The two are tracked separately and may come
// from different iterations. A value of -1 means nothing was recorded, which report() turns into a
// miss.
struct Figure {
    double best = -1;
    double best_cpu = -1;
    void add(double wall, double cpu)
    {
        if (best < 0 || wall < best) best = wall;
        if (best_cpu < 0 || cpu < best_cpu) best_cpu = cpu;
    }
};
Figure g_highlight;
Figure g_rebuild;
Figure g_open;

// One tab with its own configuration folder, shown offscreen.
struct TabHarness {
    // Members are destroyed in reverse order: first the tab, then the configuration it was built
    // on, then the folder.
    QTemporaryDir dir;
    std::unique_ptr<xp::ConfigManager> config;
    std::unique_ptr<XhtmlTab> tab;
    TabHarness()
    {
        config = std::make_unique<xp::ConfigManager>(dir.path(),
                                                     std::make_shared<xp::MemoryCredentialStore>());
        tab = std::make_unique<XhtmlTab>(*config, nullptr);
        tab->resize(1100, 800);
        tab->show();
        QElapsedTimer t;
        t.start();
        // Event processing has to run for the window to become exposed. The wait ends after 5
        // seconds at the latest, and the benchmark then goes on with the tab as it is.
        while (!(tab->windowHandle() && tab->windowHandle()->isExposed()) && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

void BM_HighlightLines(benchmark::State& state)
{
    xp::test::SampleOptions o;
    o.target_bytes = 4 * 1024 * 1024;
    o.marker_every = 5;
    QTextDocument doc;
    doc.setPlainText(xp::test::sample_extracted_document(o));
    HtmlHighlighter highlighter(&doc);
    const int lines = doc.blockCount();
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu = cpu_seconds();
        highlighter.rehighlight();
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        // Stored as seconds per line so that add() can keep the minimum; main() inverts it. For
        // example, 0.00002 s per line becomes 50000 lines/s, exactly the bound.
        g_highlight.add(s / lines, (cpu_seconds() - cpu) / lines);
    }
    state.counters["lines"] = lines;
    state.counters["lines/s"] = benchmark::Counter(double(lines) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HighlightLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WordTableRebuild5000(benchmark::State& state)
{
    TabHarness h;
    QStringList lines;
    // Every 25th index is skipped, so the loop runs past 5000: index 5200 has given 208 x 24 =
    // 4992 lines, and the last 8 bring it to index 5208.
    for (int index = 1; lines.size() < 5000; ++index)
        if (index % 25 != 0) lines << xp::test::sample_element_line(index, true);  // 25: headings
    h.tab->text_preview->setPlainText(lines.join(QLatin1Char('\n')));
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu = cpu_seconds();
        h.tab->update_word_table();
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        g_rebuild.add(s, cpu_seconds() - cpu);
        // Checked after the clock has stopped. A table with fewer or more rows would make the
        // timing meaningless, so the run is reported as an error.
        if (h.tab->word_table->rowCount() != 5000) state.SkipWithError("wrong row count");
        // Handles the events left by the rebuild outside the timed part, so they do not pile up
        // across iterations.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_WordTableRebuild5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Counts paint events of the editor's viewport.
class PaintWatcher : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on, so the viewport still paints and is only observed.
        return false;
    }
};

void BM_Open20MB(benchmark::State& state)
{
    TabHarness h;
    xp::test::SampleOptions o;
    o.target_bytes = 20 * 1024 * 1024;
    o.marker_every = 10;
    const QString path = h.dir.filePath(QStringLiteral("big.xhtml"));
    xp::write_text_file(path, xp::test::sample_extracted_document(o));
    PaintWatcher watcher;
    h.tab->text_preview->viewport()->installEventFilter(&watcher);
    for (auto _ : state) {
        // Empties the editor and lets its pending paints happen before the counter is cleared.
        // Otherwise a leftover repaint of the previous content could end the timed wait too early.
        h.tab->text_preview->setPlainText(QString());
        QCoreApplication::processEvents();
        watcher.paints = 0;
        const auto start = Clock::now();
        const double cpu = cpu_seconds();
        h.tab->load_xhtml(path);
        QElapsedTimer guard;
        guard.start();
        // Paint events are normally delivered by the event loop, so it is run in slices of up to
        // 20 ms until the first one is counted, or for 30 seconds at most.
        while (watcher.paints == 0 && guard.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        g_open.add(s, cpu_seconds() - cpu);
        if (watcher.paints == 0) state.SkipWithError("the editor never painted");
    }
}
BENCHMARK(BM_Open20MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Judged on CPU time; the wall time is printed beside it.
bool report(const char* what, double wall, double cpu, double bound, bool at_least,
            const char* unit)
{
    // The test for cpu > 0 matters for upper bounds: a benchmark left out by a filter still holds
    // -1, which would otherwise pass as below the limit.
    const bool ok = cpu > 0 && (at_least ? cpu >= bound : cpu <= bound);
    std::printf("%s: %.3f %s CPU, %.3f %s wall (bound %s %.3f %s) %s\n", what, cpu, unit, wall,
                unit, at_least ? ">=" : "<=", bound, unit, ok ? "ok" : "MISSED");
    return ok;
}

// An unset figure of -1 stays -1 instead of becoming a rate.
double per_second(double seconds) { return seconds > 0 ? 1.0 / seconds : -1; }

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin on construction. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication has already removed the arguments it recognises, so the benchmark library
    // parses what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = true;
    // Using &= rather than && means each report() call runs and prints its line even after an
    // earlier miss.
    ok &= report("highlighting", per_second(g_highlight.best), per_second(g_highlight.best_cpu),
                 50000, true, "lines/s");
    // Seconds become milliseconds here; an unset -1 becomes -1000 and is still rejected by
    // report().
    ok &= report("word table rebuild, 5000 markers", g_rebuild.best * 1000,
                 g_rebuild.best_cpu * 1000, 300, false, "ms");
    ok &= report("open 20 MB extracted document until first paint", g_open.best, g_open.best_cpu,
                 1.5, false, "s");
    return ok ? 0 : 1;
}
