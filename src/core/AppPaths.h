#pragma once
// The base folder that holds settings.json, preprocess_prompt.json, app.log
// and the .thumbs folder: the executable's folder, or the per-user data folder
// when the executable's folder is not writable (an installed program).

#include <QString>

namespace xp {

struct BaseDir {
    QString path;
    bool fell_back = false;   // the executable's folder was not writable
    QString preferred;        // the executable's folder
};

// Needs the application object (for the executable's path and the per-user
// data folder).
BaseDir resolve_base_dir();

// True when a file can be created in dir.
bool is_writable_dir(const QString& dir);

// The base folder chosen at start-up (set by the entry points).
void set_base_dir(const QString& dir);
QString base_dir();

} // namespace xp
