// Extraction speed and memory: ten pages of a text-heavy Korean PDF.
//   - extract_pdf (open, both passes, write) vs the whole run of
//     `mutool draw -F stext -o /dev/null FILE 1-10`, measured in the same
//     run: bound <= 0.5x
//   - xhtmlprep-cli extract as a process, for reference: it adds the CLI's
//     start-up (Qt Core, the log), a fixed cost that does not grow with the
//     document (bench_cli holds its bound against mutool)
//   - peak RSS of xhtmlprep-cli extract: bound <= 100 MB
#include "PdfFixtures.h"
#include "ProcessStats.h"
#include "pdf/XhtmlExtractor.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "BenchCapture.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

using namespace xp;
using namespace xp::test;

namespace {

QString g_pdf, g_dir, g_mutool;
long g_cli_rss_kb = 0;


void BM_ExtractInProcess(benchmark::State& state)
{
    const std::atomic<bool> running{true};
    const QString out = g_dir + QStringLiteral("/inproc.xhtml");
    for (auto _ : state) extract_pdf(g_pdf, out, ExtractionSettings{}, HeaderVariant::Export, running);
}

void BM_CliExtract(benchmark::State& state)
{
    const QStringList args{QStringLiteral("--config-dir"), g_dir, QStringLiteral("extract"), g_pdf,
                           g_dir + QStringLiteral("/cli.xhtml")};
    for (auto _ : state) {
        const ProcessStats s = run_measured(QStringLiteral(XHTMLPREP_CLI_PATH), args,
                                            {QStringLiteral("XHTMLPREP_API_KEY=bench")});
        if (s.exit_code != 0) state.SkipWithError("xhtmlprep-cli extract failed");
        g_cli_rss_kb = std::max(g_cli_rss_kb, s.max_rss_kb);
    }
}

void BM_MutoolStext(benchmark::State& state)
{
    const QStringList args{QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("stext"),
                           QStringLiteral("-o"), QStringLiteral("/dev/null"), g_pdf, QStringLiteral("1-10")};
    for (auto _ : state)
        if (run_measured(g_mutool, args).exit_code != 0) state.SkipWithError("mutool failed");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = dir.path();
    g_pdf = write_dense_korean(dir.filePath(QStringLiteral("dense.pdf")), 12);
    g_mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));

    benchmark::RegisterBenchmark("extract_pdf 10 pages (in process)", BM_ExtractInProcess)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    // Run for its peak memory; bench_cli times the CLI against mutool.
    benchmark::RegisterBenchmark("xhtmlprep-cli extract (process)", BM_CliExtract)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    if (!g_mutool.isEmpty())
        benchmark::RegisterBenchmark("mutool draw -F stext 1-10 (process)", BM_MutoolStext)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    xp::test::BenchCapture reporter;
    std::map<std::string, double>& g_seconds = reporter.seconds;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool ok = true;
    const double cli = g_seconds["xhtmlprep-cli extract (process)"];
    const double inproc = g_seconds["extract_pdf 10 pages (in process)"];
    std::printf("\n");
    if (g_mutool.isEmpty()) {
        std::printf("mutool not found: time ratio not measured\n");
    } else {
        const double mutool = g_seconds["mutool draw -F stext 1-10 (process)"];
        std::printf("xhtmlprep-cli extract %.1f ms, extract_pdf in process %.1f ms, mutool stext %.1f ms\n",
                    cli * 1e3, inproc * 1e3, mutool * 1e3);
        ok &= xp::test::report_bound("time ratio extract_pdf / mutool stext", inproc / mutool, 0.5, "x");
        std::printf("%-48s %10.3f x   (for reference, CLI start-up included)\n", "time ratio cli extract / mutool stext",
                    cli / mutool);
    }
    ok &= xp::test::report_bound("peak RSS of xhtmlprep-cli extract", g_cli_rss_kb / 1024.0, 100, "MB");
    return ok ? 0 : 1;
}
