/*
 * Runs the XHTML tab: an editor, a table with a row per spacing marker, and two cleaning actions
 * that write their result to a new file and then show that file. The editor's text is the source
 * of truth: marker positions are found in it again for each click, cursor move or restore, and a
 * table row is matched to a marker by index alone. Text changes start a debounce timer whose
 * timeout rebuilds the table, so the rows can lag behind the text for a moment and indexes are
 * checked before use. The _navigating flag keeps a change made by one side from coming back
 * through the other side's slots. Opening, merging and the LLM run all end in show_file, which
 * sets path, text, modified state, header and table together.
 */
#include "tabs/xhtml/XhtmlTab.h"

#include "gui/Dialogs.h"
#include "gui/TabHost.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"
#include "spacing/WordRows.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/EditorText.h"
#include "tabs/xhtml/FinalDocumentSave.h"
#include "tabs/xhtml/FindReplace.h"
#include "tabs/xhtml/HtmlHighlighter.h"
#include "tabs/xhtml/LlmCleanRun.h"
#include "tabs/xhtml/WordTable.h"
#include "xhtml/Prettifier.h"

#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Sets the navigation guard for one synchronous change and clears it on every
// way out.
class NavigationGuard {
public:
    // The flag is cleared at the end, not put back to its former value, so a second guard on the
    // same flag inside the first would end the protection early. The table and cursor slots
    // therefore return when the flag is already set, before they make a guard.
    explicit NavigationGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~NavigationGuard() { flag_ = false; }
    // A copy would clear the flag in its own destructor while the first guard is still in scope.
    NavigationGuard(const NavigationGuard&) = delete;
    NavigationGuard& operator=(const NavigationGuard&) = delete;

private:
    bool& flag_;
};

// Each change of the text restarts the timer with this delay, so the table is rebuilt one second
// after the last keystroke and not once per keystroke.
constexpr int kTypingDebounceMs = 1000;
// For edits the tab makes itself. The edit's own textChanged has just started the long delay;
// starting the timer again with this value replaces it.
constexpr int kOwnChangeDebounceMs = 100;

} // namespace

XhtmlTab::XhtmlTab(xp::ConfigManager& config_manager, xp::TabHost* main_window)
    : config_manager(config_manager), main_window(main_window)
{
    // Set before init_ui, which ends by calling update_header and so already reads the path.
    xhtml_path.reset();
    _navigating = false;
    init_ui();
}

XhtmlTab::~XhtmlTab()
{
    // Comes first, while the widgets still exist: the worker is created as a child of this tab,
    // and Qt aborts the program when a QThread object is destroyed while its thread runs. close()
    // stops the worker or detaches it.
    close_tab();
    // The child widgets are destroyed after this body; nothing they emit on
    // the way may reach the slots of a tab that is already gone.
    update_timer->stop();
    // It was given pointers to the editor and the highlighter, so it is deleted while both are
    // still there.
    delete editor_text;
    editor_text = nullptr;
    text_preview->document()->disconnect(this);
    // This also cuts the lambda connected to textChanged, because the tab was given as its context
    // object.
    text_preview->disconnect(this);
    word_table->disconnect(this);
}

