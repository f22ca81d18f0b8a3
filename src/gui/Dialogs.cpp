/*
 * Shows the program's message, question, text and file boxes through one replaceable object.
 * Dialogs::instance() picks the silent set while closing, else the installed one, else the
 * Qt-backed default. The four file methods share run_file_dialog(), which builds a QFileDialog
 * with the program's own sidebar. Separately, dialog_start_folder() and remember_dialog_path()
 * work on the last used folder, seeded and saved through set_dialog_folder_store(); the file
 * methods call neither, so that is left to their caller.
 */
#include "gui/Dialogs.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace xp {

namespace {

// Shows nothing and answers as a user who closes every box would.
class SilentDialogs : public Dialogs {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    // Cancel is the answer that neither saves nor discards.
    SaveAnswer ask_save(QWidget*, const QString&, const QString&) override { return SaveAnswer::Cancel; }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> get_text(QWidget*, const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
};

// The base class itself is the real, Qt-backed implementation; overriding classes replace it.
Dialogs g_default;
SilentDialogs g_silent;
// Not owned: an installed object must stay alive until another, or null, is installed. Null means
// g_default.
Dialogs* g_installed = nullptr;
bool g_closing = false;

} // namespace

Dialogs& Dialogs::instance()
{
    // Checked first, so that while closing even an installed object is passed over and no new box
    // waits for a user.
    if (g_closing) return g_silent;
    return g_installed ? *g_installed : g_default;
}
void Dialogs::install(Dialogs* d) { g_installed = d; }
void Dialogs::set_closing(bool closing) { g_closing = closing; }
bool Dialogs::closing() { return g_closing; }

void Dialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

void Dialogs::critical(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

Dialogs::SaveAnswer Dialogs::ask_save(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton(QStringLiteral("저장"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("저장 안 함"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    // Escape and the window's close button then act as 취소, which falls through to Cancel below.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return SaveAnswer::Save;
    if (box.clickedButton() == discard) return SaveAnswer::Discard;
    return SaveAnswer::Cancel;
}

namespace {
// The role Qt's file dialog sidebar keeps each place's URL under.
constexpr int kSidebarUrlRole = Qt::UserRole + 1;

// Gives the sidebar's places their Korean names. The dialog names a place
// by its folder ("Documents") and names it again whenever it looks at the
// folder anew, so the names are set again after each such change.
void name_sidebar_places(QFileDialog& dialog, const std::vector<SidebarPlace>& places)
{
    // The sidebar is found by the object name Qt gives it internally. Where there is none, as with
    // a native dialog, the places keep the names they have.
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    if (!sidebar || !sidebar->model()) return;
    QAbstractItemModel* model = sidebar->model();
    // The places are copied in, since the connections below call this again for as long as the
    // dialog lives.
    const auto rename = [model, places] {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString path = QDir::cleanPath(model->data(index, kSidebarUrlRole).toUrl().toLocalFile());
            for (const SidebarPlace& place : places) {
                // Both paths are cleaned, so a trailing slash does not prevent a match.
                if (place.label.isEmpty() || QDir::cleanPath(place.path) != path) continue;
                // Setting a name emits dataChanged, which calls rename again. The comparison ends
                // that: once a row reads 문서, the nested call finds it equal and sets nothing.
                if (model->data(index, Qt::DisplayRole).toString() != place.label)
                    model->setData(index, place.label, Qt::DisplayRole);
            }
        }
    };
    rename();
    QObject::connect(model, &QAbstractItemModel::dataChanged, &dialog, rename);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &dialog, rename);
}

// A file dialog like the toolkit's static functions open, with the
// program's sidebar.
QStringList run_file_dialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                            QFileDialog::FileMode mode, QFileDialog::AcceptMode accept)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    if (mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
    const std::vector<SidebarPlace> places = dialog_sidebar_places();
    QList<QUrl> urls;
    for (const SidebarPlace& place : places) urls << QUrl::fromLocalFile(place.path);
    dialog.setSidebarUrls(urls);
    // Comes after the URLs are set, so the first pass already finds their rows.
    name_sidebar_places(dialog, places);
    // A cancelled dialog gives an empty list, from which value(0) in the single-path methods makes
    // an empty string.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}
} // namespace

QString Dialogs::open_file(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter)
{
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen).value(0);
}

QStringList Dialogs::open_files(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter)
{
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen);
}

QString Dialogs::save_file(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter)
{
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave).value(0);
}

