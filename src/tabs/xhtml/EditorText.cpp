#include "tabs/xhtml/EditorText.h"

#include "core/TextFile.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/HtmlHighlighter.h"

#include <QTextCursor>
#include <QTextDocument>

namespace {

// Characters that the editor's plain-text getter gives back differently
// (no-break space as a space, separators as line feeds) or that start a new
// block (CR): a loaded text holding none of them is the getter's text.
bool reads_back_unchanged(const QString& text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x00A0: case 0x2028: case 0x2029: case 0xFDD0: case 0xFDD1: case u'\r':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace

EditorText::EditorText(CodeEditor* editor, HtmlHighlighter* highlighter, QObject* parent)
    : QObject(parent), editor_(editor), highlighter_(highlighter)
{
    connect(editor_, &QPlainTextEdit::updateRequest, this, &EditorText::highlight_visible);
    connect(editor_->document(), &QTextDocument::contentsChange, this, [this] { cache_valid_ = false; });
}

// Strict UTF-8 like read_text_file, with a fast path: the lenient decoder
// leaves a U+FFFD wherever the bytes are invalid, so only a text holding one
// (or a byte-order mark) needs the strict decoder's verdict.
QString EditorText::read_document(const QString& path)
{
    const QByteArray bytes = xp::read_bytes_file(path);
    QString text = QString::fromUtf8(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF") || text.contains(QChar::ReplacementCharacter))
        text = xp::decode_utf8_strict(bytes, path);
    return xp::normalize_newlines(std::move(text));
}

void EditorText::set_text(const QString& text)
{
    // The highlighter colours only what is on screen now and the rest as it
    // scrolls into view (highlight_visible on every update request).
    replacing_ = true;
    highlighter_->set_deferred(true);
    editor_->setPlainText(text);
    highlighter_->set_deferred(false);
    replacing_ = false;
    if (reads_back_unchanged(text)) {
        cache_ = text;
        cache_valid_ = true;
    }
    highlight_visible();
}

void EditorText::replace_as_one_edit(const QString& text)
{
    replacing_ = true;
    highlighter_->set_deferred(true);
    QTextCursor cursor(editor_->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    cursor.setPosition(0);
    editor_->setTextCursor(cursor);
    highlighter_->set_deferred(false);
    replacing_ = false;
    highlight_visible();
}

const QString& EditorText::plain_text()
{
    if (!cache_valid_) {
        cache_ = editor_->toPlainText();
        cache_valid_ = true;
    }
    return cache_;
}

void EditorText::highlight_visible()
{
    highlighter_->highlight_pending(editor_->first_visible_block(), editor_->last_visible_block());
}