// Widgets get their starting values before the signals are connected, so filling them runs no
// slot. The calls at the end then bring the dependent state in line by hand, which needs
// editor_text and llm_run to exist already.
void XhtmlTab::init_ui()
{
    auto* layout = new QVBoxLayout(this);

    lbl_file = new QLabel(this);
    lbl_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lbl_file);

    auto* top = new QHBoxLayout;
    btn_open = new QPushButton(QStringLiteral("XHTML 불러오기"), this);
    lbl_option = new QLabel(QStringLiteral("정리 옵션:"), this);
    combo_option = new QComboBox(this);
    // These texts are also keys: toggle_prompt_combo and run_action search them for "LLM" and "태그
    // 정리", while load_xhtml and run_tag_merge select by index 0 and 1. A new wording or order has
    // to be carried over there.
    combo_option->addItems({QStringLiteral("1. 태그 정리"), QStringLiteral("2. LLM 정리")});
    combo_option->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    btn_run = new QPushButton(QStringLiteral("실행"), this);
    lbl_prompt = new QLabel(QStringLiteral("프롬프트:"), this);
    combo_prompt = new QComboBox(this);
    combo_prompt->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    chk_word_wrap = new QCheckBox(QStringLiteral("자동 줄바꿈"), this);
    chk_word_wrap->setChecked(config_manager.boolean("word_wrap"));
    btn_save = new QPushButton(QStringLiteral("변경 사항 저장"), this);
    btn_save_final = new QPushButton(QStringLiteral("최종본 저장"), this);
    btn_save_text = new QPushButton(QStringLiteral("텍스트로 저장"), this);
    top->addWidget(btn_open);
    top->addWidget(lbl_option);
    top->addWidget(combo_option);
    top->addWidget(btn_run);
    top->addStretch();
    top->addWidget(lbl_prompt);
    top->addWidget(combo_prompt);
    top->addWidget(chk_word_wrap);
    top->addWidget(btn_save);
    top->addWidget(btn_save_final);
    top->addWidget(btn_save_text);
    layout->addLayout(top);

    splitter = new QSplitter(Qt::Horizontal, this);
    text_preview = new CodeEditor(splitter);
    // Consolas where it exists, otherwise the platform's monospace font.
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    text_preview->setFont(font);
    text_preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    // With this policy a right click emits customContextMenuRequested instead of opening the
    // standard menu; show_context_menu answers with the standard menu plus one entry.
    text_preview->setContextMenuPolicy(Qt::CustomContextMenu);
    highlighter = new HtmlHighlighter(text_preview->document());
    splitter->addWidget(text_preview);

    auto* panel = new QWidget(splitter);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    word_table = new WordTable(panel);
    btn_export_jsonl = new QPushButton(QStringLiteral("데이터 JSONL 저장"), panel);
    panel_layout->addWidget(word_table);
    panel_layout->addWidget(btn_export_jsonl);
    splitter->addWidget(panel);
    // The table panel at least wide enough for its columns' starting widths;
    // when the window gives the splitter another width, the editor takes the
    // difference.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // QSplitter treats the sizes as proportions when its real width differs from their sum. A
    // preferred width of 260 gives the panel 300, one of 380 gives it 380.
    splitter->setSizes({700, std::max(300, word_table->preferred_width())});
    layout->addWidget(splitter, 1);

    auto* find_bar = new QHBoxLayout;
    input_find = new QLineEdit(this);
    input_find->setPlaceholderText(QStringLiteral("찾을 내용"));
    input_replace = new QLineEdit(this);
    input_replace->setPlaceholderText(QStringLiteral("바꿀 내용"));
    btn_find_next = new QPushButton(QStringLiteral("다음 찾기"), this);
    btn_replace = new QPushButton(QStringLiteral("바꾸기"), this);
    btn_replace_all = new QPushButton(QStringLiteral("모두 바꾸기"), this);
    find_bar->addWidget(input_find);
    find_bar->addWidget(input_replace);
    find_bar->addWidget(btn_find_next);
    find_bar->addWidget(btn_replace);
    find_bar->addWidget(btn_replace_all);
    layout->addLayout(find_bar);

    update_timer = new QTimer(this);
    // Starting a single-shot timer that is already running restarts it, so a burst of changes ends
    // in one timeout.
    update_timer->setSingleShot(true);

    connect(btn_open, &QPushButton::clicked, this, &XhtmlTab::open_xhtml);
    connect(btn_run, &QPushButton::clicked, this, &XhtmlTab::run_action);
    connect(combo_option, &QComboBox::currentTextChanged, this, &XhtmlTab::toggle_prompt_combo);
    connect(chk_word_wrap, &QCheckBox::stateChanged, this, &XhtmlTab::toggle_word_wrap);
    connect(combo_prompt, &QComboBox::currentTextChanged, this, &XhtmlTab::save_selected_prompt);
    connect(btn_save, &QPushButton::clicked, this, &XhtmlTab::save_changes);
    connect(btn_save_final, &QPushButton::clicked, this, &XhtmlTab::save_final);
    connect(btn_save_text, &QPushButton::clicked, this, &XhtmlTab::save_final_text);
    connect(btn_find_next, &QPushButton::clicked, this, &XhtmlTab::find_next);
    connect(btn_replace, &QPushButton::clicked, this, &XhtmlTab::replace_text);
    connect(btn_replace_all, &QPushButton::clicked, this, &XhtmlTab::replace_all_text);
    connect(btn_export_jsonl, &QPushButton::clicked, this, &XhtmlTab::export_jsonl);
    connect(word_table, &QTableWidget::cellClicked, this, &XhtmlTab::on_table_cell_clicked);
    connect(text_preview, &QPlainTextEdit::cursorPositionChanged, this,
            &XhtmlTab::on_cursor_position_changed);
    connect(update_timer, &QTimer::timeout, this, &XhtmlTab::update_word_table);
    connect(text_preview, &QPlainTextEdit::textChanged, this,
            [this] { update_timer->start(kTypingDebounceMs); });
    connect(word_table, &WordTable::restore_clicked, this, &XhtmlTab::restore_item);
    connect(text_preview, &QWidget::customContextMenuRequested, this,
            &XhtmlTab::show_context_menu);
    editor_text = new EditorText(text_preview, highlighter, this);
    // Calls show_file directly, not load_xhtml: the result can arrive while the worker thread is
    // still ending, and load_xhtml would refuse it as a run in progress. On false the read error
    // has already been shown.
    llm_run = new LlmCleanRun(config_manager, this, [this](const QString& path) {
        const std::optional<QString> text = read_file_or_report(path);
        if (!text) return false;
        show_file(path, *text);
        return true;
    });
    connect(llm_run, &LlmCleanRun::running_changed, this,
            [this](bool running) { set_controls_enabled(!running); });
    // The host pointer may be null, in which case the message is dropped.
    connect(llm_run, &LlmCleanRun::stopped, this, [this](const QString& message) {
        if (main_window) main_window->show_status_now(message);
    });
    // Besides edits and saves this covers undo: going back to the saved state clears the modified
    // flag, and the asterisk in the header disappears with it.
    connect(text_preview->document(), &QTextDocument::modificationChanged, this,
            &XhtmlTab::update_header);

    // The prompt list is filled before the option decides whether it is visible. toggle_word_wrap
    // also saves the settings, so building the tab writes them once with the value just read.
    update_prompt_combo();
    toggle_prompt_combo(combo_option->currentText());
    toggle_word_wrap(chk_word_wrap->checkState());
    update_header();
}

