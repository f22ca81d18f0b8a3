#include "gui/Dialogs.h"

#include <QFileInfo>

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace xp {

namespace {

// Shows nothing and answers as a user who closes every box would.
class SilentDialogs : public Dialogs {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return false; }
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

Dialogs g_default;
SilentDialogs g_silent;
Dialogs* g_installed = nullptr;
bool g_closing = false;

} // namespace

Dialogs& Dialogs::instance()
{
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
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return SaveAnswer::Save;
    if (box.clickedButton() == discard) return SaveAnswer::Discard;
    return SaveAnswer::Cancel;
}

QString Dialogs::open_file(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList Dialogs::open_files(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString Dialogs::save_file(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString Dialogs::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

std::optional<QString> Dialogs::get_text(QWidget* parent, const QString& title,
                                         const QString& label, const QString& text)
{
    bool ok = false;
    QString value = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return value;
}

namespace {
QString& last_dialog_folder()
{
    static QString folder;
    return folder;
}

QString folder_of(const QString& path, bool is_folder)
{
    if (path.isEmpty()) return QString();
    const QFileInfo info(path);
    const QString folder = is_folder ? info.absoluteFilePath() : info.absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}
} // namespace

QString dialog_start_folder(const QString& current, bool is_folder)
{
    const QString own = folder_of(current, is_folder);
    if (!own.isEmpty()) return own;
    const QString& last = last_dialog_folder();
    return QFileInfo(last).isDir() ? last : QString();
}

void remember_dialog_path(const QString& path, bool is_folder)
{
    const QString folder = folder_of(path, is_folder);
    if (!folder.isEmpty()) last_dialog_folder() = folder;
}

} // namespace xp
