#include "tabs/xhtml/XhtmlTab.h"

XhtmlTab::XhtmlTab(xp::ConfigManager& config_manager, MainWindow* main_window)
    : config_manager(config_manager), main_window(main_window)
{
}

void XhtmlTab::load_xhtml(const QString&) {}
void XhtmlTab::update_prompt_combo() {}
void XhtmlTab::close_tab() {}
