#pragma once
// The window's keyboard shortcuts and the tooltips that name them:
//   Ctrl+O          the current tab's open / add button
//   Ctrl+S          XHTML tab: save; PDF tab: XHTML export
//   Ctrl+Shift+S    XHTML tab: save the final document
//   Ctrl+F, Ctrl+H  XHTML tab: focus and select the find / replace field
//   Enter, F3       XHTML tab: find next (Enter in the find field)
//   Shift+F3        XHTML tab: find previous
//   Ctrl+= Ctrl+- Ctrl+0  PDF tab: zoom steps of the page view, back to 100%
//   Ctrl+Q          close the window through its normal closing
// A tab's shortcuts belong to that tab's page with the window as their
// scope, so they act only while the tab is current (the pages of the other
// tabs are hidden). Buttons are pressed through click(), so a disabled
// button (an export running) ignores its key as it ignores the mouse.
// GUI thread only.

#include <QKeySequence>
#include <QList>
#include <QString>

class MainWindow;

class KeyMap {
public:
    // Creates the shortcuts on the window's tabs and sets the tooltips.
    static void install(MainWindow& window);

    // "what (Ctrl+O)": the keys in the platform's notation, comma separated.
    static QString tooltip(const QString& what, const QList<QKeySequence>& keys);
};
