// Judgement runs against the loopback fake LLM server.
//
//   * 100 chunks (2000 distinct questions) with 200 ms server latency:
//       parallel wall time    bound 1.15 x 20 x 200 ms  = 4.60 s
//       sequential wall time  bound 1.05 x 100 x 200 ms = 21.0 s
//       TCP connections opened per run: parallel <= 5, sequential 1
//   * client overhead per request at 0 ms latency (one call_llm round trip
//     over a kept-alive connection, server time included): bound 2 ms
//   * "hybrid" against "llm" on the same document, 200 ms latency, the
//     program's own local judge, its time included: a document of which the
//     judge answers about half (a bare particle or a "," behind w1) and one
//     of which it answers a tenth, in parallel mode over 2000 questions and
//     sequential mode over 500. Bound: hybrid <= llm on the first; on the
//     second, where both send about as many requests, hybrid <= 1.02 x llm
//     (the local judge's own time and timer noise).
//
// Every figure is printed beside its bound with OK or OVER. The runs are
// bounded by waiting, not by CPU, so wall time is the measure here.
#include "FakeLlmServer.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"
#include "spacing/Markers.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using xp::test::FakeLlmServer;

namespace {

constexpr int kChunks = 100;
constexpr int kLatencyMs = 200;
constexpr double kParallelBound = 1.15 * (kChunks / 5) * kLatencyMs / 1000.0;
constexpr double kSequentialBound = 1.05 * kChunks * kLatencyMs / 1000.0;
constexpr double kOverheadBoundMs = 2.0;

struct Figure {
    std::string name;
    double value;
    double bound;
    std::string unit;
};
std::vector<Figure> g_figures;

// A negative bound marks a figure printed for information.
void report(const std::string& name, double value, double bound, const std::string& unit)
{
    g_figures.push_back({name, value, bound, unit});
}

struct Env {
    QTemporaryDir dir;
    std::unique_ptr<xp::ConfigManager> config;
    FakeLlmServer server;
    QString in_path, out_path;

