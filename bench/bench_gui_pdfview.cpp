// The PDF tab's page view and thumbnails on a 300-page text-heavy PDF:
//   - first thumbnail shown after load_pdf: bound <= 300 ms
//   - all 300 thumbnails shown: bound <= 1.3 x `mutool draw -w 220 -o DIR/%d.png FILE 1-300`
//   - longest GUI-thread stall from load_pdf until the last thumbnail: bound < 16 ms
//     (one frame; the page view renders on its own thread), judged on the
//     gap between two turns of the GUI thread's event loop less the time it
//     sat on the run queue (the two agree on an idle machine; the wall-clock
//     gap is printed beside it)
//   - longest GUI-thread stall during ten Ctrl+wheel zoom steps, one every
//     25 ms, until the last step's image is shown: bound < 16 ms
//   - one page rendered at zoom 1.0 (the page renderer's work, document
//     opened afresh so fonts load as in a mutool run) vs the process
//     `mutool draw -r 72 FILE 1`: bound <= 1.3x; the render with the
//     document already open is shown for reference
//   - resident memory with all thumbnails loaded: bound <= 250 MB
#include "PdfFixtures.h"
#include "ProcessStats.h"
#include "app/MainWindow.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "pdf/PdfDocument.h"
#include "tabs/pdf/PageRenderWorker.h"
#include "tabs/pdf/PdfTab.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <ctime>
#include <functional>
#include "BenchCapture.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace xp;
using namespace xp::test;

namespace {

constexpr int kPages = 300;
QString g_pdf, g_mutool, g_tmp;
PdfTab* g_tab = nullptr;


void BM_RenderPage(benchmark::State& state)
{
    const PdfDocument doc(g_pdf);
    for (auto _ : state) benchmark::DoNotOptimize(PageRenderWorker::render_page(doc, PageRenderWorker::Request{}));
}

// The same on a document opened afresh each time (fonts and glyphs loaded
// anew), as a mutool process has to.
void BM_RenderPageFreshDocument(benchmark::State& state)
{
    for (auto _ : state) {
        const PdfDocument doc(g_pdf);
        benchmark::DoNotOptimize(PageRenderWorker::render_page(doc, PageRenderWorker::Request{}));
    }
}

void BM_MutoolRender(benchmark::State& state)
{
    const QStringList args{QStringLiteral("draw"), QStringLiteral("-r"), QStringLiteral("72"), g_pdf, QStringLiteral("1")};
    for (auto _ : state)
        if (run_measured(g_mutool, args).exit_code != 0) state.SkipWithError("mutool failed");
}

// A 1 ms timer measures how long the GUI thread goes without turning. On an
// idle machine that is the wall time between two ticks. On a shared machine
// the wall gap also holds the time the thread sat ready while other
// processes had the CPUs; the kernel counts that time (run-queue wait, in
// /proc/thread-self/schedstat), and the stall is the wall gap without it:
// work on the GUI thread and any time it was blocked (I/O, waiting on a
// thread) still count. The bound is judged on that figure; the wall gap and
// the thread's CPU time are printed beside it.
double thread_cpu_ms() { return thread_cpu_seconds() * 1e3; }
double run_queue_wait_ms() { return run_queue_wait_seconds("/proc/thread-self/schedstat") * 1e3; }

struct StallMeter {
    QElapsedTimer tick;
    QTimer ticker;
    double cpu_at_tick = 0, queue_at_tick = 0;
    double longest = 0, longest_cpu = 0, longest_stall = 0;
    std::function<void(double wall, double cpu)> on_gap;
    StallMeter()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [this] { sample(); });
    }
    void sample()
    {
        const double wall = double(tick.nsecsElapsed()) / 1e6;
        const double cpu_now = thread_cpu_ms();
        const double queue_now = run_queue_wait_ms();
        const double cpu = cpu_now - cpu_at_tick;
        const double stall = std::max(0.0, wall - (queue_now - queue_at_tick));
        longest = std::max(longest, wall);
        longest_cpu = std::max(longest_cpu, cpu);
        longest_stall = std::max(longest_stall, stall);
        if (on_gap) on_gap(wall, cpu);
        tick.restart();
        cpu_at_tick = cpu_now;
        queue_at_tick = queue_now;
    }
    void start()
    {
        ticker.start();
        tick.start();
        cpu_at_tick = thread_cpu_ms();
        queue_at_tick = run_queue_wait_ms();
    }
    void stop()
    {
        sample();
        ticker.stop();
    }
};

