#pragma once
// Find and replace over a plain-text editor with the editor's default find
// options (letter case ignored, not whole words). GUI thread only.

#include <QString>

class QPlainTextEdit;

class FindReplace {
public:
    // Searches forward from the editor's cursor (behind its selection); when
    // nothing is found there, once more from the start of the document. The
    // occurrence becomes the editor's selection. False when there is none;
    // the cursor then stands at the start of the document.
    static bool find_next(QPlainTextEdit* editor, const QString& text);

    // The same backwards: from the start of the editor's selection (or its
    // cursor) towards the start, then once more from the end of the
    // document. False when there is none; the cursor then stands at the end.
    static bool find_previous(QPlainTextEdit* editor, const QString& text);

    // Replaces the editor's selection by `replacement` when it equals `text`
    // exactly (letter case included). True when it did.
    static bool replace_selection(QPlainTextEdit* editor, const QString& text,
                                  const QString& replacement);

    // Replaces every occurrence from the start of the document on, as one
    // undo step; text produced by a replacement is never searched again.
    // Returns the number of replacements. The editor's cursor ends behind the
    // last replacement (at the start when there was none).
    static int replace_all(QPlainTextEdit* editor, const QString& text,
                           const QString& replacement);
};
