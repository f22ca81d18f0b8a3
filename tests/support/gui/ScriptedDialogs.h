#pragma once
// A Dialogs implementation for GUI tests: answers from queues and records
// every question it was asked.

#include "gui/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>

namespace xp::test {

struct AskedDialog {
    QString kind;   // information, warning, critical, question, open_file, ...
    QString title;
    QString text;
    QString dir;    // the folder a file dialog was asked to start in
};

class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs() { Dialogs::install(this); }
    ~ScriptedDialogs() override { Dialogs::install(nullptr); }

    std::deque<bool> questions;            // answers to question(), default No
    std::deque<SaveAnswer> save_answers;   // answers to ask_save(), default Cancel
    std::deque<QString> files;             // answers to open_file/save_file/existing_directory
    std::deque<QStringList> file_lists;    // answers to open_files
    std::deque<std::optional<QString>> texts;  // answers to get_text
    QList<AskedDialog> asked;

    int count(const QString& kind) const;
    const AskedDialog* last(const QString& kind) const;

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    bool question(QWidget*, const QString& title, const QString& text) override;
    SaveAnswer ask_save(QWidget*, const QString& title, const QString& text) override;
    QString open_file(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QStringList open_files(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QString save_file(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QString existing_directory(QWidget*, const QString& caption, const QString& dir) override;
    std::optional<QString> get_text(QWidget*, const QString& title, const QString& label, const QString& text) override;
};

} // namespace xp::test
