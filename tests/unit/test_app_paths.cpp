// Where an installed program keeps its files: the per-user data folder, even
// when its own folder could be written (root, a prefix in the home folder).
#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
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
// Windows: the setup program installs under Program Files; a program there
// keeps the user's files in %APPDATA%\xhtmlprep even where the folder could
// be written (an administrator, Wine). Anywhere else (an unpacked folder on
// the desktop) the files stay beside the program.
struct WinLayoutCase {
    const char* name;
    const char* exe_dir;  // relative to a fresh folder standing in for drive C
    bool installed;
};

class InstalledLayoutWindows : public ::testing::TestWithParam<WinLayoutCase> {};

TEST_P(InstalledLayoutWindows, IsRecognisedByTheProgramFilesFolder)
{
    const WinLayoutCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString program_files = root.filePath(QStringLiteral("Program Files"));
    const QByteArray saved = qgetenv("ProgramW6432");
    qputenv("ProgramW6432", QDir::toNativeSeparators(program_files).toLocal8Bit());
    const QString exe_dir = root.filePath(QString::fromUtf8(c.exe_dir));
    ASSERT_TRUE(QDir().mkpath(exe_dir));
    EXPECT_TRUE(xp::is_writable_dir(exe_dir)) << "the layouts here are all writable";
    EXPECT_EQ(xp::is_installed_layout(exe_dir), c.installed);
    EXPECT_EQ(xp::is_installed_layout(QDir::toNativeSeparators(exe_dir)), c.installed) << "backslashes";
    qputenv("ProgramW6432", saved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledLayoutWindows,
    ::testing::Values(
        WinLayoutCase{"setup_folder", "Program Files/xhtmlprep", true},
        WinLayoutCase{"other_case", "PROGRAM FILES/xhtmlprep", true},
        WinLayoutCase{"deeper", "Program Files/Vendor/xhtmlprep", true},
        WinLayoutCase{"look_alike_prefix", "Program Files Tools/xhtmlprep", false},
        WinLayoutCase{"unpacked_on_the_desktop", "Users/u/Desktop/작업 폴더/xhtmlprep", false}),
    [](const auto& info) { return std::string(info.param.name); });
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

} // namespace