// ---------------------------------------------------------------------------
// Settings-backed controls.

void XhtmlTab::update_prompt_combo()
{
    // Clearing and refilling the combo changes its current text, and save_selected_prompt would
    // store that. With prompts A and B and B stored, adding the items selects A; unblocked, A
    // would overwrite B before the lookup below reads it.
    const QSignalBlocker blocker(combo_prompt);
    combo_prompt->clear();
    combo_prompt->addItems(config_manager.prompt_names());
    const int index = combo_prompt->findText(config_manager.text("selected_preprocess_prompt"));
    // When the stored name is no longer in the list, the combo stays on its first entry and the
    // setting keeps the old name until the user picks another.
    if (index >= 0) combo_prompt->setCurrentIndex(index);
}

void XhtmlTab::save_selected_prompt(const QString& text)
{
    // An emptied combo reports an empty text; storing it would lose the user's choice.
    if (text.isEmpty()) return;
    config_manager.set_value("selected_preprocess_prompt", text.toStdString());
    save_settings_or_report();
}

void XhtmlTab::toggle_prompt_combo(const QString& text)
{
    // Matched on the text, so the change is the same whether the user picks the option or
    // load_xhtml and run_tag_merge set it by index.
    const bool llm = text.contains(QLatin1String("LLM"));
    lbl_prompt->setVisible(llm);
    combo_prompt->setVisible(llm);
}

void XhtmlTab::toggle_word_wrap(int state)
{
    const bool wrap = state == Qt::Checked;
    text_preview->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    config_manager.set_value("word_wrap", wrap);
    save_settings_or_report();
}

// A failed write is reported and goes no further, so the calling slot ends normally and the
// control keeps the state the user gave it.
void XhtmlTab::save_settings_or_report()
{
    try {
        config_manager.save_settings();
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("설정을 저장하지 못했습니다:\n") +
                                   xp::error_message(e));
    }
}

