// The batch pipeline on 20 ten-page PDFs against the fake LLM server (0 ms
// latency, every pair answered):
//   - `xhtmlprep-cli batch` over the 20 files against the three stages run
//     one by one through the CLI on the same files (`extract --batch-header`,
//     `merge`, `judge --batch`): bound batch <= 1.2 x stages, on the median
//     wall time of interleaved runs (child CPU time printed beside it);
//   - the pipeline in this process: peak RSS after file 20 within 10% of the
//     peak after file 2 (memory does not grow from file to file);
//   - overlapped files against a fake LLM at 200 ms, use_llm_parallel on, on
//     20 ten-page PDFs with one request each and with three each: wall time
//     <= 1.3 x max(ceil(requests / 5) x 0.2 s, the 20 extractions and merges
//     done one after the other in this process), both measured in this run.
#include "BenchCapture.h"
#include "FakeLlmServer.h"
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"
#include "batch/BatchPipeline.h"
#include "core/TextFile.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The length that g_peak_kb must reach and the factor for the request count per run; the growth
// check reads entry 1 of g_peak_kb, so at least two files are needed.
constexpr int kFiles = 20;
constexpr int kPages = 10;
constexpr double kMaxBatchOverStages = 1.2;
constexpr double kMaxRssGrowth = 0.10;
constexpr int kLatencyMs = 200;
constexpr double kMaxOverlapOverFloor = 1.3;

// Fixture shared by main and the benchmark functions, which receive nothing but a State and so
// reach it through g_setup. `dir` is declared first and therefore destroyed last, after the server
// and the config that work on files below it.
struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<xp::test::FakeLlmServer> server;
    std::unique_ptr<xp::ConfigManager> config;
    QStringList pdfs;
    QString config_dir;
    int run_no = 0;

    // Gives a run its own output directory, so it cannot meet files left by an earlier one. The
    // counter is shared by all benchmarks: out1, out2 and so on follow the interleaved order and
    // say nothing about the repetition.
    QString fresh_out()
    {
        const QString out = QDir(dir.path()).filePath(QStringLiteral("out%1").arg(++run_no));
        QDir().mkpath(out);
        return out;
    }
};
// Points at a local of main; set before the benchmarks run and valid until main returns.
Setup* g_setup = nullptr;

// Seconds, with one entry in both vectors per successful run; a failed run adds nothing.
struct Times {
    std::vector<double> wall, cpu;
};
Times g_batch_cli, g_stages_cli, g_in_process;

// Overlapped files at 200 ms: one set of PDFs per number of requests a file
// makes (1 and 3).
struct OverlapSet {
    // The number the set is built for; the report compares it with the number derived from
    // `distinct`.
    int requests_per_file = 0;
    QStringList pdfs;
    // -1 when the probe failed; the report then derives fewer than one request and counts the set
    // as not measured.
    int distinct = 0;   // questions per file, measured at setup
    Times prep, batch;
    std::size_t sent = 0;   // judgement requests of the last batch run
};
OverlapSet g_overlap[2];
// Refilled by each run, so the report sees the last one. Entries are -1 when the peak could not be
// reset.
std::vector<long> g_peak_kb;   // peak RSS after each file of the in-process run
std::size_t g_requests = 0;    // judgement requests of the last in-process run
qint64 g_final_bytes = 0;      // size of its judged files
bool g_failed = false;

// User plus system time of children that have ended and been waited for. A running child is not
// included, so a difference of two readings is complete only because cli() waits for its process.
double children_cpu()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double self_cpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// `field` must include the colon: for "VmHWM:" a line such as "VmHWM:   51200 kB" is cut after the
// name, trimmed and split at the space, giving 51200. Returns -1 if the file cannot be opened or
// has no such line.
long status_kb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// Resets the peak RSS to the current RSS, so that the fixture generation does
// not hide the pipeline's own peak.
bool reset_peak_rss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Runs one CLI process to its end, for at most ten minutes. True only for a normal exit with code
// 0; a process that cannot start, crashes or runs out of time gives false. Its stderr passes
// through to the console, its stdout is read and dropped.
bool cli(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(XHTMLPREP_CLI_PATH),
            QStringList{QStringLiteral("--config-dir"), g_setup->config_dir} + args);
    if (!p.waitForFinished(600000)) {
        p.kill();
        // Waits for the killed process to end before the QProcess goes out of scope.
        p.waitForFinished();
        return false;
    }
    p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Shared loop of the benchmarks: `work` does one whole run and returns false on failure. A failure
