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

// CPU time of the calling thread in seconds (a steady clock where the
// system has no thread clock).
double thread_cpu_seconds();
// Time a task has sat ready on a run queue while others had the CPUs, in
// seconds, from a Linux schedstat file ("/proc/thread-self/schedstat",
// "/proc/PID/schedstat"); 0 where it cannot be read.
double run_queue_wait_seconds(const QByteArray& schedstat_path);

// Resident memory of this process now, and its peak, in kB (0 where unknown).
long current_rss_kb();
long peak_rss_kb();

} // namespace xp::test
