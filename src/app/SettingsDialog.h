#pragma once
// The settings dialog behind the main window's corner button: the LLM endpoint
// (URL, key, model), the model list, the connection test, and the prompt
// library. GUI thread only; the connection test runs on its own thread.

#include <QDialog>
#include <QPointer>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class MainWindow;

namespace xp {
class ConfigManager;
class TestGenerationThread;
}

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(xp::ConfigManager& config_manager, MainWindow* main_window, QWidget* parent);
    ~SettingsDialog() override;

    xp::ConfigManager& config_manager;
    MainWindow* main_window;

    QTabWidget* tab_widget = nullptr;
    QLineEdit* input_url = nullptr;
    QLineEdit* input_key = nullptr;
    QLabel* lbl_key_note = nullptr;   // shown when the key cannot be remembered
    QComboBox* combo_model = nullptr;
    QPushButton* btn_fetch = nullptr;
    QPushButton* btn_test = nullptr;
    QTextEdit* txt_log = nullptr;
    QComboBox* combo_prep = nullptr;
    QDoubleSpinBox* spin_temp = nullptr;
    QDoubleSpinBox* spin_topp = nullptr;
    QSpinBox* spin_topk = nullptr;
    QPlainTextEdit* txt_prep_content = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_del = nullptr;
    QPointer<xp::TestGenerationThread> test_thread;

public Q_SLOTS:
    void fetch_models();
    void test_connection();
    void load_prep(const QString& name);
    void save_prep();
    void add_prep();
    void del_prep();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init_ui();
    void load_from_config();
    // Writes the prompt library; shows "저장 실패" when that fails.
    bool write_prompts();
};
