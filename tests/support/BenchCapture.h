#pragma once
// A console reporter for benchmark programs that also keeps each
// benchmark's mean real time per iteration, so the program can print its
// figures against their bounds after the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace xp::test {

class BenchCapture : public benchmark::ConsoleReporter {
public:
    // Seconds per iteration, by benchmark name.
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

// Google Benchmark's own set-up with the repetitions in random interleaved
// order, so that load from other processes on the machine falls on the
// variants of a comparison alike. Arguments on the command line still win.
inline void initialize_interleaved(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int bench_argc = int(args.size());
    benchmark::Initialize(&bench_argc, args.data());
}

// How a figure must stand to its bound.
enum class Bound { AtMost, Below, AtLeast };

// Prints one figure beside its bound with "OK" or "OVER"; true when it holds.
inline bool report_bound(const char* what, double value, double bound, const char* unit,
                         Bound kind = Bound::AtMost)
{
    const bool ok = kind == Bound::AtLeast ? value >= bound : kind == Bound::Below ? value < bound : value <= bound;
    const char* op = kind == Bound::AtLeast ? ">=" : kind == Bound::Below ? "<" : "<=";
    std::printf("%-52s %10.3f %s   (bound %s %.2f %s)  %s\n", what, value, unit, op, bound, unit, ok ? "OK" : "OVER");
    return ok;
}

} // namespace xp::test
