/*
 * Picks the folder for the program's own files and can explain the choice. resolve_base_dir first
 * asks is_installed_layout about the executable's folder, then is_writable_dir, and puts the
 * outcome into a BaseDir, which base_dir_record turns into one log sentence. Resolving does not
 * store the choice: a caller passes a path to set_base_dir, and base_dir reads it back from a
 * single global. That global has no lock, so it has to be set before other threads read it.
 */
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace xp {

namespace {
QString g_base_dir;
} // namespace

#ifdef Q_OS_WIN
// The setup program's uninstall record: for all users (an administrator's
// installation) or for the one user.
QStringList setup_uninstall_strings()
{
    QStringList out;
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        // NativeFormat makes QSettings read the Windows registry here instead of a settings file.
        const QSettings record(QStringLiteral("%1\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%2")
                                   .arg(QLatin1String(root), QLatin1String(kSetupRegistryKey)),
                               QSettings::NativeFormat);
        const QString value = record.value(QStringLiteral("UninstallString")).toString();
        if (!value.isEmpty()) out << value;
    }
    return out;
}
#endif

bool names_setup_uninstaller(const QString& uninstall_string, const QString& exe_dir)
{
    QString command = uninstall_string.trimmed();
    if (command.size() >= 2 && command.startsWith(QLatin1Char('"'))) {
        const qsizetype end = command.indexOf(QLatin1Char('"'), 1);
        // With the closing quote at index end, the text between the quotes has end - 1 characters:
        // for "C:\X" in quotes, end is 5 and mid(1, 4) gives C:\X. Arguments after the quote are
        // dropped. Without a closing quote, -1 takes the rest.
        command = command.mid(1, end < 0 ? -1 : end - 1);
    }
    if (command.isEmpty()) return false;
    // Windows paths on any platform: both separators, no file system asked.
    const QString path = QDir::cleanPath(command.replace(QLatin1Char('\\'), QLatin1Char('/')));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A bare file name says nothing about its folder, so it cannot match exe_dir.
    if (slash < 0) return false;
    if (path.mid(slash + 1).compare(QLatin1String(kSetupUninstaller), Qt::CaseInsensitive) != 0) return false;
    const QString dir = QDir::cleanPath(QString(exe_dir).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return path.left(slash).compare(dir, Qt::CaseInsensitive) == 0;
}

bool is_installed_layout(const QString& exe_dir)
{
    const QString dir = QDir::cleanPath(QDir(exe_dir).absolutePath());
#ifdef Q_OS_WIN
    // Installed by the setup program: its uninstall record names the
    // uninstaller it left beside the programs. A copy of the folder, or the
    // folder of an earlier installation elsewhere, is no installation.
    if (!QFileInfo::exists(QDir(dir).filePath(QLatin1String(kSetupUninstaller)))) return false;
    for (const QString& command : setup_uninstall_strings())
        if (names_setup_uninstaller(command, dir)) return true;
    return false;
#else
    // PREFIX/bin holds the programs, PREFIX/libexec/xhtmlprep the helper of
    // the command-line tool.
    const QFileInfo info(dir);
    // Both accepted layouts lead to the same prefix: /usr/bin gives /usr, and so does
    // /usr/libexec/xhtmlprep. The desktop entry is then looked for below that prefix.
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

QByteArray library_file_path(const QString& path)
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\\\\?\\") + QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

bool is_writable_dir(const QString& dir)
{
    if (!QDir(dir).exists()) return false;
    // Creating a real file tests what the system actually allows. QTemporaryFile removes it again
    // when probe goes out of scope.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open();
}

BaseDir resolve_base_dir()
{
    BaseDir result;
    result.preferred = QCoreApplication::applicationDirPath();
    result.installed = is_installed_layout(result.preferred);
    // The installed test comes first, so an installed program never uses its own folder, even a
    // writable one, and no probe file is created there.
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
    // The order of the tests matters: resolve_base_dir sets fell_back for an installed program
    // too, so installed must be checked before it.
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
