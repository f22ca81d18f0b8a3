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

#ifdef Q_OS_WIN
namespace {
// The folders Windows installs programs into ("C:\Program Files" and the
// 32-bit one). Programs there are not the place for a user's files, even
// where the folder happens to be writable (an administrator, Wine).
QStringList program_files_dirs()
{
    QStringList dirs;
    for (const char* name : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
        const QString dir = qEnvironmentVariable(name);
        if (!dir.isEmpty()) dirs.append(QDir::cleanPath(QDir::fromNativeSeparators(dir)));
    }
    return dirs;
}
} // namespace
#endif

bool is_installed_layout(const QString& exe_dir)
{
    const QString dir = QDir::cleanPath(QDir(exe_dir).absolutePath());
#ifdef Q_OS_WIN
    // The setup program installs into Program Files\xhtmlprep.
    for (const QString& root : program_files_dirs()) {
        if (dir.startsWith(root + QLatin1Char('/'), Qt::CaseInsensitive)) return true;
    }
    return false;
#else
    // PREFIX/bin holds the programs, PREFIX/libexec/xhtmlprep the helper of
    // the command-line tool.
    const QFileInfo info(dir);
    QString prefix;
    if (info.fileName() == QLatin1String("bin"))
        prefix = info.path();
    else if (info.fileName() == QLatin1String("xhtmlprep") && QFileInfo(info.path()).fileName() == QLatin1String("libexec"))
        prefix = QFileInfo(info.path()).path();
    else
        return false;
    return QFileInfo::exists(prefix + QStringLiteral("/share/applications/" XHTMLPREP_APP_ID ".desktop"));
#endif
}

bool is_writable_dir(const QString& dir)
{
    if (!QDir(dir).exists()) return false;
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

QString base_dir_record(const BaseDir& base)
{
    QString why;
    if (base.given)
        why = QStringLiteral("--config-dir로 지정한 폴더");
    else if (base.installed)
        why = QStringLiteral("설치된 프로그램의 사용자 데이터 폴더");
    else if (base.fell_back)
        why = QStringLiteral("프로그램 폴더 %1에 쓸 수 없어 사용자 데이터 폴더").arg(QDir::toNativeSeparators(base.preferred));
    else
        why = QStringLiteral("프로그램 폴더");
    return QStringLiteral("설정·로그 폴더: %1 (%2)").arg(QDir::toNativeSeparators(base.path), why);
}

void set_base_dir(const QString& dir) { g_base_dir = dir; }

QString base_dir()
{
    return g_base_dir.isEmpty() ? QCoreApplication::applicationDirPath() : g_base_dir;
}

} // namespace xp
