/*
 * Finds text from the editor's cursor with one wrap-around, and replaces either the selected match
 * or, with a walking cursor of its own, all matches in the document.
 */
#include "tabs/xhtml/FindReplace.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

bool FindReplace::find_next(QPlainTextEdit* editor, const QString& text)
{
    if (editor->find(text)) return true;
    editor->moveCursor(QTextCursor::Start);
    return editor->find(text);
}

bool FindReplace::find_previous(QPlainTextEdit* editor, const QString& text)
{
    if (editor->find(text, QTextDocument::FindBackward)) return true;
    editor->moveCursor(QTextCursor::End);
    return editor->find(text, QTextDocument::FindBackward);
}

bool FindReplace::replace_selection(QPlainTextEdit* editor, const QString& text,
                                    const QString& replacement)
{
    QTextCursor cursor = editor->textCursor();
    if (!cursor.hasSelection() || cursor.selectedText() != text) return false;
    cursor.insertText(replacement);
    editor->setTextCursor(cursor);
    return true;
}

int FindReplace::replace_all(QPlainTextEdit* editor, const QString& text,
                             const QString& replacement)
{
    QTextDocument* doc = editor->document();
    // The edit block belongs to the document, so the edits made through the found cursors fall
    // into it although this cursor makes none itself.
    QTextCursor edit_block(doc);
    edit_block.beginEditBlock();
    editor->moveCursor(QTextCursor::Start);
    QTextCursor cursor(doc);
    // One private cursor walks the document; the editor's own cursor is moved
    // once at the end, so the editor does not scroll and report a cursor move
    // for every replacement.
    int count = 0;
    QTextCursor found = doc->find(text, cursor);
    while (!found.isNull()) {
        found.insertText(replacement);
        ++count;
        // After insertText the cursor stands behind the new text and the search resumes there:
        // replacing "a" by "aa" in "aba" gives "aabaa" with a count of 2, not an endless loop.
        cursor = found;
        found = doc->find(text, cursor);
    }
    edit_block.endEditBlock();
    if (count > 0) {
        cursor.clearSelection();
        editor->setTextCursor(cursor);
    }
    return count;
}