QString Dialogs::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    return run_file_dialog(parent, caption, dir, QString(), QFileDialog::Directory, QFileDialog::AcceptOpen).value(0);
}

std::optional<QString> Dialogs::get_text(QWidget* parent, const QString& title,
                                         const QString& label, const QString& text)
{
    bool ok = false;
    QString value = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    // An accepted empty text is a value; only cancelling gives nullopt.
    if (!ok) return std::nullopt;
    return value;
}

namespace {
QString& last_dialog_folder()
{
    static QString folder;
    return folder;
}

std::function<void(const QString&)>& dialog_folder_save()
{
    static std::function<void(const QString&)> save;
    return save;
}

// Gives the folder to open for a path: the path itself when it is a folder, else its parent. For
// D:/work/a.txt as a file that is D:/work, whether or not a.txt exists. Relative paths are
// resolved against the current directory, and the result is empty unless the folder exists now.
QString folder_of(const QString& path, bool is_folder)
{
    if (path.isEmpty()) return QString();
    const QFileInfo info(path);
    const QString folder = is_folder ? info.absoluteFilePath() : info.absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}
} // namespace

// Tries the caller's own path, then the last used folder, then the documents folder. Each is
// checked on disk at this moment, because a remembered folder may have been deleted or sit on a
// removed drive. An empty result means none of them exists.
QString dialog_start_folder(const QString& current, bool is_folder)
{
    const QString own = folder_of(current, is_folder);
    if (!own.isEmpty()) return own;
    const QString& last = last_dialog_folder();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QString();
}

void remember_dialog_path(const QString& path, bool is_folder)
{
    const QString folder = folder_of(path, is_folder);
    // An unusable path, such as the empty one from a cancelled dialog, keeps the former folder,
    // and a repeated folder is not saved again.
    if (folder.isEmpty() || folder == last_dialog_folder()) return;
    last_dialog_folder() = folder;
    if (dialog_folder_save()) dialog_folder_save()(folder);
}

// Seeds the remembered folder without calling save and without checking it; dialog_start_folder()
// does the check when the folder is used. An empty save function turns saving off.
void set_dialog_folder_store(const QString& saved, std::function<void(const QString&)> save)
{
    last_dialog_folder() = saved;
    dialog_folder_save() = std::move(save);
}

std::vector<SidebarPlace> dialog_sidebar_places()
{
    std::vector<SidebarPlace> places;
    const std::pair<QStandardPaths::StandardLocation, QString> named[] = {
        {QStandardPaths::DesktopLocation, QStringLiteral("바탕 화면")},
        {QStandardPaths::DocumentsLocation, QStringLiteral("문서")},
        {QStandardPaths::DownloadLocation, QStringLiteral("다운로드")},
    };
    for (const auto& [location, label] : named) {
        const QString path = QStandardPaths::writableLocation(location);
        // Where a place is missing, the toolkit answers with the home
        // folder: offered once, by its own name.
        if (path.isEmpty() || !QFileInfo(path).isDir() || QDir(path) == QDir::home()) continue;
        places.push_back({label, QDir::cleanPath(path)});
    }
    // The empty label marks a place that name_sidebar_places() leaves under Qt's own name.
    for (const QFileInfo& drive : QDir::drives()) places.push_back({QString(), drive.absoluteFilePath()});
    return places;
}

} // namespace xp