struct ThumbRun {
    double first_ms = 0, all_ms = 0, stall_ms = 0, stall_cpu_ms = 0, stall_own_ms = 0, load_ms = 0,
           stall_after_load_ms = 0;
    bool complete = false;
};

// load_pdf, then the event loop until every thumbnail is in the list.
ThumbRun load_and_wait(PdfTab& tab)
{
    ThumbRun run;
    std::vector<bool> seen(kPages, false);
    int shown = 0;
    QElapsedTimer clock;
    auto conn = QObject::connect(tab.thumb_list->model(), &QAbstractItemModel::dataChanged,
                                 [&](const QModelIndex& a, const QModelIndex& b, const QList<int>& roles) {
                                     if (!roles.isEmpty() && !roles.contains(Qt::DecorationRole)) return;
                                     for (int r = a.row(); r <= b.row(); ++r) {
                                         if (r < 0 || r >= kPages || seen[size_t(r)]) continue;
                                         seen[size_t(r)] = true;
                                         if (++shown == 1) run.first_ms = double(clock.nsecsElapsed()) / 1e6;
                                     }
                                 });
    // The first gap after load_pdf holds the load itself; later ones are
    // the thumbnails' arrival.
    StallMeter meter;
    int ticks_after_load = -1;
    meter.on_gap = [&](double wall, double) {
        if (ticks_after_load >= 0 && ticks_after_load++ > 0)
            run.stall_after_load_ms = std::max(run.stall_after_load_ms, wall);
    };
    QCoreApplication::processEvents();
    meter.start();
    clock.start();
    tab.load_pdf(g_pdf);
    run.load_ms = double(clock.nsecsElapsed()) / 1e6;
    ticks_after_load = 0;
    // The refill adds 300 placeholder icons; only thumbnails count from here.
    std::fill(seen.begin(), seen.end(), false);
    shown = 0;
    run.first_ms = 0;
    while (shown < kPages && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.all_ms = double(clock.nsecsElapsed()) / 1e6;
    meter.stop();
    QObject::disconnect(conn);
    run.stall_ms = meter.longest;
    run.stall_cpu_ms = meter.longest_cpu;
    run.stall_own_ms = meter.longest_stall;
    run.complete = shown == kPages;
    return run;
}

struct ZoomRun {
    double stall_ms = 0, stall_cpu_ms = 0, stall_own_ms = 0, last_image_ms = 0;
    bool complete = false;
};

// Ten Ctrl+wheel steps up, one every 25 ms, from zoom 1.0; then the event
// loop until the image of the last step is shown.
ZoomRun zoom_steps(PdfTab& tab)
{
    ZoomRun run;
    tab.zoom_level = 1.0;
    tab.render_main_view();
    while (tab.render_pending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QWidget* vp = tab.scroll_area->viewport();
    int sent = 0;
    QTimer stepper;
    stepper.setTimerType(Qt::PreciseTimer);
    stepper.setInterval(25);
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        const QPointF pos(vp->width() / 2.0, vp->height() / 2.0);
        QWheelEvent ev(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp, &ev);
        if (++sent == 10) stepper.stop();
    });
    StallMeter meter;
    QElapsedTimer clock;
    QCoreApplication::processEvents();
    meter.start();
    clock.start();
    stepper.start();
    while ((sent < 10 || tab.render_pending()) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.last_image_ms = double(clock.nsecsElapsed()) / 1e6;
    meter.stop();
    run.stall_ms = meter.longest;
    run.stall_cpu_ms = meter.longest_cpu;
    run.stall_own_ms = meter.longest_stall;
    run.complete = sent == 10 && !tab.render_pending() && tab.zoom_level == 2.0;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir tmp;
    g_tmp = tmp.path();
    g_pdf = tmp.filePath(QStringLiteral("dense300.pdf"));
#ifdef Q_OS_UNIX
    // Written by a child process, so that the font subsetting's memory does
    // not count in this process's resident size.
    const pid_t child = fork();
    if (child == 0) {
        try {
            write_dense_korean(g_pdf, kPages);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not write the benchmark PDF\n");
        return 1;
    }
#else
    write_dense_korean(g_pdf, kPages);
#endif

    QApplication app(argc, argv);
    g_mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    set_base_dir(tmp.path());
    ConfigManager config(tmp.path());
    MainWindow window(config);
    window.resize(1100, 800);
    window.show();
    g_tab = window.pdf_tab;
    QCoreApplication::processEvents();

    const ThumbRun thumbs = load_and_wait(*g_tab);
    const long rss_kb = current_rss_kb();
    const ZoomRun zoom = zoom_steps(*g_tab);

    double mutool_thumbs = 0;
    if (!g_mutool.isEmpty()) {
        const QString out = tmp.filePath(QStringLiteral("mutool"));
        QDir().mkpath(out);
        const ProcessStats s = run_measured(g_mutool, {QStringLiteral("draw"), QStringLiteral("-w"), QStringLiteral("220"),
                                                       QStringLiteral("-o"), out + QStringLiteral("/%d.png"), g_pdf,
                                                       QStringLiteral("1-300")});
        mutool_thumbs = s.seconds * 1e3;
    }

    benchmark::RegisterBenchmark("render_main_view zoom 1.0", BM_RenderPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("render_main_view zoom 1.0, document opened afresh", BM_RenderPageFreshDocument)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    if (!g_mutool.isEmpty())
        benchmark::RegisterBenchmark("mutool draw -r 72 page 1 (process)", BM_MutoolRender)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::Initialize(&argc, argv);
    xp::test::BenchCapture reporter;
    std::map<std::string, double>& g_seconds = reporter.seconds;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool ok = thumbs.complete;
    std::printf("\n%d pages, thumbnails %s\n", kPages, thumbs.complete ? "complete" : "INCOMPLETE");
    ok &= xp::test::report_bound("first thumbnail after load_pdf", thumbs.first_ms, 300, "ms");
    if (mutool_thumbs > 0) {
        std::printf("all thumbnails %.0f ms, mutool draw -w 220 1-300 %.0f ms\n", thumbs.all_ms, mutool_thumbs);
        ok &= xp::test::report_bound("all thumbnails / mutool draw -w 220", thumbs.all_ms / mutool_thumbs, 1.3, "x");
    }
    ok &= xp::test::report_bound("longest GUI-thread stall, load and thumbnails", thumbs.stall_own_ms, 16, "ms", xp::test::Bound::Below);
    std::printf("  wall-clock gap %.1f ms (run-queue wait included), GUI-thread CPU %.1f ms\n", thumbs.stall_ms,
                thumbs.stall_cpu_ms);
    std::printf("  of which: load_pdf call %.1f ms; longest stall while thumbnails arrive %.1f ms\n", thumbs.load_ms,
                thumbs.stall_after_load_ms);
    ok &= zoom.complete;
    ok &= xp::test::report_bound("longest GUI-thread stall, ten zoom steps", zoom.stall_own_ms, 16, "ms", xp::test::Bound::Below);
    std::printf("  wall-clock gap %.1f ms (run-queue wait included), GUI-thread CPU %.1f ms\n", zoom.stall_ms,
                zoom.stall_cpu_ms);
    std::printf("  zoom steps %s; last step's image shown %.1f ms after the first step\n",
                zoom.complete ? "complete" : "INCOMPLETE", zoom.last_image_ms);
    if (!g_mutool.isEmpty()) {
        const double warm = g_seconds["render_main_view zoom 1.0"];
        const double cold = g_seconds["render_main_view zoom 1.0, document opened afresh"];
        const double theirs = g_seconds["mutool draw -r 72 page 1 (process)"];
        std::printf("page render %.2f ms (document open), %.2f ms (opened afresh); mutool draw -r 72 %.2f ms\n",
                    warm * 1e3, cold * 1e3, theirs * 1e3);
        ok &= xp::test::report_bound("page render, opened afresh / mutool draw -r 72", cold / theirs, 1.3, "x");
    }
    ok &= xp::test::report_bound("resident memory with all thumbnails", rss_kb / 1024.0, 250, "MB");
    window.close();
    return ok ? 0 : 1;
}
