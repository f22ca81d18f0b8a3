// Prettifier throughput: a 5 MB extracted document must be formatted within
// one second.
#include "SampleDocuments.h"
#include "xhtml/Prettifier.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <cstdio>

namespace {

constexpr qsizetype kDocumentBytes = 5 * 1024 * 1024;
constexpr double kBoundSeconds = 1.0;
// Negative until the first iteration has stored a time.
double g_best_seconds = -1;
double g_best_cpu = -1;  // CPU time: the development machines are shared

const QString& document()
{
    // Built on the first call and reused afterwards, so repeated calls of the benchmark function
    // format the same text without generating it again.
    static const QString doc = [] {
        xp::test::SampleOptions o;
        o.target_bytes = kDocumentBytes;
        o.marker_every = 7;
        return xp::test::sample_extracted_document(o);
    }();
    return doc;
}

void BM_Prettify5MB(benchmark::State& state)
{
    const QString& doc = document();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        QString out = xp::prettify(doc);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        // The CPU and wall minima are updated independently and may belong to different
        // iterations.
        if (g_best_cpu < 0 || cpu < g_best_cpu) g_best_cpu = cpu;
        // Keeps the compiler from discarding the formatting because its result is not used.
        benchmark::DoNotOptimize(out);
        state.SetIterationTime(s);
        if (g_best_seconds < 0 || s < g_best_seconds) g_best_seconds = s;
    }
    // QString::size() counts UTF-16 units, so the text is converted to get real UTF-8 bytes; a
    // Hangul syllable is one unit but three bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * doc.toUtf8().size());
}
BENCHMARK(BM_Prettify5MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only CPU time decides the exit code. If the benchmark was filtered out, the value is still
    // -1 and the check for > 0 makes it a miss.
    const bool ok = g_best_cpu > 0 && g_best_cpu <= kBoundSeconds;
    std::printf("prettify 5 MB extracted document: %.3f s CPU, %.3f s wall (bound <= %.1f s) %s\n",
                g_best_cpu, g_best_seconds, kBoundSeconds, ok ? "ok" : "MISSED");
    return ok ? 0 : 1;
}