    Env()
    {
        xp::log::open(QDir(dir.path()).filePath(QStringLiteral("app.log")));
        config = std::make_unique<xp::ConfigManager>(dir.path(), std::make_shared<xp::MemoryCredentialStore>(true));
        config->set_value("api_url", server.url("/api/generate").toStdString());
        config->set_value("model_name", "bench");
        xp::LlmClient::init(*config);
        in_path = QDir(dir.path()).filePath(QStringLiteral("in.xhtml"));
        out_path = QDir(dir.path()).filePath(QStringLiteral("out.xhtml"));
        QString text = QStringLiteral("<html>\n<body>\n");
        for (int i = 0; i < kChunks * 20; ++i) {
            const xp::WordPair p{QStringLiteral("앞말%1").arg(i), QStringLiteral("띄어%1").arg(i),
                                 QStringLiteral("쓰기%1").arg(i), QStringLiteral("뒷말")};
            text += QStringLiteral("<p><span>") + xp::before_marker(p) + QStringLiteral("</span></p>\n");
        }
        text += QStringLiteral("</body>\n</html>\n");
        xp::write_text_file(in_path, text);
    }
    ~Env() { xp::log::close(); }
};

void run_mode(benchmark::State& state, bool parallel)
{
    Env env;
    env.config->set_value("use_llm_parallel", parallel);
    env.server.set_latency_ms(kLatencyMs);
    std::atomic<bool> running{true};
    double wall = 0;
    int connections = 0;
    for (auto _ : state) {
        // A fresh server per run: every connection it sees was opened by this run.
        env.server.clear_records();
        const auto t0 = std::chrono::steady_clock::now();
        xp::JudgementRun run(*env.config, xp::LlmClient::xhtml(), xp::ConfigManager::default_prompt_record());
        const auto outcome = run.run(env.in_path, env.out_path, running);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        if (outcome != xp::JudgementRun::Outcome::Written) state.SkipWithError("run did not complete");
        connections = env.server.connections();
        if (env.server.judgement_count() != std::size_t(kChunks)) state.SkipWithError("wrong number of requests");
    }
    state.counters["wall_s"] = wall;
    state.counters["connections"] = connections;
    if (parallel) {
        report("parallel wall time (100 chunks, 200 ms)", wall, kParallelBound, "s");
        report("parallel TCP connections per run", connections, 5, "");
    } else {
        report("sequential wall time (100 chunks, 200 ms)", wall, kSequentialBound, "s");
        report("sequential TCP connections per run", connections, 1, "");
        // Everything a sequential run adds per chunk beyond the server's wait
        // (request, reply, folding, two log records, the server's own work
        // and timer slack): for information.
        report("sequential run time per chunk beyond latency", (wall - kChunks * kLatencyMs / 1000.0) / kChunks * 1000.0,
               -1, "ms");
    }
}

// The same questions for "llm" and "hybrid". Every tenth question's w2 is a
// bare particle (the local judge joins it: the document breaks inside words,
// so it is not taken for one set at spaces only); of the others, every
// `comma_every`-th has a w1 ending in "," (answered "spaced"; 0: none) and the
// rest are a compound no dictionary lists, "빗물 | 관리", which the judge
// leaves to the LLM. Each question stands behind a line of the column's full
// width, as the tag merge leaves them (behind a short line the judge would
// take every break for one its writer made).
struct ModeDocument {
    QString text;
    std::size_t left_to_llm = 0;   // questions "hybrid" sends
};

ModeDocument mode_document(int questions, int comma_every)
{
    const QString full_line = QStringLiteral("문서의 한 줄을 단의 너비까지 채우는 본문 글자들");
    ModeDocument doc;
    doc.text = QStringLiteral("<html>\n<body>\n");
    for (int i = 0; i < questions; ++i) {
        xp::WordPair p{QStringLiteral("앞말%1").arg(i), QStringLiteral("빗물"), QStringLiteral("관리"),
                       QStringLiteral("뒷말")};
        if (i % 10 == 0) {
            p.w1 = QStringLiteral("사과");
            p.w2 = QStringLiteral("를");
        } else if (comma_every > 0 && i % comma_every == 1) {
            p.w1 = QStringLiteral("띄어%1,").arg(i);
            p.w2 = QStringLiteral("쓰기%1").arg(i);
        } else {
            ++doc.left_to_llm;
        }
        doc.text += QStringLiteral("<p><span>") + full_line + QLatin1Char(' ') + p.prev_w + QLatin1Char(' ') +
                    xp::before_marker(p) + QLatin1Char(' ') + p.next_w + QStringLiteral("</span></p>\n");
    }
    doc.text += QStringLiteral("</body>\n</html>\n");
    return doc;
}

// Wall time of one whole run (reading, local judge, requests, writing).
double timed_run(Env& env, xp::JudgeMode mode, benchmark::State& state)
{
    std::atomic<bool> running{true};
    const auto t0 = std::chrono::steady_clock::now();
    xp::JudgementRun run(*env.config, xp::LlmClient::xhtml(), xp::ConfigManager::default_prompt_record());
    run.set_mode(mode);
    const auto outcome = run.run(env.in_path, env.out_path, running);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (outcome != xp::JudgementRun::Outcome::Written) state.SkipWithError("run did not complete");
    return wall;
}

void hybrid_against_llm(benchmark::State& state, bool parallel, int questions, int comma_every)
{
    Env env;
    const ModeDocument doc = mode_document(questions, comma_every);
    xp::write_text_file(env.in_path, doc.text);
    env.config->set_value("use_llm_parallel", parallel);
    env.server.set_latency_ms(kLatencyMs);
    double llm = 0, hybrid = 0;
    std::size_t llm_requests = 0, hybrid_requests = 0;
    for (auto _ : state) {
        env.server.clear_records();
        llm = timed_run(env, xp::JudgeMode::Llm, state);
        llm_requests = env.server.judgement_count();
        env.server.clear_records();
        hybrid = timed_run(env, xp::JudgeMode::Hybrid, state);
        hybrid_requests = env.server.judgement_count();
        state.SetIterationTime(llm + hybrid);
    }
    // What is compared: "hybrid" sends exactly what the local judge leaves,
    // "llm" every question.
    if (llm_requests != std::size_t(questions + 19) / 20)
        state.SkipWithError("the llm run did not ask every question");
    if (hybrid_requests != (doc.left_to_llm + 19) / 20)
        state.SkipWithError("the local judge answered other questions than the document was made for");
    state.counters["llm_s"] = llm;
    state.counters["hybrid_s"] = hybrid;
    state.counters["llm_requests"] = double(llm_requests);
    state.counters["hybrid_requests"] = double(hybrid_requests);
    const std::string what = std::string(parallel ? "parallel" : "sequential") + ", " + std::to_string(questions) +
                             (comma_every ? " questions, half answered locally" : " questions, a tenth answered locally");
    report("llm run (" + what + ")", llm, -1, "s");
    report("hybrid run (" + what + ")", hybrid, comma_every ? llm : 1.02 * llm, "s");
}

void BM_HybridAgainstLlmParallel(benchmark::State& state) { hybrid_against_llm(state, true, 2000, 2); }
void BM_HybridAgainstLlmSequential(benchmark::State& state) { hybrid_against_llm(state, false, 500, 2); }
void BM_HybridAgainstLlmLittleLocal(benchmark::State& state) { hybrid_against_llm(state, true, 2000, 0); }

void BM_JudgementParallel(benchmark::State& state) { run_mode(state, true); }
void BM_JudgementSequential(benchmark::State& state) { run_mode(state, false); }

void BM_CallLlmRoundTrip(benchmark::State& state)
{
    Env env;
    const xp::Json record = xp::ConfigManager::default_prompt_record();
    const QString prompt = xp::compose_prompt_text(record);
    std::vector<xp::WordPair> chunk;
    for (int i = 0; i < 20; ++i)
        chunk.push_back({QStringLiteral("앞%1").arg(i), QStringLiteral("단%1").arg(i), QStringLiteral("어%1").arg(i),
                         QStringLiteral("뒤")});
    xp::LlmClient::xhtml().call_llm(chunk, prompt, record);   // open the connection first
    for (auto _ : state) benchmark::DoNotOptimize(xp::LlmClient::xhtml().call_llm(chunk, prompt, record));
    state.counters["connections"] = env.server.connections();
}

BENCHMARK(BM_JudgementParallel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_JudgementSequential)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CallLlmRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HybridAgainstLlmParallel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HybridAgainstLlmSequential)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HybridAgainstLlmLittleLocal)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Collects the mean round trip from the reporter, as the benchmark library
// measured it.
class BoundReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.benchmark_name().find("BM_CallLlmRoundTrip") == 0 && r.iterations > 0)
                report("client overhead per request (0 ms latency)", r.GetAdjustedRealTime(), kOverheadBoundMs,
                       "ms");   // the benchmark's unit is milliseconds
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool ok = true;
    std::printf("\n%-64s %12s %12s\n", "figure", "value", "bound");
    for (const Figure& f : g_figures) {
        if (f.bound < 0) {
            std::printf("%-64s %10.3f%-2s %12s  (information)\n", f.name.c_str(), f.value, f.unit.c_str(), "-");
            continue;
        }
        const bool within = f.value <= f.bound;
        ok = ok && within;
        std::printf("%-64s %10.3f%-2s %10.3f%-2s  %s\n", f.name.c_str(), f.value, f.unit.c_str(), f.bound,
                    f.unit.c_str(), within ? "OK" : "OVER");
    }
    xp::LlmClient::shutdown();
    return ok ? 0 : 1;
}