// Builds a new menu on each call, and the caller has to delete it.
QMenu* XhtmlTab::build_context_menu()
{
    QMenu* menu = text_preview->createStandardContextMenu();
    menu->addSeparator();
    QAction* prettify = menu->addAction(QStringLiteral("Prettify (코드 자동 정렬)"));
    connect(prettify, &QAction::triggered, this, &XhtmlTab::prettify_code);
    return menu;
}

void XhtmlTab::show_context_menu(const QPoint& pos)
{
    QMenu* menu = build_context_menu();
    // exec returns once the menu has closed, and a chosen entry's slot has run by then, so the
    // menu can be deleted right after.
    menu->exec(text_preview->mapToGlobal(pos));
    delete menu;
}

// ---------------------------------------------------------------------------
// Files.

QString XhtmlTab::output_path(const QString& path, const QString& stem)
{
    // The replacement works in place and is case-sensitive; comparing with the original path tells
    // whether it matched. "book.xhtml" with "_merged" gives "book_merged.xhtml", and a later LLM
    // run on that file gives "book_merged_llm_clean.xhtml".
    QString out = path;
    out.replace(QLatin1String(".xhtml"), stem + QLatin1String(".xhtml"));
    if (out != path) return out;
    // No ".xhtml" anywhere (report.html, REPORT.XHTML): put the stem before
    // the file name's extension instead.
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is not taken as the start of an extension. "report.html" becomes
    // "report_merged.html", "notes" becomes "notes_merged", and ".html" becomes ".html_merged".
    const QString new_name = dot > 0 ? name.left(dot) + stem + name.mid(dot) : name + stem;
    // Cuts the name off by its length, which keeps the folder part and its separators exactly as
    // they were written.
    return path.left(path.size() - name.size()) + new_name;
}

// An empty result means the error has already been shown, so callers just return.
std::optional<QString> XhtmlTab::read_file_or_report(const QString& path)
{
    try {
        return EditorText::read_document(path);
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("오류"),
                               QStringLiteral("파일을 불러오지 못했습니다:\n") +
                                   xp::error_message(e));
        return std::nullopt;
    }
}

void XhtmlTab::open_xhtml()
{
    const QString path = xp::dialogs().open_file(this, QStringLiteral("XHTML 열기"),
                                                 xp::dialog_start_folder(xhtml_path.value_or(QString())),
                                                 QStringLiteral("XHTML Files (*.xhtml *.html)"));
    xp::remember_dialog_path(path);
    if (!path.isEmpty()) load_xhtml(path);
}

// A running judgement, an unreadable file or a cancelled save question ends the call before
// show_file, and the editor keeps its text. A document whose markers all have a verdict fits
// neither option test below and leaves the chosen option as it is.
void XhtmlTab::load_xhtml(const QString& path)
{
    // The run ends by loading its result; another file now would be replaced
    // under the user's eyes.
    if (judgement_running()) {
        xp::dialogs().warning(this, QStringLiteral("경고"),
                              QStringLiteral("LLM 정리가 아직 진행 중입니다. 끝난 뒤에 다시 열어 주세요."));
        return;
    }
    // An unreadable file is reported before anything is asked.
    const std::optional<QString> text = read_file_or_report(path);
    if (!text || !maybe_save()) return;
    show_file(path, *text);
    // A document without any marker (a fresh extraction) has nothing for the
    // LLM to judge yet: the tag merge comes first. One with open questions
    // (a merged file) is for the judgement: merging it again would only
    // write a copy.
    if (xp::find_review_markers(*text).empty()) combo_option->setCurrentIndex(0);
    else if (!xp::find_judgement_markers(*text).empty()) combo_option->setCurrentIndex(1);
}

// Replaces the editor's text without asking, so unsaved edits must be settled by the caller.
void XhtmlTab::show_file(const QString& path, const QString& text)
{
    xhtml_path = path;
    editor_text->set_text(text);
    // From here an unmodified editor means "same text as the file". run_llm relies on this to skip
    // reading the file again.
    text_preview->document()->setModified(false);
    // Needed besides the modificationChanged connection: that signal stays silent when the flag
    // does not change, but the file name may have.
    update_header();
    update_word_table();
}

bool XhtmlTab::is_modified() const
{
    return text_preview->document()->isModified();
}

