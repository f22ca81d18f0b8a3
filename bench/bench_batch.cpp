// The batch pipeline on 20 ten-page PDFs against the fake LLM server (0 ms
// latency, every pair answered):
//   - `xhtmlprep-cli batch` over the 20 files against the three stages run
//     one by one through the CLI on the same files (`extract --batch-header`,
//     `merge`, `judge --batch`): bound batch <= 1.2 x stages, on the median
//     wall time of interleaved runs (child CPU time printed beside it);
//   - the pipeline in this process: peak RSS after file 20 within 10% of the
//     peak after file 2 (memory does not grow from file to file).
#include "FakeLlmServer.h"
#include "PdfFixtures.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"
#include "batch/BatchPipeline.h"
#include "spacing/LlmClient.h"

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

constexpr int kFiles = 20;
constexpr int kPages = 10;
constexpr double kMaxBatchOverStages = 1.2;
constexpr double kMaxRssGrowth = 0.10;

struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<xp::test::FakeLlmServer> server;
    std::unique_ptr<xp::ConfigManager> config;
    QStringList pdfs;
    QString config_dir;
    int run_no = 0;

    QString fresh_out()
    {
        const QString out = QDir(dir.path()).filePath(QStringLiteral("out%1").arg(++run_no));
        QDir().mkpath(out);
        return out;
    }
};
Setup* g_setup = nullptr;

struct Times {
    std::vector<double> wall, cpu;
};
Times g_batch_cli, g_stages_cli, g_in_process;
std::vector<long> g_peak_kb;   // peak RSS after each file of the in-process run
std::size_t g_requests = 0;    // judgement requests of the last in-process run
qint64 g_final_bytes = 0;      // size of its judged files
bool g_failed = false;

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

bool cli(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(XHTMLPREP_CLI_PATH),
            QStringList{QStringLiteral("--config-dir"), g_setup->config_dir} + args);
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

template <class F>
void timed(benchmark::State& state, Times& into, F&& work)
{
    for (auto _ : state) {
        const double c0 = children_cpu(), s0 = self_cpu();
        const auto t0 = std::chrono::steady_clock::now();
        if (!work()) {
            g_failed = true;
            state.SkipWithError("a run failed");
            break;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        into.wall.push_back(wall);
        into.cpu.push_back(children_cpu() - c0 + (&into == &g_in_process ? self_cpu() - s0 : 0.0));
        state.SetIterationTime(wall);
    }
}

void BM_BatchCli(benchmark::State& state)
{
    timed(state, g_batch_cli, [] {
        return cli(QStringList{QStringLiteral("batch"), QStringLiteral("--out"), g_setup->fresh_out()} + g_setup->pdfs);
    });
}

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
        const bool peak_reset = reset_peak_rss();
        g_peak_kb.clear();
        g_requests = 0;
        bool ok = true;
        xp::BatchPipeline pipeline(g_setup->pdfs, out, xp::BatchStages::real(*g_setup->config, running), running);
        pipeline.run([&](int, const QString& status) {
            if (xp::is_batch_failure(status)) ok = false;
            if (status == xp::kBatchDone) {
                g_requests += g_setup->server->judgement_count();
                g_setup->server->clear_records();   // the fake server keeps every request
                g_peak_kb.push_back(peak_reset ? status_kb("VmHWM:") : -1);
            }
        });
        g_final_bytes = 0;
        for (const QString& pdf : g_setup->pdfs) g_final_bytes += QFileInfo(xp::batch_outputs(out, pdf).final_).size();
        return ok && int(g_peak_kb.size()) == kFiles;
    });
}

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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int bench_argc = int(args.size());
    benchmark::Initialize(&bench_argc, args.data());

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
    xp::LlmClient::shutdown();
    xp::log::close();
    return ok ? 0 : 1;
}
