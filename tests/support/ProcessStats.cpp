/*
 * Runs a child process to its end and collects its times, peak memory and exit code, and reads
 * similar figures for the calling thread or process. On Unix the child is spawned directly instead
 * of through QProcess, because wait4 then hands over the resource usage of that one child.
 * Elsewhere QProcess is used, and only wall time and exit code are filled in.
 */
#include "ProcessStats.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdio>
#include <ctime>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
extern char** environ;
#endif

namespace xp::test {

double thread_cpu_seconds()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    // Time spent sleeping or blocked does not count here, whereas the steady clock in the other
    // branch counts it. Only the difference between two readings is useful in both cases.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#else
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

double run_queue_wait_seconds(const QByteArray& schedstat_path)
{
    std::FILE* f = std::fopen(schedstat_path.constData(), "r");
    if (!f) return 0;
    // The first two fields are time run and time waited, both in nanoseconds: a second field of
    // 2500000000 gives 2.5.
    unsigned long long run = 0, wait = 0;
    const int n = std::fscanf(f, "%llu %llu", &run, &wait);
    std::fclose(f);
    return n == 2 ? double(wait) / 1e9 : 0;
}

ProcessStats run_measured(const QString& program, const QStringList& args, const QStringList& extra_env)
{
    ProcessStats stats;
#ifdef Q_OS_UNIX
    // argv holds pointers into these byte arrays, so they must stay alive and unchanged until the
    // spawn call has returned. The same holds for env_storage and envp.
    std::vector<QByteArray> storage;
    storage.push_back(program.toUtf8());
    for (const QString& a : args) storage.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : storage) argv.push_back(b.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> env_storage;
    for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
    for (const QString& kv : extra_env) env_storage.push_back(kv.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& b : env_storage) envp.push_back(b.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions take effect in the child, so this process keeps its own stdout and stderr.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    // Started before the spawn, so the wall time includes the cost of creating the process.
    timer.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // There is no child to wait for, and the defaults go back with exit_code -1.
    if (rc != 0) return stats;
    int status = 0;
    rusage usage{};
#ifdef Q_OS_LINUX
    // Ended but not yet reaped: its scheduler figures can still be read.
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) == 0) {
        // Taken before the schedstat file is read, so that reading it does not add to the wall
        // time.
        stats.seconds = double(timer.nsecsElapsed()) / 1e9;
        stats.queued_seconds = run_queue_wait_seconds("/proc/" + QByteArray::number(pid) + "/schedstat");
    }
#endif
    // Reaps the child, after which its /proc entry is gone; the queue time therefore has to be
    // read earlier.
    if (wait4(pid, &status, 0, &usage) < 0) return stats;
    // Still 0 only when the Linux step above was not compiled in or its waitid failed.
    if (stats.seconds == 0) stats.seconds = double(timer.nsecsElapsed()) / 1e9;
    stats.max_rss_kb = usage.ru_maxrss;
    stats.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child ended by a signal has no exit status and is reported as -1.
    stats.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extra_env) {
        // Splits at the first equals sign, so A=b=c sets A to b=c.
        const int eq = int(kv.indexOf(QLatin1Char('=')));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    // -1 waits without a time limit; false here includes a program that could not be started.
    if (!p.waitForFinished(-1)) return stats;
    stats.seconds = double(timer.nsecsElapsed()) / 1e9;
    stats.exit_code = p.exitCode();
#endif
    return stats;
}

long current_rss_kb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // Drops the six characters of the label, then the padding, and takes the number in front of
    // the unit.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

long peak_rss_kb()
{
#ifdef Q_OS_UNIX
    // The peak covers the whole life of the process and does not fall when memory is released.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

} // namespace xp::test
