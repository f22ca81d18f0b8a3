#pragma once
// The code editor's whole text as the XHTML tab handles it: files read
// strictly as UTF-8, the whole text replaced with the highlighter deferred to
// what is on screen, and the plain text kept until the document next changes
// (every cursor move scans the whole text; copying 20 MB out of the document
// each time would dominate). GUI thread only.

#include <QObject>
#include <QString>

class CodeEditor;
class HtmlHighlighter;

class EditorText : public QObject {
    Q_OBJECT
public:
    EditorText(CodeEditor* editor, HtmlHighlighter* highlighter, QObject* parent);

    // Reads a file strictly as UTF-8 with its line endings normalized;
    // throws AppError when it cannot.
    static QString read_document(const QString& path);

    // Replaces the editor's whole text (clears undo, cursor to the start).
    // The cursor moves this causes are not navigation: every caller rebuilds
    // the word table (which clears its selection) or holds its guard.
    void set_text(const QString& text);
    // Replaces the whole text as one undoable edit; the cursor goes to the
    // start.
    void replace_as_one_edit(const QString& text);
    // The editor's plain text, cached until the document next changes.
    const QString& plain_text();
    // True while one of the two replacements above is under way: the cursor
    // moves it causes are not the user's.
    bool replacing() const { return replacing_; }
    // Colours the blocks on screen that still wait for the highlighter.
    void highlight_visible();

private:
    CodeEditor* editor_;
    HtmlHighlighter* highlighter_;
    QString cache_;
    bool cache_valid_ = false;
    bool replacing_ = false;
};
