#include "tabs/batch/BatchTab.h"

BatchTab::BatchTab(xp::ConfigManager& config_manager, MainWindow* main_window)
    : config_manager(config_manager), main_window(main_window)
{
}

void BatchTab::append_file_to_table(const QString&) {}
void BatchTab::close_tab() {}
