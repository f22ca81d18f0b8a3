#pragma once
// Third tab: a list of PDFs taken through extract, merge and judge into an
// output folder. GUI thread only.

#include <QString>
#include <QWidget>

namespace xp {
class ConfigManager;
}
class MainWindow;

class BatchTab : public QWidget {
    Q_OBJECT
public:
    BatchTab(xp::ConfigManager& config_manager, MainWindow* main_window);

    // Ignores a path that the table already lists.
    void append_file_to_table(const QString& path);
    void close_tab();

private:
    xp::ConfigManager& config_manager;
    MainWindow* main_window;
};