// True means the caller may go on: nothing was modified, the save succeeded, or the user discarded
// the edits. Cancelling and a failed save both give false. Discarding leaves the edits in the
// editor and the modified flag set, a case run_llm has to handle.
bool XhtmlTab::maybe_save()
{
    if (!is_modified()) return true;
    switch (xp::dialogs().ask_save(this, QStringLiteral("저장 확인"),
                                   QStringLiteral("변경 사항을 저장하시겠습니까?"))) {
    case xp::Dialogs::SaveAnswer::Save: return save_document(false);
    case xp::Dialogs::SaveAnswer::Discard: return true;
    case xp::Dialogs::SaveAnswer::Cancel: break;
    }
    return false;
}

void XhtmlTab::update_header()
{
    QString name = xhtml_path ? QFileInfo(*xhtml_path).fileName() : QStringLiteral("(파일 없음)");
    if (is_modified()) name += QLatin1Char('*');
    lbl_file->setText(QStringLiteral("파일: ") + name);
    lbl_file->setToolTip(QDir::toNativeSeparators(xhtml_path.value_or(QString())));
}

// Path and modified flag change only after the write succeeded, so a failed or cancelled save
// leaves the edits marked as unsaved. maybe_save passes false for announce, since its caller
// continues with another action.
bool XhtmlTab::save_document(bool announce)
{
    QString target = xhtml_path.value_or(QString());
    if (target.isEmpty()) {
        // Text typed without an open file: it needs a file of its own.
        target = xp::dialogs().save_file(this, QStringLiteral("XHTML 저장"), xp::dialog_start_folder(),
                                         QStringLiteral("XHTML Files (*.xhtml *.html)"));
        xp::remember_dialog_path(target);
        if (target.isEmpty()) return false;
    }
    try {
        xp::write_text_file(target, editor_text->plain_text());
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("오류가 발생했습니다:\n") + xp::error_message(e));
        return false;
    }
    // For text typed without a file, the chosen file becomes the tab's current file from here on.
    xhtml_path = target;
    text_preview->document()->setModified(false);
    update_header();
    if (announce)
        xp::dialogs().information(this, QStringLiteral("저장 완료"),
                                  QStringLiteral("변경 사항이 저장되었습니다:\n") + QDir::toNativeSeparators(target));
    return true;
}

void XhtmlTab::save_changes()
{
    // Stricter than save_document, which would ask for a file name: this button saves only to a
    // file that is already open.
    if (!xhtml_path) {
        xp::dialogs().warning(this, QStringLiteral("경고"),
                              QStringLiteral("저장할 대상이 없습니다. 파일을 먼저 불러오세요."));
        return;
    }
    save_document(true);
}

void XhtmlTab::save_final()
{
    save_final_document(false);
}

void XhtmlTab::save_final_text()
{
    save_final_document(true);
}

void XhtmlTab::save_final_document(bool as_text)
{
    // Taken from the editor, so unsaved edits are part of the final document. Typed text without a
    // file is accepted as long as it is not blank; the path passed on is then empty.
    const QString text = editor_text->plain_text();
    if (!xhtml_path && xp::is_blank(text)) {
        xp::dialogs().warning(this, QStringLiteral("경고"),
                              QStringLiteral("저장할 대상이 없습니다. 파일을 먼저 불러오세요."));
        return;
    }
    FinalDocumentSave::run(this, text, xhtml_path.value_or(QString()), as_text);
}

// ---------------------------------------------------------------------------
// The two cleaning actions.

bool XhtmlTab::judgement_running() const
{
    return llm_run->running();
}

void XhtmlTab::run_action()
{
    // The checks run from cheap to disruptive: a file must be open, no run in progress and the
    // option known before the user is asked about unsaved edits.
    if (!xhtml_path) {
        xp::dialogs().warning(this, QStringLiteral("경고"),
                              QStringLiteral("XHTML 파일을 먼저 불러오세요."));
        return;
    }
    // A second action while a judgement run is still going would race it for
    // the tab's current file and its progress dialog.
    if (judgement_running()) {
        xp::dialogs().warning(this, QStringLiteral("경고"),
                              QStringLiteral("LLM 정리가 아직 진행 중입니다. 끝난 뒤에 다시 실행하세요."));
        return;
    }
    const QString option = combo_option->currentText();
    // An option text that contains neither key does nothing, not even the save question.
    const bool merge = option.contains(QStringLiteral("태그 정리"));
    if (!merge && !option.contains(QLatin1String("LLM"))) return;
    // Both actions read the file on disk, and the result replaces the editor.
    if (!maybe_save()) return;
    if (merge)
        run_tag_merge();
    else
        run_llm();
}

