#pragma once
// A console reporter for benchmark programs that also keeps each
// benchmark's mean real time per iteration, so the program can print its
// figures against their bounds after the run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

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

} // namespace xp::test
