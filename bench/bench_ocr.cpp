// OCR speed: ten scanned A4 pages (the 300 dpi fixture page, ten times).
//   - extract_pdf reading them by OCR (one thread per core, pages in
//     parallel) against running the `tesseract` command (Korean, one
//     uniform block) on the same pages' 300 dpi images one after the other,
//     divided by the cores used: bound <= 1.1x
//   - text pages are not slowed: extract_pdf of a ten-page text document
//     with OCR on 자동 against 끄기: bound <= 1.05x (noise)
#include "BenchCapture.h"
#include "PdfFixtures.h"
#include "ProcessStats.h"
#include "TestUtil.h"
#include "pdf/OcrEngine.h"
#include "pdf/XhtmlExtractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <thread>

using namespace xp;
using namespace xp::test;

namespace {

constexpr int kPages = 10;
// Benchmark functions receive only the state, so main fills these paths before any of them run.
// They point into its temporary folder and are usable only while that folder exists.
QString g_scans, g_text, g_dir, g_tesseract;
QStringList g_images;

// Shared body of the three extraction benchmarks: only the input and the OCR mode differ, so the
// auto and off timings of the text document can be compared directly. Each iteration writes the
// same output path again.
void extract(benchmark::State& state, const QString& pdf, OcrMode mode)
{
    // Stays true throughout, so nothing here asks an extraction to stop early.
    const std::atomic<bool> running{true};
    ExtractionSettings s;
    s.page_limit = 0;
    s.ocr = mode;
    const QString out = g_dir + QStringLiteral("/out.xhtml");
    for (auto _ : state)
        if (extract_pdf(pdf, out, s, HeaderVariant::Export, running) != ExtractOutcome::Written)
            state.SkipWithError("extraction wrote nothing");
}

void BM_OcrPages(benchmark::State& state) { extract(state, g_scans, OcrMode::Auto); }
void BM_TextOcrAuto(benchmark::State& state) { extract(state, g_text, OcrMode::Auto); }
void BM_TextOcrOff(benchmark::State& state) { extract(state, g_text, OcrMode::Off); }

// One iteration covers all the images in turn, with a new process per page, so process start and
// language data loading are part of the measured time.
void BM_TesseractCommand(benchmark::State& state)
{
    for (auto _ : state)
        for (const QString& image : g_images)
            if (run_measured(g_tesseract, {image, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("kor"),
                                           QStringLiteral("--psm"), QStringLiteral("6")})
                    .exit_code != 0)
                state.SkipWithError("tesseract failed");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without OCR there is nothing to compare, and the program exits with 0; missing command-line
    // tools further down exit with 1 instead.
    if (!ocr_unavailable_reason().isEmpty()) {
        std::printf("OCR unavailable (%s): not measured\n", qPrintable(ocr_unavailable_reason()));
        return 0;
    }
    // Deletes the folder with the PDFs, images and output when main returns, on the early returns
    // too.
    QTemporaryDir dir;
    g_dir = dir.path();
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    g_tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (mutool.isEmpty() || g_tesseract.isEmpty()) {
        std::printf("mutool or tesseract not found: not measured\n");
        return 1;
    }
    g_scans = dir.filePath(QStringLiteral("scans.pdf"));
    // The same fixture is listed kPages times after the output name, which gives one PDF with ten
    // identical pages.
    QStringList merge{QStringLiteral("merge"), QStringLiteral("-o"), g_scans};
    for (int i = 0; i < kPages; ++i) merge << fixture(QStringLiteral("ocr/scan-300.pdf"));
    if (run_measured(mutool, merge).exit_code != 0) return 1;
    // The same pages as the tesseract command reads them: 300 dpi grey.
    if (run_measured(mutool, {QStringLiteral("draw"), QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-c"),
                              QStringLiteral("gray"), QStringLiteral("-o"), dir.filePath(QStringLiteral("page%d.png")),
                              g_scans})
            .exit_code != 0)
        return 1;
    // mutool replaces %d with the page number counted from 1, so the names run from page1.png to
    // page10.png and the loop must start at 1.
    for (int i = 1; i <= kPages; ++i) g_images << dir.filePath(QStringLiteral("page%1.png").arg(i));
    g_text = write_dense_korean(dir.filePath(QStringLiteral("dense.pdf")), kPages);

    // The name is also the key used to look up the result below, so both must change together.
    // Real time is used because the work runs in other threads or child processes, which the main
    // thread's CPU time would miss.
    benchmark::RegisterBenchmark("extract_pdf 10 scanned pages (OCR)", BM_OcrPages)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark("tesseract command, 10 pages one after the other", BM_TesseractCommand)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
    benchmark::RegisterBenchmark("extract_pdf 10 text pages, OCR auto", BM_TextOcrAuto)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("extract_pdf 10 text pages, OCR off", BM_TextOcrOff)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    BenchCapture reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // hardware_concurrency may return 0, which counts as one core. More cores than pages cannot
    // help: 16 cores give 10, 4 give 4.
    const int cores = std::min<int>(kPages, int(std::max(1u, std::thread::hardware_concurrency())));
    const double ours = reporter.seconds["extract_pdf 10 scanned pages (OCR)"];
    const double command = reporter.seconds["tesseract command, 10 pages one after the other"];
    std::printf("\nOCR of %d pages: %.0f ms; tesseract command %.0f ms one after the other, / %d cores = %.0f ms\n",
                kPages, ours * 1e3, command * 1e3, cores, command / cores * 1e3);
    // For example, a command time of 20 s on 8 cores is 2.5 s per core; an extraction of 2.6 s
    // then gives 1.04, within 1.1.
    bool ok = report_bound("time ratio OCR / (tesseract command / cores)", ours / (command / cores), 1.1, "x");
    // The &= form still evaluates the right side after a missed first bound, so both ratios are
    // reported.
    ok &= report_bound("time ratio text pages OCR auto / off",
                       reporter.seconds["extract_pdf 10 text pages, OCR auto"] /
                           reporter.seconds["extract_pdf 10 text pages, OCR off"],
                       1.05, "x");
    return ok ? 0 : 1;
}
