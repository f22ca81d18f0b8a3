#pragma once
// The settings dialog behind the main window's corner button: the LLM endpoint
// (URL, key, model), the model list, the connection test, and the prompt
// library. GUI thread only; the connection test runs on its own thread.

#include <QDialog>
#include <QPointer>

class QCheckBox;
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
    // "답 형식 지정 (JSON 스키마)": llm_structured_output.
    QCheckBox* chk_structured = nullptr;
    // "판정 방식": the judge_mode setting; each item's data is the value.
    QComboBox* combo_judge_mode = nullptr;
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

    // Escape: with changed values, asks before they are dropped.
    void reject() override;

    // Shows the note that the key is kept only for this run, when the store
    // cannot keep it (also when that is learnt while the dialog is open).
    void show_key_note();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init_ui();
    void load_from_config();
    // Shows the key once the store has given it (at once when it is loaded).
    void show_key();
    // The shown prompt's fields differ from what load_prep put there.
    bool prompt_edited() const;
    // Asks to save an edited prompt; false when the user cancelled.
    bool maybe_save_prompt();
    // Saves the shown prompt under its own name; true when nothing is left edited.
    bool save_shown_prompt();
    // Stores the shown fields as the prompt `name` and writes the library.
    void save_prompt(const QString& name);
    // Stores the endpoint fields and saves the settings (the closing steps).
    void store_endpoint();
    bool endpoint_changed() const;
    // input_key holds a key to keep: the store's, or one the user typed.
    bool key_entered() const;

    struct ShownPrompt {
        QString name;
        QString content;
        double temperature = 0;
        double top_p = 0;
        int top_k = 0;
    };
    ShownPrompt shown_;
    bool key_shown_ = false;   // input_key holds the key from the store
    // llm_structured_output is written only once the map has it or the user
    // changed the box, so a settings file without the key keeps its layout.
    bool structured_stored_ = false;
    bool structured_loaded_ = false;
    bool structured_changed() const;
    int judge_mode_loaded_ = 0;        // the item shown when the dialog opened
    bool judge_mode_stored_ = false;   // the settings map held judge_mode then
    bool closing_done_ = false;
    // Writes the prompt library; shows "저장 실패" when that fails.
    bool write_prompts();
};
