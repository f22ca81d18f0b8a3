/*
 * Appends formatted records to one process-wide file. The helpers that log exceptions build a
 * message and pass it to write(), which formats it, converts its line endings and only then takes
 * g_mutex, the lock that guards g_file in every function using it. While no file is open, records
 * are dropped.
 */
#include "core/Log.h"

#include "core/AppError.h"
#include "core/TextFile.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <mutex>

namespace xp::log {

namespace {
std::mutex g_mutex;
QFile* g_file = nullptr;

const char* level_name(Level l)
{
    switch (l) {
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    }
    return "INFO";
}
} // namespace

bool open(const QString& path)
{
    std::lock_guard lock(g_mutex);
    // Deleting the QFile closes it, so a failed reopening leaves no log at all rather than the
    // previous one.
    delete g_file;
    g_file = new QFile(path);
    if (!g_file->open(QIODevice::Append | QIODevice::WriteOnly)) {
        delete g_file;
        g_file = nullptr;
        return false;
    }
    return true;
}

void close()
{
    std::lock_guard lock(g_mutex);
    delete g_file;
    g_file = nullptr;
}

QString path()
{
    std::lock_guard lock(g_mutex);
    return g_file ? g_file->fileName() : QString();
}

QString format_record(Level level, const QString& message)
{
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    return stamp + QStringLiteral(" - ") + QLatin1String(level_name(level)) +
           QStringLiteral(" - ") + message + QLatin1Char('\n');
}

void write(Level level, const QString& message)
{
    // Formatted before locking, so two threads' records may land slightly out of stamp order.
    const QByteArray bytes = to_platform_line_endings(format_record(level, message).toUtf8());
    std::lock_guard lock(g_mutex);
    if (!g_file) return;
    g_file->write(bytes);
    // Hands the record to the system at once, so it outlives a crash of the process.
    g_file->flush();
}

void error_with_trace(const QString& prefix, const std::exception& e, bool with_message)
{
    QString msg = prefix;
    if (with_message) msg += error_message(e) + QLatin1Char('\n');
    msg += describe_exception(e);
    write(Level::Error, msg);
}

void file_error_with_trace(const QString& prefix, const QString& file, const std::exception& e)
{
    write(Level::Error, prefix + error_message(e) + QStringLiteral(" (") + QDir::toNativeSeparators(file) + QStringLiteral(")\n") +
                            describe_exception(e));
}

} // namespace xp::log