void XhtmlTab::run_tag_merge()
{
    if (!xhtml_path) return;
    const QString path = *xhtml_path;
    const std::optional<QString> text = read_file_or_report(path);
    if (!text) return;
    const QString out = output_path(path, QStringLiteral("_merged"));
    QString merged;
    try {
        // When the merge returns no text, the input is kept, and the "_merged" file is still
        // written with it. The editor switches to the new file only after the write, so an error
        // leaves the old document in place.
        merged = xp::merge_tag_lines(*text).value_or(*text);
        xp::write_text_file(out, merged);
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("오류"),
                               QStringLiteral("태그 정리 결과를 저장하지 못했습니다:\n") +
                                   xp::error_message(e));
        return;
    }
    show_file(out, merged);
    // The questions it made are the next step's work.
    if (!xp::find_judgement_markers(merged).empty()) combo_option->setCurrentIndex(1);
    // Shown last, when the editor, the table and the next option are already up to date behind the
    // message.
    xp::dialogs().information(this, QStringLiteral("완료"),
                              QStringLiteral("태그 병합 정리가 완료되었습니다."));
}

void XhtmlTab::run_llm()
{
    if (!xhtml_path) return;
    // The run reads the file on disk: without a question there it would
    // only copy the file and call that a success. An unmodified editor holds
    // that file's text, so the file is read here (on the GUI thread) only
    // when the user kept edits unsaved; the worker reads it for the run.
    std::optional<QString> unsaved_file;
    // After run_action's save question this is the case where the user discarded the edits: the
    // editor still shows them, but the worker will not see them.
    if (is_modified()) {
        unsaved_file = read_file_or_report(*xhtml_path);
        if (!unsaved_file) return;
    }
    const QString& text = unsaved_file ? *unsaved_file : editor_text->plain_text();
    // Judgement markers are the open questions; review markers also include those that already
    // have a verdict. The second search is needed only to choose the message.
    if (xp::find_judgement_markers(text).empty()) {
        // Only after-markers: every question was answered by an earlier run.
        const auto markers = xp::find_review_markers(text);
        // all_of is true for an empty list, so without the emptiness test a document with no
        // markers would be reported as fully judged.
        const bool judged = !markers.empty() && std::all_of(markers.begin(), markers.end(), [](const auto& m) {
            return m.kind == xp::MarkerKind::After;
        });
        xp::dialogs().information(
            this, QStringLiteral("안내"),
            judged ? QStringLiteral("이 문서에는 남은 띄어쓰기 질문이 없습니다. 모든 질문에 이미 판정이 있습니다.")
                   : QStringLiteral("이 문서에는 띄어쓰기 질문이 없습니다. 먼저 \"1. 태그 정리\"를 실행하세요."));
        return;
    }
    // A prompt lookup that yields no JSON object is replaced by an empty one, so the run receives
    // an object in either case.
    xp::Json record = config_manager.prompt(combo_prompt->currentText());
    if (!record.is_object()) record = xp::Json::object();
    // Returns as soon as the worker has started; the result comes back later through the loader
    // set in init_ui. The return value can be ignored, because when the user keeps an existing
    // output file nothing has started and the controls were not switched off.
    llm_run->start(*xhtml_path, output_path(*xhtml_path, QStringLiteral("_llm_clean")), record);
}

void XhtmlTab::set_controls_enabled(bool on)
{
    // Direct children are enough, since disabling a widget disables what it contains. The progress
    // dialog is a child of the tab as well, but it is a window and is skipped, so its cancel
    // button keeps working during the run.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow()) w->setEnabled(on);
}

bool XhtmlTab::job_running() const
{
    return judgement_running();
}

// Can block the GUI for up to the 100 ms that close() waits. A repeated call, such as the
// destructor's, finds no running worker and returns at once.
void XhtmlTab::close_tab()
{
    llm_run->close();
}

// ---------------------------------------------------------------------------
// Word table.

