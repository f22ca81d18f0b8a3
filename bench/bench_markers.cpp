// Marker readers on a merged document and on inputs built to make a naive
// scanner go quadratic (opening tags with no "</em>", splits that fail on a
// line feed, one endless line without whitespace). Each reader must stay
// linear: time per MB at 16 MB within 20% of 1 MB (CPU time; the machine is
// shared, wall time mostly measures the scheduler).
// The line without whitespace holds a marker every 37 characters, so the
// review reader's result (five strings per match) is twice the size of the
// input; the reader counts its matches first and allocates the result once,
// which keeps that case linear too.
#include "ProcessStats.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using xp::test::thread_cpu_seconds;

namespace {

constexpr double kMaxLinearityDeviation = 0.20;

QString repeat_to(const QString& unit, qsizetype chars)
{
    QString s;
    s.reserve(chars + unit.size());
    while (s.size() < chars) s += unit;
    return s;
}

QString make_input(int kind, qsizetype mb)
{
    const qsizetype chars = mb * 1000 * 1000 / 2;   // about mb MB of QChar data
    switch (kind) {
    case 0: {   // merged document: one marker per paragraph line
        const QString line = QStringLiteral("<p><span style=\"font-size:10.0pt;\">대한 ") +
                             xp::before_marker(xp::WordPair{QStringLiteral("대한"), QStringLiteral("민"),
                                                            QStringLiteral("국"), QStringLiteral("헌법")}) +
                             QStringLiteral(" 헌법 ") +
                             xp::after_marker(xp::WordPair{{}, QStringLiteral("제"), QStringLiteral("1조"), {}},
                                              QStringLiteral("nospaced")) +
                             QStringLiteral("</span></p>\n");
        return repeat_to(line, chars);
    }
    case 1:   // opening tags, no "</em>" anywhere
        return repeat_to(QStringLiteral("<em class=\"llm_gramma_before\">가나 다 <em class=\"llm_gramma_after\">"),
                         chars);
    case 2:   // every split runs into a line feed; one "</em>" at the very end
        return repeat_to(QStringLiteral("<em class=\"llm_gramma_before\" data-prev=\"x\">a b\n"), chars) +
               QStringLiteral("</em>");
    default:   // one endless line without whitespace, one "</em>" at the end
        return repeat_to(QStringLiteral("<em class=\"llm_gramma_before\">ab</em>"), chars) + QStringLiteral(" z</em>");
    }
}

const char* const kInputNames[] = {"merged document", "opens without close", "splits hit line feeds",
                                   "one line, no space"};
const char* const kReaderNames[] = {"judgement", "review", "highlight"};

struct Figure {
    double mb = 0;
    std::vector<double> cpu;
    size_t matches = 0;
};
std::map<std::string, std::map<int, Figure>> g_figures;   // "input / reader" -> size -> figure

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_Reader(benchmark::State& state)
{
    const int input = int(state.range(0));
    const int reader = int(state.range(1));
    const int mb = int(state.range(2));
    const QString text = make_input(input, mb);
    Figure& fig = g_figures[std::string(kInputNames[input]) + " / " + kReaderNames[reader]][mb];
    fig.mb = double(text.size()) * 2 / 1e6;
    for (auto _ : state) {
        const double c0 = thread_cpu_seconds();
        size_t n = 0;
        if (reader == 0) n = xp::find_judgement_markers(text).size();
        else if (reader == 1) n = xp::find_review_markers(text).size();
        else n = xp::find_highlight_markers(text).size();
        fig.cpu.push_back(thread_cpu_seconds() - c0);
        fig.matches = n;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 2);
}

void register_all()
{
    for (int input = 0; input < 4; ++input)
        for (int reader = 0; reader < 3; ++reader)
            for (int mb : {1, 16})
                benchmark::RegisterBenchmark("BM_Reader", BM_Reader)
                    ->Args({input, reader, mb})
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.3);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = true;
    std::printf("\nMarker readers (MB = 10^6 bytes of QChar data; median CPU time)\n");
    for (const auto& [name, sizes] : g_figures) {
        const auto a = sizes.find(1), b = sizes.find(16);
        if (a == sizes.end() || b == sizes.end()) continue;
        const double small = median(a->second.cpu) / a->second.mb, large = median(b->second.cpu) / b->second.mb;
        const double r = large / small;
        const bool pass = std::abs(r - 1.0) <= kMaxLinearityDeviation;
        ok = ok && pass;
        std::printf("  %-42s %8.1f MB/s at 16 MB  per-MB 16/1 = %.3f  (bound 1 +- %.2f) %s  [%zu matches]\n",
                    name.c_str(), b->second.mb / median(b->second.cpu), r, kMaxLinearityDeviation,
                    pass ? "ok" : "MISSED", b->second.matches);
    }
    return ok ? 0 : 1;
}
