#pragma once
// The base folder that holds settings.json, preprocess_prompt.json, app.log
// and the .thumbs folder: the executable's folder, or the per-user data folder
// for an installed program and wherever the executable's folder is not
// writable.

#include <QByteArray>
#include <QString>

namespace xp {

struct BaseDir {
    QString path;
    bool fell_back = false;   // the per-user data folder is used
    bool installed = false;   // ... because the program is installed
    QString preferred;        // the executable's folder
    bool given = false;       // named by the caller (the command-line tool's --config-dir)
};

// The INFO record every start writes: the folder in use and why it is that
// one, e.g. "설정·로그 폴더: /home/u/.local/share/xhtmlprep (설치된 프로그램의
// 사용자 데이터 폴더)".
QString base_dir_record(const BaseDir& base);

// Needs the application object (for the executable's path and the per-user
// data folder).
BaseDir resolve_base_dir();

// True when exe_dir is the bin folder, or the command-line helper's
// libexec/xhtmlprep folder, of an installation (cmake --install or the
// Debian package): the prefix's share/applications holds the program's
// desktop entry. On Windows: the setup program installed it there (its
// uninstall record names the uninstaller beside the programs), wherever
// that folder is. Such a folder may be writable (root, a prefix in the home
// folder, an administrator, a folder outside Program Files) but is never
// the place for a user's files.
bool is_installed_layout(const QString& exe_dir);

// The Windows setup program's registry key (under
// Software\Microsoft\Windows\CurrentVersion\Uninstall, for all users or
// the one user) and the uninstaller it leaves beside the programs.
inline constexpr const char* kSetupRegistryKey = "xhtmlprep";
inline constexpr const char* kSetupUninstaller = "Uninstall.exe";

// True when uninstall_string (the record's command, quoted or not) starts
// the uninstaller in exe_dir. Either may use either separator; letters
// compare without case, as Windows compares file names.
bool names_setup_uninstaller(const QString& uninstall_string, const QString& exe_dir);

// A file's name for a library that opens it by a char* path: on Windows
// "\\?\" and the absolute path with backslashes, in UTF-8 (the form the
// Windows build of Hunspell opens by its wide-character name, whatever the
// system's code page; see scripts/windows/hunspell.sh); elsewhere the name in
// the file system's encoding.
QByteArray library_file_path(const QString& path);

// True when a file can be created in dir.
bool is_writable_dir(const QString& dir);

// The base folder chosen at start-up (set by the entry points).
void set_base_dir(const QString& dir);
QString base_dir();

} // namespace xp
