// Where an installed program keeps its files: the per-user data folder, even
// when its own folder could be written (root, a prefix in the home folder,
// a Windows installation outside Program Files).
#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct LayoutCase {
    const char* name;
    const char* exe_dir;       // relative to a fresh folder
    const char* desktop_file;  // created relative to it, or nullptr
    bool installed;
};

#ifndef Q_OS_WIN
class InstalledLayout : public ::testing::TestWithParam<LayoutCase> {};

// Builds the layout under a fresh temporary folder, so nothing installed on the machine affects
// the result. The desktop entry is created empty: its path alone has to decide.
TEST_P(InstalledLayout, IsRecognisedByTheDesktopEntry)
{
    const LayoutCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString exe_dir = root.filePath(QString::fromUtf8(c.exe_dir));
    ASSERT_TRUE(QDir().mkpath(exe_dir));
    if (c.desktop_file) {
        const QString entry = root.filePath(QString::fromUtf8(c.desktop_file));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Shows that the layout is told by the entry and not by a folder that refuses writes.
    EXPECT_TRUE(xp::is_writable_dir(exe_dir)) << "the layouts here are all writable";
    EXPECT_EQ(xp::is_installed_layout(exe_dir), c.installed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledLayout,
    ::testing::Values(
        LayoutCase{"prefix", "usr/bin", "usr/share/applications/" XHTMLPREP_TEST_APP_ID ".desktop", true},
        LayoutCase{"home_prefix", "home/u/.local/bin", "home/u/.local/share/applications/" XHTMLPREP_TEST_APP_ID ".desktop", true},
        LayoutCase{"cli_helper_in_libexec", "usr/libexec/xhtmlprep", "usr/share/applications/" XHTMLPREP_TEST_APP_ID ".desktop", true},
        LayoutCase{"another_libexec_folder", "usr/libexec/other", "usr/share/applications/" XHTMLPREP_TEST_APP_ID ".desktop", false},
        LayoutCase{"build_folder", "build", nullptr, false},
        LayoutCase{"bin_without_entry", "opt/x/bin", nullptr, false},
        LayoutCase{"bin_with_another_programs_entry", "usr/bin", "usr/share/applications/other.desktop", false},
        LayoutCase{"entry_but_not_a_bin_folder", "usr/lib", "usr/share/applications/" XHTMLPREP_TEST_APP_ID ".desktop", false}),
    [](const auto& info) { return std::string(info.param.name); });
#else
// Windows: an installation is what the setup program left (its uninstall
// record naming the uninstaller beside the programs), wherever it is; its
// user files go to %APPDATA%\xhtmlprep. A folder without that record (an
// unpacked copy, the folder of an earlier installation, Program Files
// without the record) keeps its files beside the program.
TEST(InstalledLayoutWindows, IsRecognisedByTheSetupProgramsRecord)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString installed = root.filePath(QStringLiteral("내 프로그램/PDF 도구"));
    const QString copy = root.filePath(QStringLiteral("Program Files/xhtmlprep"));
    for (const QString& dir : {installed, copy}) {
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile uninstaller(QDir(dir).filePath(QStringLiteral("Uninstall.exe")));
        ASSERT_TRUE(uninstaller.open(QIODevice::WriteOnly));
    }
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                        QLatin1String(xp::kSetupRegistryKey);
    {
        QSettings record(key, QSettings::NativeFormat);
        record.setValue(QStringLiteral("UninstallString"),
                        QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(installed + QStringLiteral("/Uninstall.exe"))));
    }
    EXPECT_TRUE(xp::is_installed_layout(installed));
    EXPECT_TRUE(xp::is_installed_layout(QDir::toNativeSeparators(installed))) << "backslashes";
    EXPECT_FALSE(xp::is_installed_layout(copy)) << "Program Files without the record";
    QFile::remove(QDir(installed).filePath(QStringLiteral("Uninstall.exe")));
    EXPECT_FALSE(xp::is_installed_layout(installed)) << "the record of an uninstalled program";
    QSettings(key, QSettings::NativeFormat).remove(QString());
}
#endif

// The record every start writes names the folder in use and why it is that one.
TEST(BaseDirRecord, NamesTheFolderAndWhy)
{
    const QString data = QDir::cleanPath(QDir::temp().filePath(QStringLiteral("데이터/xhtmlprep")));
    const QString program = QDir::cleanPath(QDir::temp().filePath(QStringLiteral("프로그램")));
    const auto native = [](const QString& p) { return QDir::toNativeSeparators(p); };
    struct Case {
        xp::BaseDir base;
        QString text;
    };
    const Case cases[] = {
        {{program, false, false, program, false}, QStringLiteral("설정·로그 폴더: %1 (프로그램 폴더)").arg(native(program))},
        {{data, true, true, program, false},
         QStringLiteral("설정·로그 폴더: %1 (설치된 프로그램의 사용자 데이터 폴더)").arg(native(data))},
        {{data, true, false, program, false},
         QStringLiteral("설정·로그 폴더: %1 (프로그램 폴더 %2에 쓸 수 없어 사용자 데이터 폴더)")
             .arg(native(data), native(program))},
        {{data, false, false, QString(), true},
         QStringLiteral("설정·로그 폴더: %1 (--config-dir로 지정한 폴더)").arg(native(data))},
    };
    for (const Case& c : cases) EXPECT_EQ(xp::base_dir_record(c.base), c.text);
}

// The name handed to a library that opens a file by a char* path (Hunspell).
TEST(LibraryFilePath, WideCapableOnWindows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("사전 \U0001F600/ko.aff"));
#ifdef Q_OS_WIN
    EXPECT_EQ(xp::library_file_path(path), QByteArray("\\\\?\\") + QDir::toNativeSeparators(path).toUtf8());
#else
    EXPECT_EQ(xp::library_file_path(path), QFile::encodeName(path));
#endif
}

// The setup program's uninstall record names its uninstaller; the program
// compares it with its own folder as Windows compares names.
TEST(SetupUninstaller, NamedByTheRecord)
{
    struct Case {
        const char* record;
        const char* exe_dir;
        bool names;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\xhtmlprep\\Uninstall.exe\"", "C:/Program Files/xhtmlprep", true},
        {"C:\\Program Files\\xhtmlprep\\Uninstall.exe", "C:\\Program Files\\xhtmlprep", true},
        {"\"c:\\PROGRAM FILES\\XHTMLPREP\\uninstall.exe\"", "C:/Program Files/xhtmlprep", true},
        {"\"C:\\내 프로그램\\PDF 도구\\Uninstall.exe\"", "C:/내 프로그램/PDF 도구/", true},
        {"\"C:\\Program Files\\xhtmlprep\\Uninstall.exe\"", "C:/Tools/xhtmlprep", false},
        {"\"C:\\Program Files\\xhtmlprep\\Uninstall.exe\"", "C:/Program Files/xhtmlprep/bin", false},
        {"\"C:\\Program Files\\xhtmlprep\\Other.exe\"", "C:/Program Files/xhtmlprep", false},
        {"", "C:/Program Files/xhtmlprep", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xp::names_setup_uninstaller(QString::fromUtf8(c.record), QString::fromUtf8(c.exe_dir)), c.names)
            << c.record << " / " << c.exe_dir;
}

} // namespace
