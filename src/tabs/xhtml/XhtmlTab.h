#pragma once
// Second tab: an XHTML file in a code editor, the two cleaning actions, the
// word table, find/replace and the prettifier. GUI thread only.

#include <QString>
#include <QWidget>

namespace xp {
class ConfigManager;
}
class MainWindow;

class XhtmlTab : public QWidget {
    Q_OBJECT
public:
    XhtmlTab(xp::ConfigManager& config_manager, MainWindow* main_window);

    void load_xhtml(const QString& path);
    void update_prompt_combo();
    void close_tab();

private:
    xp::ConfigManager& config_manager;
    MainWindow* main_window;
};
