#pragma once
// Second tab: an XHTML file in a code editor, the two cleaning actions (tag
// merge on the GUI thread, LLM judgement on a worker), the word table,
// find/replace and the prettifier. GUI thread only; the worker reports by
// queued signals.

#include <QString>
#include <QWidget>
#include <optional>

namespace xp {
class ConfigManager;
class TabHost;
}

class CodeEditor;
class EditorText;
class HtmlHighlighter;
class LlmCleanRun;
class WordTable;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;

class XhtmlTab : public QWidget {
    Q_OBJECT
public:
    XhtmlTab(xp::ConfigManager& config_manager, xp::TabHost* main_window);
    ~XhtmlTab() override;

    // Asks first when the document holds unsaved edits (see maybe_save).
    void load_xhtml(const QString& path);
    void update_prompt_combo();
    void close_tab();
    // True while an LLM run works.
    bool job_running() const;

    // When the editor holds unsaved edits, asks "변경 사항을 저장하시겠습니까?"
    // (저장 / 저장 안 함 / 취소). True when the caller may go on: nothing was
    // modified, the text was saved, or the user chose to discard it.
    bool maybe_save();
    bool is_modified() const;

    // Output path of an action: every ".xhtml" in the path replaced by
    // stem + ".xhtml"; a path without ".xhtml" gets stem inserted before the
    // file name's extension, so the current file is never the output.
    static QString output_path(const QString& path, const QString& stem);

    // The editor's context menu with the prettifier entry (caller owns it).
    QMenu* build_context_menu();

    xp::ConfigManager& config_manager;
    xp::TabHost* main_window;
    std::optional<QString> xhtml_path;
    bool _navigating = false;

    QLabel* lbl_file = nullptr;   // header line: the file name, "*" when modified
    QPushButton* btn_open = nullptr;
    QLabel* lbl_option = nullptr;
    QComboBox* combo_option = nullptr;
    QPushButton* btn_run = nullptr;
    QLabel* lbl_prompt = nullptr;
    QComboBox* combo_prompt = nullptr;
    QCheckBox* chk_word_wrap = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_save_final = nullptr;   // "최종본 저장"
    QPushButton* btn_save_text = nullptr;    // "텍스트로 저장"
    QSplitter* splitter = nullptr;
    CodeEditor* text_preview = nullptr;
    HtmlHighlighter* highlighter = nullptr;
    WordTable* word_table = nullptr;
    QPushButton* btn_export_jsonl = nullptr;
    QLineEdit* input_find = nullptr;
    QLineEdit* input_replace = nullptr;
    QPushButton* btn_find_next = nullptr;
    QPushButton* btn_replace = nullptr;
    QPushButton* btn_replace_all = nullptr;
    QTimer* update_timer = nullptr;
    // "2. LLM 정리": the worker, its progress window and its messages.
    LlmCleanRun* llm_run = nullptr;

public Q_SLOTS:
    void open_xhtml();
    void run_action();
    void run_tag_merge();
    void run_llm();
    void save_changes();
    // The final document of the editor's text (every marker replaced by its
    // words), as XHTML or as plain text, under a name the user picks.
    void save_final();
    void save_final_text();
    void save_selected_prompt(const QString& text);
    void toggle_prompt_combo(const QString& text);
    void toggle_word_wrap(int state);
    void show_context_menu(const QPoint& pos);

    // Word table.
    void update_word_table();
    void on_table_cell_clicked(int row, int column);
    void on_cursor_position_changed();
    void restore_item(int row);
    void export_jsonl();

    // Find, replace, prettify.
    void find_next();
    // Shift+F3: find_next towards the start, wrapping at the start.
    void find_previous();
    void replace_text();
    void replace_all_text();
    void prettify_code();

private:
    void init_ui();
    // Reads a file strictly as UTF-8; shows "오류" and returns nullopt when
    // it cannot.
    std::optional<QString> read_file_or_report(const QString& path);
    // The editor's text: loading, whole-text replacement, cached plain text.
    EditorText* editor_text = nullptr;
    // Saves the settings map; a failure is shown as "저장 실패".
    void save_settings_or_report();
    bool judgement_running() const;
    // Writes the editor's text to the current file (asking for a file when
    // there is none); shows "저장 실패" and returns false when that fails.
    bool save_document(bool announce);
    void update_header();
    // Makes path the tab's file and text its unmodified content.
    void show_file(const QString& path, const QString& text);
    // Turns the tab's controls off during a judgement run (the progress
    // dialog stays usable) and back on.
    void set_controls_enabled(bool on);
    void save_final_document(bool as_text);
};
