#pragma once
// The main window: three tabs, the settings corner button, drop routing,
// the keyboard shortcuts (KeyMap) and closing in order. GUI thread only.

#include "gui/TabHost.h"

#include <QMainWindow>
#include <QPointer>
#include <QList>
#include <QUrl>

class QTabWidget;
class QPushButton;
class PdfTab;
class XhtmlTab;
class BatchTab;
class SettingsDialog;

namespace xp {
class ConfigManager;
}

class MainWindow : public QMainWindow, public xp::TabHost {
    Q_OBJECT
public:
    explicit MainWindow(xp::ConfigManager& config_manager);
    ~MainWindow() override;

    void show_status_message(const QString& text) override;
    void open_in_xhtml_tab(const QString& path) override;
    void show_status_now(const QString& text) override;

    xp::ConfigManager& config_manager;
    QTabWidget* tabs = nullptr;
    PdfTab* pdf_tab = nullptr;
    XhtmlTab* xhtml_tab = nullptr;
    BatchTab* batch_tab = nullptr;
    QPushButton* btn_settings = nullptr;

    // True while a tab's job works: an export (with its OCR), an LLM run or
    // a batch. Closing the window then asks first.
    bool job_running() const;

    // Routes dropped URLs to the current tab; true when the drop is accepted.
    bool route_drop(const QList<QUrl>& urls);

public Q_SLOTS:
    void open_settings();

Q_SIGNALS:
    // After close_tab of the tab at index has run, while the window closes.
    void tab_closed(int index);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void show_status_of_tab(int index);

    // Status messages belong to the PDF tab, the one tab that shows any
    // (loading, reset, zoom): the status bar shows its latest message while
    // that tab is current and "준비 완료" on the other tabs.
    QString pdf_status;
    // The settings dialog while it is open: told when the credential store
    // turns out to be unusable (a keyring prompt cancelled or refused).
    QPointer<SettingsDialog> settings_dialog;
};
