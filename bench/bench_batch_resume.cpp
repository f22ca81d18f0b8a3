// A batch against a rate-limiting LLM, and a batch resumed with nothing left
// to do. 20 one-request PDFs through the real pipeline in this process,
// against the fake LLM server (0 ms latency):
//   - the server answers 429 with Retry-After: 1 to every third judgement
//     request: wall time <= 1.3 x (the same batch without 429s + the total of
//     the waits the server asked for), one request at a time and with
//     use_llm_parallel on;
//   - the same 20 files resumed from a finished output folder (manifest of
//     the earlier run, "완료된 파일 건너뛰기"): wall time <= 0.2 s + 20 file
//     checks (one check: the manifest entry, the fingerprints of the settings
//     and the stamps of the PDF and its outputs, timed on its own), and zero
//     LLM requests.
// Medians of interleaved repetitions; every figure beside its bound.
#include "BenchCapture.h"
#include "FakeLlmServer.h"
#include "PdfFixtures.h"
#include "batch/BatchManifest.h"
#include "batch/BatchPipeline.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"
#include "spacing/LlmClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using xp::test::FakeLlmServer;

namespace {

constexpr int kFiles = 20;
// Retries count towards this too. If each file needs one answered request and a refused one is
// sent again, 20 answers take 29 requests, of which the 3rd, 6th and so on up to the 27th are
// refused: 9 refusals, 20 answers.
constexpr int kThrottleEvery = 3;
constexpr int kRetryAfterS = 1;
constexpr double kMaxOverThrottleFloor = 1.3;
constexpr double kResumeFixedS = 0.2;

struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<FakeLlmServer> server;
    std::unique_ptr<xp::ConfigManager> config;
    QStringList pdfs;
    QString done_dir;   // a finished batch with its manifest
    int run_no = 0;

    QString fresh_out()
    {
        const QString out = QDir(dir.path()).filePath(QStringLiteral("out%1").arg(++run_no));
        QDir().mkpath(out);
        return out;
    }
};
// Points at the Setup local to main. The helpers and benchmarks use it without a null check, so it
// has to be set before the first of them runs.
Setup* g = nullptr;
bool g_failed = false;

// Samples of one benchmark, one entry per timed iteration that succeeded. asked_wait is filled
// only by the runs with 429s and stays empty elsewhere.
struct Series {
    std::vector<double> wall;
    std::vector<double> asked_wait;   // seconds of waits the server asked for
    std::size_t requests = 0;         // judgement requests of the last run
};
// The two-element arrays are indexed by the benchmark argument: 0 is one request at a time, 1 is
// use_llm_parallel on.
Series g_plain[2], g_throttled[2], g_resumed, g_check;

// Takes a copy, so sorting leaves the caller's samples in run order. An even count gives the upper
// of the two middle values, and no samples give 0, which is why main also checks that the series
// are not empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One batch over the 20 files into `out`; true when every row reads `expect`.
bool batch(const QString& out, bool resume, const QString& expect)
{
    // Both the stages and the pipeline are handed this flag, so it is declared before them and
    // outlives the run. Nothing here clears it.
    std::atomic<bool> running{true};
    bool ok = true;
    xp::BatchPipeline pipeline(g->pdfs, out, xp::BatchStages::real(*g->config, running), running);
    pipeline.set_resume(true, resume);
    pipeline.run([&](int, const QString& status) {
        // Progress statuses that are not final are ignored; one final status other than the
        // expected one fails the whole run.
        if (xp::is_batch_final(status) && status != expect) ok = false;
    });
    return ok;
}

// Switches the setting for one scope. The destructor puts it back to false because the benchmarks
// share one config and the resumed batch does not set the flag itself.
struct Parallel {
    explicit Parallel(bool on) { g->config->set_value("use_llm_parallel", on); }
    ~Parallel() { g->config->set_value("use_llm_parallel", false); }
};

