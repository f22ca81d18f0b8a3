#pragma once
// "최종본 저장" and "텍스트로 저장" of the XHTML tab: asks for a file, writes
// the final document of the editor's text (as XHTML or as plain text) and
// says how it went. GUI thread only.

#include <QString>

class QWidget;

class FinalDocumentSave {
public:
    // text: the editor's text; current: the tab's file (empty when none),
    // which is never the target. Offered beside the current file:
    // NAME_final.xhtml (or .txt for plain text), NAME being the current file's
    // name before its first "_raw", which is also the final document's title;
    // without a current file, the dialogs' start folder.
    static void run(QWidget* parent, const QString& text, const QString& current, bool as_text);
};
