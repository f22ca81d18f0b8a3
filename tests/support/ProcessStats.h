#pragma once
// Runs a program and measures its wall time and peak resident memory, for
// the benchmarks' comparisons with mutool and the CLI.

#include <QString>
#include <QStringList>

namespace xp::test {

struct ProcessStats {
    int exit_code = -1;
    double seconds = 0;      // wall time
    double cpu_seconds = 0;  // user + system time of the process
    // Wall time the process's main thread sat ready on a run queue while
    // other processes had the CPUs (Linux; 0 elsewhere): seconds minus this
    // is the run's own time, I/O waits included, on a shared machine.
    double queued_seconds = 0;
    long max_rss_kb = 0;     // peak resident set size (0 where unknown)
};

// Runs program with args, stdout and stderr discarded; extra_env entries
// are NAME=VALUE.
ProcessStats run_measured(const QString& program, const QStringList& args, const QStringList& extra_env = {});

// Resident memory of this process now, and its peak, in kB (0 where unknown).
long current_rss_kb();
long peak_rss_kb();

} // namespace xp::test