// Runs work once per iteration and keeps its wall time twice: in the series for main's medians,
// and in the state because the benchmarks are registered with UseManualTime. A failed run adds no
// sample and ends the loop.
template <class F>
void timed(benchmark::State& state, Series& into, F&& work)
{
    for (auto _ : state) {
        // Cleared before the clock starts, so that the count read after the run covers this run
        // alone.
        g->server->clear_records();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = work();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) {
            g_failed = true;
            state.SkipWithError("a run failed");
            break;
        }
        into.wall.push_back(wall);
        into.requests = g->server->judgement_count();
        state.SetIterationTime(wall);
    }
}

void BM_BatchWithout429(benchmark::State& state)
{
    const int parallel = int(state.range(0));
    Parallel p(parallel != 0);
    // A new folder for each run keeps the outputs of an earlier one out of the measurement.
    timed(state, g_plain[parallel], [] { return batch(g->fresh_out(), false, xp::kBatchDone); });
}

void BM_BatchWith429(benchmark::State& state)
{
    const int parallel = int(state.range(0));
    Parallel p(parallel != 0);
    Series& s = g_throttled[parallel];
    for (auto _ : state) {
        // New counters for each iteration, so the pattern of refusals starts over at the first
        // request. The handler shares ownership of them, and they are atomic because requests may
        // overlap in the parallel case.
        auto seen = std::make_shared<std::atomic<int>>(0);
        auto refused = std::make_shared<std::atomic<int>>(0);
        g->server->set_handler([seen, refused](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
            // Requests other than POST pass without moving the count.
            if (r.method != "POST") return std::nullopt;
            if (++*seen % kThrottleEvery != 0) return std::nullopt;
            ++*refused;
            return FakeLlmServer::Reply::rate_limited(kRetryAfterS);
        });
        g->server->clear_records();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = batch(g->fresh_out(), false, xp::kBatchDone);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Removed before the result is looked at, so that a failed run does not leave the refusals
        // in place for the benchmarks that follow on the same server.
        g->server->set_handler(nullptr);
        if (!ok) {
            g_failed = true;
            state.SkipWithError("a run failed");
            break;
        }
        s.wall.push_back(wall);
        // The sum over all refusals: 9 refusals at 1 s each give 9 s, whether or not some of those
        // waits overlapped.
        s.asked_wait.push_back(double(refused->load() * kRetryAfterS));
        s.requests = g->server->judgement_count();
        state.SetIterationTime(wall);
    }
}

void BM_ResumeAllDone(benchmark::State& state)
{
    // Every repetition resumes the same folder that main filled, and each file has to end as
    // skipped.
    timed(state, g_resumed, [] { return batch(g->done_dir, true, xp::kBatchSkipped); });
}

// One file check as the resumed batch makes it.
void BM_FileCheck(benchmark::State& state)
{
    // Loaded once outside the clock, so a sample holds the entry lookup, both fingerprints and the
    // comparison, but not the reading of the manifest.
    const xp::BatchManifest manifest = xp::BatchManifest::load(g->done_dir);
    int i = 0;
    for (auto _ : state) {
        // Wraps around the list: 200 iterations visit each of the 20 files ten times.
        const QString& pdf = g->pdfs[i++ % kFiles];
        const auto t0 = std::chrono::steady_clock::now();
        const xp::ResumeFrom from = xp::resume_point(manifest.entry(xp::batch_base_name(pdf)), pdf,
                                                     xp::batch_outputs(g->done_dir, pdf),
                                                     xp::extraction_fingerprint(*g->config),
                                                     xp::judgement_fingerprint(*g->config));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (from != xp::ResumeFrom::Done) {
            g_failed = true;
            state.SkipWithError("a finished file was not found done");
            break;
        }
        g_check.wall.push_back(wall);
        state.SetIterationTime(wall);
    }
}

} // namespace

