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

// Text as the program writes it on this platform: every LF becomes the
// platform's line ending (CR LF on Windows, LF elsewhere), so one expected
// text checks the bytes of written files, the log and the CLI's streams on
// every platform.
QByteArray platform_bytes(QByteArray lf_text);
QString platform_text(const QString& lf_text);
// The lines of a written file, split at the platform's line ending (on
// Windows a lone LF stays inside its line, so a comparison shows it).
QStringList platform_lines(const QByteArray& bytes, Qt::SplitBehavior behavior = Qt::KeepEmptyParts);

struct ProcessResult {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};
// Runs xhtmlprep-cli with the given arguments (waits up to timeout_ms).
ProcessResult run_cli(const QStringList& args, int timeout_ms = 120000,
                      const QStringList& extra_env = {});
// The same for any program (extra_env: "NAME=value" entries).
ProcessResult run_program(const QString& program, const QStringList& args, int timeout_ms = 120000,
                          const QStringList& extra_env = {});

// Ctrl+C for a child program: SIGINT on Unix. On Windows the child must have
// been made interruptible before it started (its own process group), and
// gets the console's Ctrl+Break, which the program treats as Ctrl+C.
void make_interruptible(QProcess& p);
void interrupt(QProcess& p);

} // namespace xp::test
