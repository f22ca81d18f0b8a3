// The command-line tool as a script sees it: whole processes, each measured
// in the same run as its baseline.
//   - `xhtmlprep-cli version` vs `mutool -v`: bound <= 1.5x
//   - `xhtmlprep-cli extract` of ten text-heavy Korean pages vs
//     `mutool draw -F stext -o /dev/null FILE 1-10`: bound <= 1.0x
//   - `xhtmlprep-cli merge` of a 30 MB extracted document, reading and
//     writing included: bound >= 200 MB/s; `wc -l` of the same file is
//     printed beside it
// Each process is timed by the wall clock. On a machine shared with other
// work the wall time also holds the time a process sat ready while others
// had the CPUs; the kernel counts that (run-queue wait), and the bounds are
// judged on the wall time without it: the process's own time, its waits for
// the disk included. Both figures, the CPU time and the load average are
// printed; on an idle machine the first two agree.
#include "PdfFixtures.h"
#include "ProcessStats.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "BenchCapture.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

using namespace xp::test;

namespace {

QString g_pdf, g_dir, g_mutool, g_wc, g_doc;
qint64 g_doc_bytes = 0;

// Own time (wall less run-queue wait) and CPU time per run, by benchmark.
struct Own {
    double own = 0, cpu = 0;
    int runs = 0;
};
std::map<std::string, Own> g_own;

const QString kCli = QStringLiteral(XHTMLPREP_CLI_PATH);

void run_or_fail(benchmark::State& state, const char* name, const QString& program, const QStringList& args)
{
    Own& own = g_own[name];
    own = Own{};
    for (auto _ : state) {
        const ProcessStats s = run_measured(program, args);
        if (s.exit_code != 0) state.SkipWithError("process failed");
        own.own += s.seconds - s.queued_seconds;
        own.cpu += s.cpu_seconds;
        ++own.runs;
    }
}

double own_time(const char* name)
{
    const Own& o = g_own[name];
    return o.runs ? o.own / o.runs : 0;
}

double cpu_time(const char* name)
{
    const Own& o = g_own[name];
    return o.runs ? o.cpu / o.runs : 0;
}

// An extracted document of about `bytes` bytes: paragraph lines of Korean
// words in styled spans, a blank line before each page, headings, and words
// broken over line ends so the merge has joins to make.
QByteArray make_document(qint64 bytes)
{
    static const char* const words[] = {"대한민국", "헌법", "제1조", "국민", "주권", "모든", "권력은", "으로부터",
                                        "나온다", "자유", "민주적", "기본질서", "보장", "법률이", "정하는", "&amp;"};
    const QByteArray span = "<span style=\"font-family:'NotoSansKR-Regular';font-size:10.0pt;\">";
    std::mt19937 rng(7);
    QByteArray doc;
    doc.reserve(bytes + 4096);
    doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html><body>\n";
    int line = 0;
    while (doc.size() < bytes) {
        if (line++ % 40 == 0) doc += "\n";
        const bool heading = rng() % 25 == 0;
        doc += heading ? "<h2>" : "<p>";
        doc += span;
        for (int w = 4 + int(rng() % 6); w > 0; --w) {
            doc += words[rng() % std::size(words)];
            if (w > 1) doc += ' ';
        }
        if (rng() % 4 == 0) doc += '.';
        doc += "</span>";
        doc += heading ? "</h2>\n" : "</p>\n";
    }
    doc += "</body></html>\n";
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = dir.path();
    g_pdf = write_dense_korean(dir.filePath(QStringLiteral("dense.pdf")), 10);
    g_mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    g_wc = QStandardPaths::findExecutable(QStringLiteral("wc"));
    g_doc = dir.filePath(QStringLiteral("doc30_raw.xhtml"));
    {
        const QByteArray doc = make_document(30 * 1000 * 1000);
        g_doc_bytes = doc.size();
        QFile f(g_doc);
        if (!f.open(QIODevice::WriteOnly) || f.write(doc) != doc.size()) {
            std::fprintf(stderr, "could not write the benchmark document\n");
            return 1;
        }
    }
    const QStringList cfg{QStringLiteral("--config-dir"), g_dir};

    benchmark::RegisterBenchmark("xhtmlprep-cli version", [&](benchmark::State& s) {
        run_or_fail(s, "xhtmlprep-cli version", kCli, cfg + QStringList{QStringLiteral("version")});
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("xhtmlprep-cli extract 10 pages", [&](benchmark::State& s) {
        run_or_fail(s, "xhtmlprep-cli extract 10 pages", kCli, cfg + QStringList{QStringLiteral("extract"), g_pdf, g_dir + QStringLiteral("/x.xhtml")});
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("xhtmlprep-cli merge 30 MB", [&](benchmark::State& s) {
        run_or_fail(s, "xhtmlprep-cli merge 30 MB", kCli, cfg + QStringList{QStringLiteral("merge"), g_doc, g_dir + QStringLiteral("/m.xhtml")});
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    if (!g_mutool.isEmpty()) {
        benchmark::RegisterBenchmark("mutool -v", [&](benchmark::State& s) {
            run_or_fail(s, "mutool -v", g_mutool, {QStringLiteral("-v")});
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
        benchmark::RegisterBenchmark("mutool draw -F stext 1-10", [&](benchmark::State& s) {
            run_or_fail(s, "mutool draw -F stext 1-10", g_mutool, {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("stext"),
                                      QStringLiteral("-o"), g_dir + QStringLiteral("/m.stext"), g_pdf,
                                      QStringLiteral("1-10")});
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    }
    if (!g_wc.isEmpty())
        benchmark::RegisterBenchmark("wc -l 30 MB", [&](benchmark::State& s) {
            run_or_fail(s, "wc -l 30 MB", g_wc, {QStringLiteral("-l"), g_doc});
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    benchmark::Initialize(&argc, argv);
    BenchCapture reporter;
    std::map<std::string, double>& t = reporter.seconds;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool ok = true;
    double load[1] = {0};
#ifdef Q_OS_UNIX
    getloadavg(load, 1);
#endif
    std::printf("\nload average %.2f; figures: wall / own (wall less run-queue wait) / CPU, ms per run\n", load[0]);
    auto line = [&](const char* name) {
        std::printf("  %-40s %8.2f %8.2f %8.2f\n", name, t[name] * 1e3, own_time(name) * 1e3, cpu_time(name) * 1e3);
    };
    for (const char* name : {"xhtmlprep-cli version", "mutool -v", "xhtmlprep-cli extract 10 pages",
                             "mutool draw -F stext 1-10", "xhtmlprep-cli merge 30 MB", "wc -l 30 MB"})
        if (g_own[name].runs) line(name);
    if (g_mutool.isEmpty()) {
        std::printf("mutool not found: ratios not measured\n");
    } else {
        std::printf("version / mutool -v: wall %.3f x\n", t["xhtmlprep-cli version"] / t["mutool -v"]);
        ok &= xp::test::report_bound("version / mutool -v (own time)", own_time("xhtmlprep-cli version") / own_time("mutool -v"), 1.5,
                     "x");
        std::printf("extract / mutool draw -F stext: wall %.3f x\n",
                    t["xhtmlprep-cli extract 10 pages"] / t["mutool draw -F stext 1-10"]);
        ok &= xp::test::report_bound("extract / mutool draw -F stext (own time)",
                     own_time("xhtmlprep-cli extract 10 pages") / own_time("mutool draw -F stext 1-10"), 1.0, "x");
    }
    const double mb = double(g_doc_bytes) / 1e6;
    std::printf("merge 30 MB: wall %.1f MB/s\n", mb / t["xhtmlprep-cli merge 30 MB"]);
    const double merge_mbps = mb / own_time("xhtmlprep-cli merge 30 MB");
    ok &= xp::test::report_bound("merge 30 MB, read and write included (own time)", merge_mbps, 200, "MB/s", xp::test::Bound::AtLeast);
    if (!g_wc.isEmpty()) {
        const double wc_mbps = mb / own_time("wc -l 30 MB");
        std::printf("%-52s %10.3f MB/s   (merge at %.3f x the speed of wc -l)\n", "wc -l of the same file (own time)",
                    wc_mbps, merge_mbps / wc_mbps);
    }
    return ok ? 0 : 1;
}