// One iteration per repetition makes each repetition one sample, so the medians are taken over 3
// runs here and 5 for the resumed batch. The file check gets its 200 samples from iterations
// instead.
BENCHMARK(BM_BatchWithout429)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BatchWith429)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ResumeAllDone)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCheck)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    xp::test::initialize_interleaved(argc, argv);

    Setup setup;
    g = &setup;
    xp::log::open(QDir(setup.dir.path()).filePath(QStringLiteral("app.log")));
    setup.server = std::make_unique<FakeLlmServer>();
    setup.config = std::make_unique<xp::ConfigManager>(setup.dir.path(), std::make_shared<xp::MemoryCredentialStore>(true));
    setup.config->set_value("api_url", setup.server->url("/v1/chat/completions").toStdString());
    setup.config->set_value("model_name", "bench-model");
    setup.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    xp::LlmClient::init(*setup.config);

    const QString in = QDir(setup.dir.path()).filePath(QStringLiteral("in"));
    QDir().mkpath(in);
    const QString first = xp::test::write_sample_document(QDir(in).filePath(QStringLiteral("doc01.pdf")));
    setup.pdfs << first;
    // Copies of one document give each file the same work, while the numbered names, doc02 to
    // doc20, keep their outputs apart.
    for (int i = 2; i <= kFiles; ++i) {
        const QString copy = QDir(in).filePath(QStringLiteral("doc%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        QFile::copy(first, copy);
        setup.pdfs << copy;
    }
    // Has to finish before the benchmarks start: both the resumed batch and the file check read
    // this folder and its manifest.
    setup.done_dir = setup.fresh_out();
    if (!batch(setup.done_dir, false, xp::kBatchDone)) {
        std::printf("the batch to resume from failed\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = !g_failed;
    std::printf("\n%d one-request PDFs, fake LLM at 0 ms; 429 (Retry-After: %d) to every %drd request (medians)\n",
                kFiles, kRetryAfterS, kThrottleEvery);
    for (int parallel : {0, 1}) {
        const Series& plain = g_plain[parallel];
        const Series& hit = g_throttled[parallel];
        const double waits = median(hit.asked_wait);
        // With a plain batch of 1 s and 9 s of requested waits, the bound is 1.3 x (1 + 9) = 13 s.
        const double bound = kMaxOverThrottleFloor * (median(plain.wall) + waits);
        std::printf("  %s: without 429 %.3f s (%zu requests), with 429 %.3f s (%zu requests, %.0f s asked)\n",
                    parallel ? "parallel  " : "sequential", median(plain.wall), plain.requests, median(hit.wall),
                    hit.requests, waits);
        const std::string what = std::string("batch with 429s, ") + (parallel ? "parallel" : "sequential");
        // The report is the left operand so that its line is printed even after an earlier bound
        // was missed.
        ok = xp::test::report_bound(what.c_str(), median(hit.wall), bound, "s") && ok;
        // More requests than files shows that refusals really caused repeats. The empty checks
        // matter because a series without samples has a median of 0, which would pass as fast.
        ok = ok && hit.requests > std::size_t(kFiles) && !plain.wall.empty() && !hit.wall.empty();
    }
    const double check = median(g_check.wall);
    std::printf("\nResumed batch, all %d files done: one file check %.1f us\n", kFiles, check * 1e6);
    // At 100 us per check the bound is 0.2 s + 20 x 0.0001 s = 0.202 s.
    ok = xp::test::report_bound("resumed batch, all done", median(g_resumed.wall), kResumeFixedS + kFiles * check, "s") && ok;
    ok = xp::test::report_bound("LLM requests of the resumed batch", double(g_resumed.requests), 0.0, "") && ok;
    ok = ok && !g_resumed.wall.empty();

    // Done while setup still exists, since the client was initialised with the config that setup
    // owns.
    xp::LlmClient::shutdown();
    xp::log::close();
    return ok ? 0 : 1;
}