void XhtmlTab::update_word_table()
{
    // set_rows replaces the rows and clears the selection, which must not happen in the middle of
    // a guarded change.
    if (_navigating) return;
    word_table->set_rows(xp::word_rows(editor_text->plain_text()));
}

void XhtmlTab::on_table_cell_clicked(int row, int /*column*/)
{
    if (_navigating) return;
    // Searched again in the current text, because the table stores no positions and edits since
    // its last rebuild may have moved the markers.
    const auto markers = xp::find_review_markers(editor_text->plain_text());
    // The table may still show rows for markers that were just deleted: with 4 rows and 3 markers
    // left, a click on row 3 does nothing.
    if (row < 0 || size_t(row) >= markers.size()) return;
    const xp::ReviewMatch& m = markers[size_t(row)];
    // show_marker moves the text cursor; without the guard on_cursor_position_changed would answer
    // by selecting and scrolling in the table the user has just clicked.
    const NavigationGuard guard(_navigating);
    // Marker offsets serve directly as cursor positions, so the text from plain_text has to match
    // the document character for character.
    WordTable::show_marker(text_preview, int(m.start), int(m.end));
}

void XhtmlTab::on_cursor_position_changed()
{
    // While editor_text is replacing the text, cursor moves come from the replacement and not from
    // the user.
    if (_navigating || editor_text->replacing()) return;
    const qsizetype pos = text_preview->textCursor().position();
    const auto markers = xp::find_review_markers(editor_text->plain_text());
    int found = -1;
    for (size_t i = 0; i < markers.size(); ++i) {
        // Relies on the markers being in ascending order: once one starts after the cursor, no
        // later one can contain it.
        if (markers[i].start > pos) break;
        // Both ends count as inside. For a marker from 10 to 20, positions 10 and 20 select it and
        // 21 does not; if another begins at 20, the first one wins.
        if (pos <= markers[i].end) {
            found = int(i);
            break;
        }
    }
    const NavigationGuard guard(_navigating);
    // A marker typed a moment ago may have no row yet: with 5 markers in the text and 4 rows,
    // index 4 clears the selection until the table is rebuilt.
    if (found < 0 || found >= word_table->rowCount()) {
        word_table->clearSelection();
        return;
    }
    word_table->selectRow(found);
    if (QTableWidgetItem* item = word_table->item(found, WordTable::ColBefore))
        word_table->scrollToItem(item);
}

void XhtmlTab::restore_item(int row)
{
    if (_navigating) return;
    const auto markers = xp::find_review_markers(editor_text->plain_text());
    if (row < 0 || size_t(row) >= markers.size()) return;
    const xp::ReviewMatch& m = markers[size_t(row)];
    // Checked again although the table disables the button for other rows, because the row may be
    // older than the text.
    if (m.kind != xp::MarkerKind::After) return;
    const QString restored = xp::restore_marker(m.prev, m.next, m.before);
    {
        const NavigationGuard guard(_navigating);
        // A cursor of its own leaves the user's selection out of the edit. Inserting over the
        // selected marker replaces it, and the edit block makes this one undo step.
        QTextCursor cursor(text_preview->document());
        cursor.setPosition(int(m.start));
        cursor.setPosition(int(m.end), QTextCursor::KeepAnchor);
        cursor.beginEditBlock();
        cursor.insertText(restored);
        cursor.endEditBlock();
    }
    update_timer->start(kOwnChangeDebounceMs);
}

