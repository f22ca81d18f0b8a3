#pragma once
// What a tab may ask of the window that holds it: the status bar and the hand-over
// of an exported file to the XHTML tab. The main window implements it; tabs see
// only this interface, so they never include the window that composes them.
// GUI thread only.

#include <QString>

namespace xp {

class TabHost {
public:
    virtual ~TabHost() = default;

    // Shows text in the window's status bar.
    virtual void show_status_message(const QString& text) = 0;
    // Switches to the XHTML tab and opens path there.
    virtual void open_in_xhtml_tab(const QString& path) = 0;
    // Shows text in the status bar now, whichever tab is current (the
    // outcome of a job the user just ended there).
    virtual void show_status_now(const QString& text) = 0;
};

} // namespace xp
