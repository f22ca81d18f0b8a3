#pragma once
// The base folder that holds settings.json, preprocess_prompt.json, app.log
// and the .thumbs folder: the executable's folder, or the per-user data folder
// for an installed program and wherever the executable's folder is not
// writable.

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
// desktop entry. On Windows: exe_dir lies inside a Program Files folder
// (the setup program's place). Such a folder may be writable (root, a
// prefix in the home folder, an administrator) but is never the place for
// a user's files.
bool is_installed_layout(const QString& exe_dir);

// True when a file can be created in dir.
bool is_writable_dir(const QString& dir);

// The base folder chosen at start-up (set by the entry points).
void set_base_dir(const QString& dir);
QString base_dir();

} // namespace xp
