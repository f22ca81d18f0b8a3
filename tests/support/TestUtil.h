#pragma once
// Small helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace xp::test {

QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& bytes);
QString fixture(const QString& name);   // path below tests/fixtures

struct ProcessResult {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};
// Runs xhtmlprep-cli with the given arguments (waits up to timeout_ms).
ProcessResult run_cli(const QStringList& args, int timeout_ms = 120000,
                      const QStringList& extra_env = {});

// Ctrl+C for a child program: SIGINT on Unix. On Windows the child must have
// been made interruptible before it started (its own process group), and
// gets the console's Ctrl+Break, which the program treats as Ctrl+C.
void make_interruptible(QProcess& p);
void interrupt(QProcess& p);

} // namespace xp::test