// ends the loop without recording a time and sets g_failed, which makes main return 1 whatever the
// ratios say.
template <class F>
void timed(benchmark::State& state, Times& into, F&& work)
{
    for (auto _ : state) {
        // The CPU counters are read before the wall clock starts and again after it has been read,
        // so reading them does not count as wall time.
        const double c0 = children_cpu(), s0 = self_cpu();
        const auto t0 = std::chrono::steady_clock::now();
        if (!work()) {
            g_failed = true;
            state.SkipWithError("a run failed");
            break;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        into.wall.push_back(wall);
        // This process's own CPU time is added for the in-process pipeline alone, recognised by
        // the address of its Times. For the CLI variants it would mix in the fake server, which
        // runs here and not in the measured children.
        into.cpu.push_back(children_cpu() - c0 + (&into == &g_in_process ? self_cpu() - s0 : 0.0));
        // The benchmarks are registered with UseManualTime, so this value is what the library
        // reports.
        state.SetIterationTime(wall);
    }
}

void BM_BatchCli(benchmark::State& state)
{
    timed(state, g_batch_cli, [] {
        return cli(QStringList{QStringLiteral("batch"), QStringLiteral("--out"), g_setup->fresh_out()} + g_setup->pdfs);
    });
}

// The baseline: three processes per file, 60 per run, against the single process of BM_BatchCli.
// The paths come from batch_outputs, and the output of one stage is the input of the next, so the
// first failure ends the run.
void BM_StagesOneByOneCli(benchmark::State& state)
{
    timed(state, g_stages_cli, [] {
        const QString out = g_setup->fresh_out();
        for (const QString& pdf : g_setup->pdfs) {
            const xp::BatchOutputs o = xp::batch_outputs(out, pdf);
            if (!cli({QStringLiteral("extract"), QStringLiteral("--batch-header"), pdf, o.raw})) return false;
            if (!cli({QStringLiteral("merge"), o.raw, o.merged})) return false;
            if (!cli({QStringLiteral("judge"), QStringLiteral("--batch"), o.merged, o.final_})) return false;
        }
        return true;
    });
}

void BM_BatchInProcess(benchmark::State& state)
{
    timed(state, g_in_process, [] {
        const QString out = g_setup->fresh_out();
        std::atomic<bool> running{true};
        g_setup->server->clear_records();
        // Must come before the pipeline starts. From here on the kernel's peak can only rise, so
        // entry i of g_peak_kb is the highest RSS from the reset up to the end of the (i+1)th
        // finished file.
        const bool peak_reset = reset_peak_rss();
        g_peak_kb.clear();
        g_requests = 0;
        bool ok = true;
        xp::BatchPipeline pipeline(g_setup->pdfs, out, xp::BatchStages::real(*g_setup->config, running), running);
        pipeline.run([&](int, const QString& status) {
            if (xp::is_batch_failure(status)) ok = false;
            if (status == xp::kBatchDone) {
                // Read the count before clearing the records. The server lives in this process, so
                // records left to pile up would show as growth in the very RSS that is being
                // measured.
                g_requests += g_setup->server->judgement_count();
                g_setup->server->clear_records();   // the fake server keeps every request
                g_peak_kb.push_back(peak_reset ? status_kb("VmHWM:") : -1);
            }
        });
        g_final_bytes = 0;
        for (const QString& pdf : g_setup->pdfs) g_final_bytes += QFileInfo(xp::batch_outputs(out, pdf).final_).size();
        // Besides the absence of a failure status, all 20 files must have reported done; a file
        // that ended in another way fails the run too.
        return ok && int(g_peak_kb.size()) == kFiles;
    });
}

// Ten pages of 45 same-style lines: all but `unique` lines end alike, so the
// merge asks unique + 1 distinct questions.
QString write_question_pdf(const QString& path, int unique)
{
    xp::test::PdfBuilder b;
    const int ko = b.add_font({xp::test::korean_font_file(false), xp::test::kKoreanFace, "ABCDEF+NotoSansKR-Regular"});
    int n = 0;
    for (int page = 0; page < kPages; ++page) {
        b.add_page();
        for (int line = 0; line < 45; ++line, ++n) {
            QString text = QStringLiteral("대한민국의 모든 국민은 인간으로서의 존엄과 가치를 가지며 행복을");
            if (n % 7 == 3 && n / 7 < unique) text += QStringLiteral(" 낱말%1").arg(n / 7);
            b.text(60, 110 + line * 14.5, text, {ko, 10});
        }
    }
    b.save(path);
    return path;
}

// Extracts and merges the PDF with the current settings, then counts the distinct pairs among the
// markers in the merged file, without asking the LLM. Returns -1 if either stage fails. The probe
// files have fixed names in `work`, so a later call reuses them.
int distinct_questions(const QString& pdf, const QString& work)
{
    std::atomic<bool> running{true};
    const QString raw = QDir(work).filePath(QStringLiteral("probe_raw.xhtml"));
    const QString merged = QDir(work).filePath(QStringLiteral("probe_merged.xhtml"));
    if (!xp::extract_pdf_batch(pdf, raw, xp::ExtractionSettings::from(*g_setup->config), running) ||
        !xp::merge_tags_file(raw, merged, running))
        return -1;
    return int(xp::distinct_pairs(xp::find_judgement_markers(xp::read_text_file(merged))).size());
}

// The LLM at 200 ms and five connections for one run; back to 0 ms after.
struct SlowParallelLlm {
    SlowParallelLlm()
    {
        g_setup->server->set_latency_ms(kLatencyMs);
        g_setup->config->set_value("use_llm_parallel", true);
    }
    // Restoring in the destructor covers every way out of the run. The interleaved order may put a
    // 0 ms benchmark next, which would otherwise inherit the latency.
    ~SlowParallelLlm()
    {
        g_setup->server->set_latency_ms(0);
        g_setup->config->set_value("use_llm_parallel", false);
    }
};

// The preparation half of the overlap bound: extraction and merge of the set's files in sequence,
// no judging. The benchmark argument is the index into g_overlap: 0 for one request per file, 1
// for three.
void BM_ExtractAndMergeOneByOne(benchmark::State& state)
{
    OverlapSet& set = g_overlap[state.range(0)];
    timed(state, set.prep, [&] {
        const QString out = g_setup->fresh_out();
        std::atomic<bool> running{true};
        const xp::ExtractionSettings settings = xp::ExtractionSettings::from(*g_setup->config);
        for (const QString& pdf : set.pdfs) {
            const xp::BatchOutputs o = xp::batch_outputs(out, pdf);
            if (!xp::extract_pdf_batch(pdf, o.raw, settings, running) || !xp::merge_tags_file(o.raw, o.merged, running))
                return false;
        }
        return true;
    });
}

void BM_OverlappedBatch(benchmark::State& state)
{
    OverlapSet& set = g_overlap[state.range(0)];
    timed(state, set.batch, [&] {
        const QString out = g_setup->fresh_out();
        std::atomic<bool> running{true};
        // Declared before the pipeline, so it takes effect before the stages are built and is
        // undone after the pipeline is destroyed.
        SlowParallelLlm slow;
        g_setup->server->clear_records();
        bool ok = true;
        xp::BatchPipeline pipeline(set.pdfs, out, xp::BatchStages::real(*g_setup->config, running), running);
        // One incomplete status fails the whole run, so the time of a batch with unfinished files
        // does not enter set.batch.
        pipeline.run([&](int, const QString& status) { ok = ok && !xp::is_batch_incomplete(status); });
        set.sent = g_setup->server->judgement_count();
        return ok;
    });
}

// Takes a copy, so the caller's run order survives the sort. Three runs of 2.4, 1.9 and 2.0 give
// 2.0; an even count gives the upper of the two middle values. An empty vector gives 0, which the
// report reads as "did not run".
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

// The repetitions run in random interleaved order (set in main) so that load
// from other processes on the machine falls on the variants alike.
BENCHMARK(BM_BatchCli)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StagesOneByOneCli)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BatchInProcess)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
// One iteration in three repetitions gives three entries in the Times of each argument, the values
// the median is taken from.
BENCHMARK(BM_ExtractAndMergeOneByOne)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OverlappedBatch)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    xp::test::initialize_interleaved(argc, argv);

    Setup setup;
    g_setup = &setup;
    setup.config_dir = setup.dir.path();
    xp::log::open(QDir(setup.dir.path()).filePath(QStringLiteral("app.log")));
    setup.server = std::make_unique<xp::test::FakeLlmServer>();
    setup.server->set_latency_ms(0);
    setup.config = std::make_unique<xp::ConfigManager>(setup.config_dir,
                                                       std::make_shared<xp::MemoryCredentialStore>(true));
    setup.config->set_value("api_url", setup.server->url("/api/generate").toStdString());
    setup.config->set_value("model_name", "bench-model");
    setup.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    setup.config->save_settings();   // the CLI runs read the same settings
    xp::LlmClient::init(*setup.config);

    const QString in = QDir(setup.dir.path()).filePath(QStringLiteral("in"));
    QDir().mkpath(in);
    for (int i = 1; i <= kFiles; ++i)
        setup.pdfs << xp::test::write_dense_korean(QDir(in).filePath(QStringLiteral("doc%1.pdf").arg(i, 2, 10, QLatin1Char('0'))),
                                                   kPages);

    // One file per number of requests, copied 20 times (embedding the font
    // takes a moment); its questions are counted through the real stages.
    const int unique_lines[2] = {15, 50};
    for (int k = 0; k < 2; ++k) {
        OverlapSet& set = g_overlap[k];
        set.requests_per_file = k == 0 ? 1 : 3;
        const QString dir = QDir(setup.dir.path()).filePath(QStringLiteral("overlap%1").arg(set.requests_per_file));
        QDir().mkpath(dir);
        const QString first = write_question_pdf(QDir(dir).filePath(QStringLiteral("q01.pdf")), unique_lines[k]);
        set.distinct = distinct_questions(first, setup.dir.path());
        set.pdfs << first;
        for (int i = 2; i <= kFiles; ++i) {
            const QString copy = QDir(dir).filePath(QStringLiteral("q%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
            QFile::copy(first, copy);
            set.pdfs << copy;
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = !g_failed;
    std::printf("\nBatch of %d PDFs x %d pages, fake LLM server at 0 ms (median of %zu runs)\n", kFiles, kPages,
                g_batch_cli.wall.size());
    const double batch = median(g_batch_cli.wall), stages = median(g_stages_cli.wall);
    if (batch > 0 && stages > 0) {
        const double ratio = batch / stages;
        const bool pass = ratio <= kMaxBatchOverStages;
        ok = ok && pass;
        std::printf("  cli batch            %7.2f s wall  %7.2f s cpu\n", batch, median(g_batch_cli.cpu));
        std::printf("  cli stages one by one%7.2f s wall  %7.2f s cpu  (%d processes per run)\n", stages,
                    median(g_stages_cli.cpu), kFiles * 3);
        std::printf("  in-process pipeline  %7.2f s wall  %7.2f s cpu (this process and its server)\n",
                    median(g_in_process.wall), median(g_in_process.cpu));
        std::printf("  per run: %zu judgement requests, %.1f MB of judged XHTML\n", g_requests,
                    double(g_final_bytes) / 1e6);
        std::printf("  batch / stages = %.3f  (bound <= %.2f) %s\n", ratio, kMaxBatchOverStages, pass ? "ok" : "MISSED");
    }
    if (g_peak_kb.size() == size_t(kFiles) && g_peak_kb.front() > 0) {
        const double growth = double(g_peak_kb[kFiles - 1]) / double(g_peak_kb[1]) - 1.0;
        const bool pass = growth <= kMaxRssGrowth;
        ok = ok && pass;
        std::printf("  peak RSS after file 2 %ld kB, after file %d %ld kB: growth %+.1f%%  (bound <= %.0f%%) %s\n",
                    g_peak_kb[1], kFiles, g_peak_kb[kFiles - 1], growth * 100.0, kMaxRssGrowth * 100.0,
                    pass ? "ok" : "MISSED");
    } else {
        ok = false;
        std::printf("  peak RSS per file not measured (needs /proc/self/clear_refs) MISSED\n");
    }
    for (const OverlapSet& set : g_overlap) {
        const int chunk = int(xp::kChunkSize), connections = int(xp::kParallelRequests);
        const int chunks = (set.distinct + chunk - 1) / chunk;
        const int requests = chunks * kFiles;
        const double llm_floor = double((requests + connections - 1) / connections) * kLatencyMs / 1000.0;
        const double prep = median(set.prep.wall), batch = median(set.batch.wall);
        const double bound = kMaxOverlapOverFloor * std::max(llm_floor, prep);
        const bool measured = chunks == set.requests_per_file && prep > 0 && batch > 0;
        const bool pass = measured && batch <= bound;
        ok = ok && pass;
        std::printf("\nOverlapped batch: %d PDFs x %d pages, %d questions = %d request(s) each, fake LLM at %d ms, "
                    "use_llm_parallel on (median of %zu runs)\n",
                    kFiles, kPages, set.distinct, chunks, kLatencyMs, set.batch.wall.size());
        std::printf("  extraction + merge one after the other %7.3f s\n", prep);
        std::printf("  LLM floor ceil(%d / %d) x %.1f s         %7.3f s\n", requests, connections, kLatencyMs / 1000.0, llm_floor);
        std::printf("  overlapped batch                       %7.3f s  (%zu requests sent)\n", batch, set.sent);
        std::printf("  batch / max(floor, extraction) = %.3f  (bound <= %.2f) %s\n",
                    batch / std::max(llm_floor, prep), kMaxOverlapOverFloor,
                    !measured ? "NOT MEASURED" : pass ? "ok" : "MISSED");
    }
    xp::LlmClient::shutdown();
    xp::log::close();
    return ok ? 0 : 1;
}
