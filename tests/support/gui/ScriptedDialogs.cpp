/*
 * Stands in for the real dialogs: each call is appended to one shared record and, where an answer
 * is needed, takes the next one from the front of a queue. Tests fill the queues before triggering
 * the action and inspect the record afterwards. An empty queue never blocks; it yields the answer
 * of a user who declines or cancels.
 */
#include "gui/ScriptedDialogs.h"

namespace xp::test {

int ScriptedDialogs::count(const QString& kind) const
{
    int n = 0;
    for (const auto& a : asked) n += a.kind == kind;
    return n;
}

// Searches from the newest record backwards. The pointer refers into the list, so it should be
// used before another dialog is recorded, which may move the entries.
const AskedDialog* ScriptedDialogs::last(const QString& kind) const
{
    for (auto it = asked.crbegin(); it != asked.crend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text)
{
    asked.append({QStringLiteral("information"), title, text});
}

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text)
{
    asked.append({QStringLiteral("warning"), title, text});
}

void ScriptedDialogs::critical(QWidget*, const QString& title, const QString& text)
{
    asked.append({QStringLiteral("critical"), title, text});
}

bool ScriptedDialogs::question(QWidget*, const QString& title, const QString& text)
{
    asked.append({QStringLiteral("question"), title, text});
    if (questions.empty()) return false;
    bool a = questions.front();
    questions.pop_front();
    return a;
}

Dialogs::SaveAnswer ScriptedDialogs::ask_save(QWidget*, const QString& title, const QString& text)
{
    asked.append({QStringLiteral("ask_save"), title, text});
    if (save_answers.empty()) return SaveAnswer::Cancel;
    const SaveAnswer a = save_answers.front();
    save_answers.pop_front();
    return a;
}

// A null string stands for a cancelled file dialog. Opening a file, saving one and choosing a
// folder all draw from the same queue, so answers must be queued in the order the dialogs will
// appear, across all three kinds.
static QString take(std::deque<QString>& q)
{
    if (q.empty()) return QString();
    QString v = q.front();
    q.pop_front();
    return v;
}

QString ScriptedDialogs::open_file(QWidget*, const QString& caption, const QString& dir, const QString& filter)
{
    // For the open dialogs the record's text is the name filter, and the start folder has its own
    // field.
    asked.append({QStringLiteral("open_file"), caption, filter, dir});
    return take(files);
}

QStringList ScriptedDialogs::open_files(QWidget*, const QString& caption, const QString& dir, const QString& filter)
{
    asked.append({QStringLiteral("open_files"), caption, filter, dir});
    if (file_lists.empty()) return {};
    QStringList v = file_lists.front();
    file_lists.pop_front();
    return v;
}

QString ScriptedDialogs::save_file(QWidget*, const QString& caption, const QString& dir, const QString& filter)
{
    // Here the text joins folder and filter: "/tmp" and "*.txt" are recorded as "/tmp|*.txt".
    asked.append({QStringLiteral("save_file"), caption, dir + QLatin1Char('|') + filter, dir});
    return take(files);
}

QString ScriptedDialogs::existing_directory(QWidget*, const QString& caption, const QString& dir)
{
    asked.append({QStringLiteral("existing_directory"), caption, dir, dir});
    return take(files);
}

std::optional<QString> ScriptedDialogs::get_text(QWidget*, const QString& title, const QString& label, const QString&)
{
    asked.append({QStringLiteral("get_text"), title, label});
    // A queued nullopt also means cancel, whereas a queued empty string is an accepted, empty
    // input. The proposed initial text is not recorded.
    if (texts.empty()) return std::nullopt;
    auto v = texts.front();
    texts.pop_front();
    return v;
}

} // namespace xp::test
