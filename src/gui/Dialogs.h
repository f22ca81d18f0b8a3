#pragma once
// Every modal question the program asks goes through this interface: the
// default implementation calls the Qt statics, GUI tests install a scripted
// one that answers and records. GUI thread only.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace xp {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    // Yes/No question; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text);

    // The unsaved-changes question with the buttons 저장 / 저장 안 함 / 취소.
    enum class SaveAnswer { Save, Discard, Cancel };
    virtual SaveAnswer ask_save(QWidget* parent, const QString& title, const QString& text);

    // Empty text when the user cancels.
    virtual QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter);
    virtual QStringList open_files(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter);
    virtual QString save_file(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter);
    virtual QString existing_directory(QWidget* parent, const QString& caption,
                                       const QString& dir);
    // One line of text; nullopt when cancelled.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title,
                                            const QString& label, const QString& text = {});

    // The installed implementation (the Qt one unless a test installed another).
    static Dialogs& instance();
    // Installs d (not owned); nullptr restores the Qt implementation.
    static void install(Dialogs* d);

    // While the main window closes nothing may be asked any more: instance()
    // then answers every call itself, showing nothing (No, 취소, no file).
    // A job that ends during closing would otherwise leave its box on the
    // screen after the window is gone.
    static void set_closing(bool closing);
    static bool closing();
};

inline Dialogs& dialogs() { return Dialogs::instance(); }

// Where a file dialog starts: the folder of current (a file, or a folder
// itself when is_folder) when that folder exists, else the folder of the
// last path a file dialog gave (kept between runs when a store is set),
// else the user's Documents folder (a program started from its shortcut
// would otherwise start in its own installation folder).
QString dialog_start_folder(const QString& current = QString(), bool is_folder = false);
// Remembers the folder of a path a file dialog gave (a file's folder, or the
// folder itself when is_folder); an empty path is ignored.
void remember_dialog_path(const QString& path, bool is_folder = false);
// The last folder as it was kept by an earlier run, and where a newly
// remembered folder goes (the settings file); save is called on the GUI
// thread only when the folder changes.
void set_dialog_folder_store(const QString& saved, std::function<void(const QString&)> save);

// The places the file dialogs offer in their sidebar, in this order:
// 바탕 화면, 문서, 다운로드 (those that exist), then the computer's drives.
struct SidebarPlace {
    QString label;
    QString path;
};
std::vector<SidebarPlace> dialog_sidebar_places();

} // namespace xp
