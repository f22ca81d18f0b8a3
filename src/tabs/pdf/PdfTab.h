#pragma once
// First tab: one PDF document, its page view and thumbnails, and the export to
// XHTML. GUI thread only.

#include <QString>
#include <QWidget>

namespace xp {
class ConfigManager;
}
class MainWindow;

class PdfTab : public QWidget {
    Q_OBJECT
public:
    PdfTab(xp::ConfigManager& config_manager, MainWindow* main_window);

    void load_pdf(const QString& path);
    void close_tab();

private:
    xp::ConfigManager& config_manager;
    MainWindow* main_window;
};
