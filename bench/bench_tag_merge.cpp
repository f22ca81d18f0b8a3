// Tag merge throughput on a synthetic extracted document (paragraph lines of
// Korean words in styled spans, a blank line before each page, some headings
// and bold runs), at 1 MB and 50 MB of UTF-8 input.
// Bounds: >= 100 MB/s at each size; time per MB at 50 MB within 20% of 1 MB.
// A second document where every line joins the previous one (one endless
// chain) shows that long chains stay linear too (figures for information).
//
// The bounds are judged on the thread's CPU time: the machine is shared by
// several developers, and wall time there mostly measures the scheduler. Wall
// time is printed beside it.
#include "ProcessStats.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include <QCoreApplication>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <map>
#include <vector>
#include <random>

using xp::test::thread_cpu_seconds;

namespace {

constexpr double kMinMBps = 100.0;
constexpr double kMaxLinearityDeviation = 0.20;

const char16_t* const kWords[] = {u"대한민국", u"헌법", u"제1조", u"국민", u"주권", u"모든", u"권력은",
                                  u"으로부터", u"나온다", u"자유", u"민주적", u"기본질서", u"보장",
                                  u"법률이", u"정하는", u"바에", u"의하여", u"문서", u"처리", u"&amp;"};

// Extracted-style document of about `bytes` bytes of UTF-8.
QString make_document(qsizetype bytes, bool endless_chain)
{
    std::mt19937 rng(42);
    const QString span = QStringLiteral("<span style=\"font-family:'X';font-size:10.0pt;\">");
    const QString bold = QStringLiteral("<span style=\"font-family:'X';font-size:10.0pt;font-weight:bold;\">");
    QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html>\n<body>\n");
    qsizetype utf8 = doc.size();
    int line_no = 0;
    while (utf8 < bytes) {
        QString line;
        if (line_no % 40 == 0) {
            line = QString();   // page boundary
        } else if (!endless_chain && line_no % 40 == 1) {
            line = QStringLiteral("<h2>") + span + QStringLiteral("제%1장 총강</span></h2>").arg(line_no / 40);
        } else {
            QString text;
            const int n = 6 + int(rng() % 6);
            for (int i = 0; i < n; ++i) {
                if (i) text += u' ';
                text += QStringView(kWords[rng() % std::size(kWords)]);
            }
            // Most lines end inside a sentence; some end one.
            if (!endless_chain && rng() % 5 == 0) text += u'.';
            line = QStringLiteral("<p>") + span + text + QStringLiteral("</span>");
            if (!endless_chain && rng() % 7 == 0) line += bold + QStringLiteral("강조 어구</span>");
            line += QStringLiteral("</p>");
        }
        doc += line;
        doc += u'\n';
        utf8 += line.toUtf8().size() + 1;
        ++line_no;
    }
    doc += QStringLiteral("</body>\n</html>\n");
    return doc;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Figure {
    double mb = 0;
    std::vector<double> cpu, wall;   // seconds per run
    size_t markers = 0;
    bool bounded = true;
};
std::map<std::string, Figure> g_figures;

void BM_TagMerge(benchmark::State& state, bool endless_chain)
{
    const qsizetype bytes = state.range(0) * 1000 * 1000;
    const QString doc = make_document(bytes, endless_chain);
    Figure& fig = g_figures[(endless_chain ? "endless chain " : "document ") + std::to_string(state.range(0)) + " MB"];
    fig.mb = double(doc.toUtf8().size()) / 1e6;
    fig.bounded = !endless_chain;
    for (auto _ : state) {
        const double c0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto merged = xp::merge_tag_lines(doc);
        fig.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        fig.cpu.push_back(thread_cpu_seconds() - c0);
        benchmark::DoNotOptimize(merged);
        state.PauseTiming();
        fig.markers = size_t(merged->count(u"llm_gramma_before"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fig.mb * 1e6));
}

} // namespace

BENCHMARK_CAPTURE(BM_TagMerge, document, false)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TagMerge, endless_chain, true)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = true;
    std::printf("\nTag merge (MB = 10^6 bytes of UTF-8 input; median of the runs; bound on CPU time)\n");
    for (const auto& [name, f] : g_figures) {
        const double rate = f.mb / median(f.cpu);
        const bool pass = rate >= kMinMBps;
        if (f.bounded) ok = ok && pass;
        std::printf("  %-22s %6.1f MB  %8.1f MB/s cpu  %8.1f MB/s wall  (bound >= %.0f MB/s) %s  [%zu markers]\n",
                    name.c_str(), f.mb, rate, f.mb / median(f.wall), kMinMBps,
                    f.bounded ? (pass ? "ok" : "MISSED") : (pass ? "ok, info" : "missed, info"), f.markers);
    }
    const auto ratio = [&](const char* small, const char* large, const char* label, bool bounded) {
        const auto a = g_figures.find(small), b = g_figures.find(large);
        if (a == g_figures.end() || b == g_figures.end()) return;
        const double r = (median(b->second.cpu) / b->second.mb) / (median(a->second.cpu) / a->second.mb);
        const bool pass = std::abs(r - 1.0) <= kMaxLinearityDeviation;
        if (bounded) ok = ok && pass;
        std::printf("  linearity %-30s cpu time per MB large/small = %.3f  (bound 1 +- %.2f) %s\n", label, r,
                    kMaxLinearityDeviation, bounded ? (pass ? "ok" : "MISSED") : (pass ? "ok, info" : "missed, info"));
    };
    ratio("document 1 MB", "document 50 MB", "document 50 MB vs 1 MB", true);
    ratio("endless chain 1 MB", "endless chain 20 MB", "endless chain 20 MB vs 1 MB", false);
    return ok ? 0 : 1;
}
