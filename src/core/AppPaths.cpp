/*
 * Chooses the folder for the program's own files and remembers it for the process.
 * resolve_base_dir only reports a choice and creates the per-user folder if it needs one; base_dir
 * answers with the executable's folder until set_base_dir has been given a path.
 */
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace xp {

namespace {
QString g_base_dir;
} // namespace

bool is_installed_layout(const QString& exe_dir)
{
    // PREFIX/bin holds the programs, PREFIX/libexec/xhtmlprep the helper of
    // the command-line tool.
    const QString dir = QDir::cleanPath(QDir(exe_dir).absolutePath());
    const QFileInfo info(dir);
    // Both layouts lead to the same prefix: /usr/bin and /usr/libexec/xhtmlprep each give /usr,
    // and the desktop entry is then looked for under /usr/share/applications.
    QString prefix;
    if (info.fileName() == QLatin1String("bin"))
        prefix = info.path();
    else if (info.fileName() == QLatin1String("xhtmlprep") && QFileInfo(info.path()).fileName() == QLatin1String("libexec"))
        prefix = QFileInfo(info.path()).path();
    else
        return false;
    return QFileInfo::exists(prefix + QStringLiteral("/share/applications/" XHTMLPREP_APP_ID ".desktop"));
}

bool is_writable_dir(const QString& dir)
{
    if (!QDir(dir).exists()) return false;
    // Really creating a file is the test; QTemporaryFile deletes it again when probe goes out of
    // scope.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open();
}

BaseDir resolve_base_dir()
{
    BaseDir result;
    result.preferred = QCoreApplication::applicationDirPath();
    result.installed = is_installed_layout(result.preferred);
    if (!result.installed && is_writable_dir(result.preferred)) {
        result.path = result.preferred;
        return result;
    }
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty()) data = QDir::home().filePath(QStringLiteral(".xhtmlprep"));
    QDir().mkpath(data);
    result.path = data;
    result.fell_back = true;
    return result;
}

void set_base_dir(const QString& dir) { g_base_dir = dir; }

QString base_dir()
{
    return g_base_dir.isEmpty() ? QCoreApplication::applicationDirPath() : g_base_dir;
}

} // namespace xp
