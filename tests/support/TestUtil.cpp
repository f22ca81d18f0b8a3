/*
 * Reads and writes test files, converts expected LF text to the platform's line endings, and runs
 * child programs, collecting their exit code and output. The file helpers throw when a file cannot
 * be opened, which fails the running test instead of comparing empty bytes. Running the CLI goes
 * through the general program launcher, so environment, timeout and exit code are handled in one
 * place.
 */
#include "TestUtil.h"

#include "core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <stdexcept>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace xp::test {

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

QString fixture(const QString& name)
{
    return QDir(QStringLiteral(XHTMLPREP_FIXTURES_DIR)).filePath(name);
}

QByteArray platform_bytes(QByteArray lf_text)
{
    return xp::to_platform_line_endings(std::move(lf_text));
}

QString platform_text(const QString& lf_text)
{
    return QString::fromUtf8(xp::to_platform_line_endings(lf_text.toUtf8()));
}

QStringList platform_lines(const QByteArray& bytes, Qt::SplitBehavior behavior)
{
    return QString::fromUtf8(bytes).split(QString::fromUtf8(xp::platform_line_ending()), behavior);
}

ProcessResult run_cli(const QStringList& args, int timeout_ms, const QStringList& extra_env)
{
    return run_program(QStringLiteral(XHTMLPREP_CLI_PATH), args, timeout_ms, extra_env);
}

ProcessResult run_program(const QString& program, const QStringList& args, int timeout_ms,
                          const QStringList& extra_env)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Entries are laid over the inherited environment and split at the first '=', so "A=b=c" sets
    // A to "b=c".
    for (const QString& kv : extra_env) {
        const int eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    // The wait fails on a timeout and also when the program could not start; both give -1, as a
    // crash does below. The second wait lets the killed child end, and output it had already
    // written is still collected.
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        r.exit_code = -1;
    } else {
        r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void make_interruptible(QProcess& p)
{
#ifdef Q_OS_WIN
    // Ctrl+Break reaches a process group: the child gets one of its own so
    // that interrupting it does not interrupt the test.
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NEW_PROCESS_GROUP;
    });
#else
    (void)p;
#endif
}

void interrupt(QProcess& p)
{
#ifdef Q_OS_WIN
    // The process id doubles as the group id because the child was created as the leader of its
    // own group.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(p.processId()));
#else
    ::kill(pid_t(p.processId()), SIGINT);
#endif
}

} // namespace xp::test
