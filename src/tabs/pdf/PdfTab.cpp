#include "tabs/pdf/PdfTab.h"

PdfTab::PdfTab(xp::ConfigManager& config_manager, MainWindow* main_window)
    : config_manager(config_manager), main_window(main_window)
{
}

void PdfTab::load_pdf(const QString&) {}
void PdfTab::close_tab() {}
