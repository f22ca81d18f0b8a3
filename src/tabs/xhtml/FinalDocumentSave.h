#pragma once
// "최종본 저장" and "텍스트로 저장" of the XHTML tab: asks for a file, writes
// the final document of the editor's text (as XHTML or as plain text) and
// says how it went. GUI thread only.

#include <QString>

class QWidget;

class FinalDocumentSave {
public:
    // text: the editor's text; current: the tab's file (empty when none),
    // which is never the target; proposal: the XHTML name to offer (empty:
    // the dialogs' start folder), its suffix made ".txt" for plain text.
    static void run(QWidget* parent, const QString& text, const QString& current, const QString& proposal,
                    bool as_text);
};