void XhtmlTab::export_jsonl()
{
    QString proposal = WordTable::jsonl_proposal(xhtml_path.value_or(QString()));
    if (proposal.isEmpty()) proposal = xp::dialog_start_folder();
    const QString chosen = xp::dialogs().save_file(this, QStringLiteral("JSONL 저장"), proposal,
                                                   QStringLiteral("JSONL Files (*.jsonl)"));
    // An empty name means the dialog was cancelled.
    if (chosen.isEmpty()) return;
    xp::remember_dialog_path(chosen);
    // The dialog asked about the name as typed; a file under the completed
    // name is not replaced unasked.
    const QString path = WordTable::with_jsonl_suffix(chosen);
    if (path != chosen && QFileInfo::exists(path) &&
        !xp::dialogs().question(this, QStringLiteral("JSONL 저장"),
                                QStringLiteral("이미 있는 파일입니다. 바꾸시겠습니까?\n") + QDir::toNativeSeparators(path)))
        return;
    // Edits still waiting for the debounce belong in the export.
    if (update_timer->isActive()) {
        // Stopped first, since the rebuild on the next line does the work the timer was waiting to
        // do.
        update_timer->stop();
        update_word_table();
    }
    const auto cell = [this](int row, int column) {
        const QTableWidgetItem* item = word_table->item(row, column);
        return item ? item->text() : QString();
    };
    QByteArray bytes;
    int lines = 0;
    int open = 0;   // questions without a verdict: not exported
    for (int row = 0; row < word_table->rowCount(); ++row) {
        const QString after = cell(row, WordTable::ColAfter);
        // An empty "After" cell marks a question without a verdict. With 5 rows of which 2 are
        // like this, lines ends at 3 and open at 2, and the note after saving is built from both.
        if (after.isEmpty()) {
            ++open;
            continue;
        }
        ++lines;
        // The cell's text is a display label; the export takes the marker's own value from
        // SourceRole.
        const QTableWidgetItem* source = word_table->item(row, WordTable::ColSource);
        bytes += xp::jsonl_line(cell(row, WordTable::ColBefore), after, cell(row, WordTable::ColResult),
                                source ? source->data(WordTable::SourceRole).toString() : QString());
    }
    try {
        // The lines are collected as UTF-8 bytes and turned back into text for the writer. The
        // file is written even when no row had a verdict.
        xp::write_text_file(path, QString::fromUtf8(bytes));
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("오류가 발생했습니다:\n") + xp::error_message(e));
        return;
    }
    // Say what the file lacks: an empty file, or the open questions (a
    // "문서·사전만" run leaves some) that are not in it.
    const QString note = xp::jsonl_left_out_note(lines, open);
    xp::dialogs().information(this, QStringLiteral("저장 완료"),
                              QStringLiteral("데이터가 저장되었습니다:\n") + QDir::toNativeSeparators(path) +
                                  (note.isEmpty() ? QString() : QStringLiteral("\n\n") + note));
}

// ---------------------------------------------------------------------------
// Find, replace, prettify.

void XhtmlTab::find_next()
{
    const QString text = input_find->text();
    if (text.isEmpty()) return;
    if (!FindReplace::find_next(text_preview, text))
        xp::dialogs().information(this, QStringLiteral("결과"),
                                  QStringLiteral("일치하는 내용이 없습니다."));
}

void XhtmlTab::find_previous()
{
    const QString text = input_find->text();
    if (text.isEmpty()) return;
    if (!FindReplace::find_previous(text_preview, text))
        xp::dialogs().information(this, QStringLiteral("결과"),
                                  QStringLiteral("일치하는 내용이 없습니다."));
}

void XhtmlTab::replace_text()
{
    FindReplace::replace_selection(text_preview, input_find->text(), input_replace->text());
    // Moves on to the next match, so repeated clicks walk through the document. After the last
    // replacement this shows the "no match" message.
    find_next();
}

void XhtmlTab::replace_all_text()
{
    const QString text = input_find->text();
    if (text.isEmpty()) return;
    const int count = FindReplace::replace_all(text_preview, text, input_replace->text());
    // Rebuilt at once, so the table already fits the new text when the count is shown, without
    // waiting for the debounce.
    update_word_table();
    xp::dialogs().information(this, QStringLiteral("완료"),
                              QStringLiteral("총 %1개의 항목이 바뀌었습니다.").arg(count));
}

void XhtmlTab::prettify_code()
{
    const QString text = editor_text->plain_text();
    if (xp::is_blank(text)) return;
    QString formatted;
    try {
        // Formatted into a separate string first: if this throws, the editor still holds the old
        // text.
        formatted = xp::prettify(text);
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("정렬 실패"),
                               QStringLiteral("코드 정리 중 오류가 발생했습니다:\n") +
                                   xp::error_message(e));
        return;
    }
    {
        // One edit of the document, so one undo brings the old text back.
        const NavigationGuard guard(_navigating);
        // Replacing the whole text moves the cursor and shifts the markers; the guard keeps the
        // cursor slot from selecting rows of the outdated table. The file itself is not written.
        editor_text->replace_as_one_edit(formatted);
    }
    update_timer->start(kOwnChangeDebounceMs);
}
