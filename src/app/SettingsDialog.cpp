/*
 * Edits the endpoint settings and the prompt library, with two separate ways of saving. Endpoint
 * fields stay in the widgets until store_endpoint copies them to the config manager on closing,
 * while prompts are written from their own page. load_prep puts a prompt into the editors and
 * records in shown_ what they then hold; prompt_edited compares against that record, and it
 * decides whether switching or closing must ask first. Closing runs through reject or closeEvent,
 * with closing_done_ keeping the questions from coming twice. The API key may arrive late from the
 * credential store, so it is tracked apart from the other fields.
 */
#include "app/SettingsDialog.h"

#include "gui/DetachedWorkers.h"
#include "gui/Dialogs.h"
#include "app/MainWindow.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/UnicodeSpace.h"
#include "spacing/JudgeModeSetting.h"
#include "spacing/LlmClient.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

using xp::Json;

namespace {
// A missing, null or non-string value reads as empty text, so a damaged setting shows as an empty
// field instead of throwing.
QString json_text(const Json& v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
} // namespace

// The widgets and their connections must exist before load_from_config, which counts on the
// connected combo_prep signal to show the first prompt. main_window may be null; store_endpoint
// checks it.
SettingsDialog::SettingsDialog(xp::ConfigManager& config_manager, MainWindow* main_window,
                               QWidget* parent)
    : QDialog(parent), config_manager(config_manager), main_window(main_window)
{
    setWindowTitle(QStringLiteral("환경 설정"));
    resize(650, 500);
    init_ui();
    load_from_config();
}

SettingsDialog::~SettingsDialog()
{
    // A connection test may outlive the dialog (its time-out is 120 s). A
    // QThread destroyed while running aborts the program, so running tests are
    // handed over to delete themselves when they end; their lines go nowhere.
    for (auto* t : findChildren<xp::TestGenerationThread*>(Qt::FindDirectChildrenOnly)) {
        // A test that has ended stays a child and is deleted with the dialog in the ordinary way.
        if (!t->isRunning()) continue;
        t->disconnect(this);
        xp::detach_worker(t);
    }
}

void SettingsDialog::init_ui()
{
    auto* layout = new QVBoxLayout(this);
    tab_widget = new QTabWidget(this);
    layout->addWidget(tab_widget);

    // Tab 1: the endpoint.
    auto* api_page = new QWidget;
    auto* api_layout = new QVBoxLayout(api_page);
    auto* form = new QFormLayout;
    input_url = new QLineEdit;
    input_url->setPlaceholderText(QStringLiteral(
        "예: http://localhost:11434/api/generate 또는 https://api.openai.com/v1/chat/completions"));
    input_key = new QLineEdit;
    input_key->setEchoMode(QLineEdit::Password);
    combo_model = new QComboBox;
    combo_model->setEditable(true);
    btn_fetch = new QPushButton(QStringLiteral("불러오기"));
    auto* model_row = new QHBoxLayout;
    model_row->addWidget(combo_model, 1);
    model_row->addWidget(btn_fetch);
    form->addRow(QStringLiteral("API URL:"), input_url);
    form->addRow(QStringLiteral("API Key:"), input_key);
    form->addRow(QStringLiteral("모델명:"), model_row);
    chk_structured = new QCheckBox(xp::kStructuredOutputLabel);
    chk_structured->setToolTip(QStringLiteral(
        "판정 요청마다 답의 형식(JSON 스키마)을 함께 보내, 서버가 id와 판정(spaced, nospaced, ambiguous)의 "
        "목록으로만 답하게 합니다. 모델이 설명이나 생각을 덧붙여 답을 읽지 못하는 일을 막습니다.\n"
        "오래된 서버는 이 요청을 거절할 수 있습니다. 그러면 이번 실행 동안 형식 지정 없이 다시 요청합니다."));
    form->addRow(QString(), chk_structured);
    combo_judge_mode = new QComboBox;
    const struct {
        xp::JudgeMode mode;
        const char* tip;
    } modes[] = {
        {xp::JudgeMode::Llm, "띄어쓰기 질문을 모두 LLM에 묻습니다."},
        {xp::JudgeMode::Hybrid,
         "같은 문서의 다른 곳에 쓰인 모양, 한국어 사전(hunspell-ko), 문법·문장부호 규칙으로 먼저 판정하고, "
         "그것으로 정할 수 없는 질문만 LLM에 묻습니다.\n낱말 표의 \"근거\" 열에 판정이 어디서 왔는지 나옵니다."},
        {xp::JudgeMode::Local,
         "LLM 서버에 요청을 보내지 않고 문서·사전·규칙으로만 판정합니다.\n"
         "정할 수 없는 질문은 판정 없이 남아 사람이 검토합니다(실패가 아닙니다)."},
    };
    for (const auto& m : modes) {
        // The mode's name travels as item data: load_from_config finds the row by it and
        // store_endpoint writes it, so neither depends on the visible label.
        combo_judge_mode->addItem(xp::judge_mode_label(m.mode), xp::judge_mode_name(m.mode));
        combo_judge_mode->setItemData(combo_judge_mode->count() - 1, QString::fromUtf8(m.tip), Qt::ToolTipRole);
    }
    // The closed box explains the mode it shows.
    connect(combo_judge_mode, &QComboBox::currentIndexChanged, this, [this](int i) {
        combo_judge_mode->setToolTip(combo_judge_mode->itemData(i, Qt::ToolTipRole).toString());
    });
    // The first addItem already made row 0 current, before the connection above existed, so its
    // tooltip has to be set by hand.
    combo_judge_mode->setToolTip(combo_judge_mode->itemData(0, Qt::ToolTipRole).toString());
    form->addRow(QStringLiteral("판정 방식:"), combo_judge_mode);
    api_layout->addLayout(form);
    lbl_key_note = new QLabel(QStringLiteral(
        "자격 증명 저장소를 사용할 수 없어 API 키는 이번 실행 동안만 보관됩니다."));
    lbl_key_note->setStyleSheet(QStringLiteral("color: #b36b00;"));
    lbl_key_note->setWordWrap(true);
    lbl_key_note->setVisible(false);
    api_layout->addWidget(lbl_key_note);
    btn_test = new QPushButton(QStringLiteral("API 연동 확인"));
    api_layout->addWidget(btn_test);
    txt_log = new QTextEdit;
    txt_log->setReadOnly(true);
    txt_log->setFixedHeight(120);
    txt_log->setStyleSheet(
        QStringLiteral("background-color: #222; color: #00ff00; font-family: Consolas;"));
    api_layout->addWidget(txt_log);
    tab_widget->addTab(api_page, QStringLiteral("API 설정"));

    // Tab 2: the prompt library.
    auto* prep_page = new QWidget;
    auto* prep_layout = new QVBoxLayout(prep_page);
    combo_prep = new QComboBox;
    prep_layout->addWidget(combo_prep);
    auto* spin_row = new QHBoxLayout;
    spin_temp = new QDoubleSpinBox;
    spin_temp->setRange(0.0, 2.0);
    spin_temp->setPrefix(QStringLiteral("Temp: "));
    spin_topp = new QDoubleSpinBox;
    spin_topp->setRange(0.0, 1.0);
    spin_topp->setPrefix(QStringLiteral("Top_P: "));
    spin_topk = new QSpinBox;
    // Stored values outside a spin box's range are pulled to its nearest end when shown. load_prep
    // allows for this by reading the values back.
    spin_topk->setRange(1, 200);
    spin_topk->setPrefix(QStringLiteral("Top_K: "));
    spin_row->addWidget(spin_temp);
    spin_row->addWidget(spin_topp);
    spin_row->addWidget(spin_topk);
    prep_layout->addLayout(spin_row);
    txt_prep_content = new QPlainTextEdit;
    prep_layout->addWidget(txt_prep_content);
    auto* button_row = new QHBoxLayout;
    btn_add = new QPushButton(QStringLiteral("새로 추가"));
    btn_save = new QPushButton(QStringLiteral("저장"));
    btn_del = new QPushButton(QStringLiteral("삭제"));
    button_row->addWidget(btn_add);
    button_row->addWidget(btn_save);
    button_row->addWidget(btn_del);
    prep_layout->addLayout(button_row);
    tab_widget->addTab(prep_page, QStringLiteral("프롬프트 관리"));

    connect(btn_fetch, &QPushButton::clicked, this, &SettingsDialog::fetch_models);
    connect(btn_test, &QPushButton::clicked, this, &SettingsDialog::test_connection);
    connect(combo_prep, &QComboBox::currentTextChanged, this, &SettingsDialog::load_prep);
    connect(btn_save, &QPushButton::clicked, this, &SettingsDialog::save_prep);
    connect(btn_add, &QPushButton::clicked, this, &SettingsDialog::add_prep);
    connect(btn_del, &QPushButton::clicked, this, &SettingsDialog::del_prep);
}

void SettingsDialog::load_from_config()
{
    input_url->setText(json_text(config_manager.value("api_url")));
    combo_model->setEditText(json_text(config_manager.value("model_name")));
    // Remembers whether the setting was stored at all, apart from its effective value, so that
    // store_endpoint can leave an absent key absent while the box is untouched.
    structured_stored_ = !config_manager.value(xp::kStructuredOutputKey).is_null();
    structured_loaded_ = xp::llm_structured_output(config_manager);
    chk_structured->setChecked(structured_loaded_);
    judge_mode_stored_ = !config_manager.value(xp::kJudgeModeKey).is_null();
    // The row loaded here is the baseline for endpoint_changed and store_endpoint; a different
    // current row means the user chose another mode.
    judge_mode_loaded_ = combo_judge_mode->findData(xp::judge_mode_name(xp::judge_mode(config_manager)));
    combo_judge_mode->setCurrentIndex(judge_mode_loaded_);
    show_key();
    // Filling the list makes the first prompt current, which shows it.
    combo_prep->addItems(config_manager.prompt_names());
}

void SettingsDialog::show_key()
{
    // The store may prompt or be slow: the dialog stays usable meanwhile.
    if (!config_manager.key_loaded())
        input_key->setPlaceholderText(QStringLiteral("자격 증명 저장소에서 불러오는 중..."));
    // The callback may run after the dialog has been closed and destroyed, so it holds a guarded
    // pointer and checks it before touching a widget.
    QPointer<SettingsDialog> self(this);
    config_manager.ensure_key([self] {
        if (!self) return;
        self->input_key->setPlaceholderText(QString());
        // A key typed meanwhile stays.
        if (!self->input_key->isModified() && self->input_key->text().isEmpty())
            self->input_key->setText(json_text(self->config_manager.value("api_key")));
        // Set even if a typed key was kept or the store had none. From now on an empty field is a
        // real answer, so clearing it and saving stores an empty key.
        self->key_shown_ = true;
        self->show_key_note();
    });
    // Shows the state known now, without waiting for the callback, which refreshes the note when
    // the key has been dealt with.
    show_key_note();
}

// Also called by the main window's listener when the store turns out to be unusable while the
// dialog is open.
void SettingsDialog::show_key_note()
{
    lbl_key_note->setVisible(!config_manager.key_is_remembered());
}

// False while no prompt is shown, as during the first load, and false for a prompt no longer in
// the config, since there is nothing to save it to. The spin box values can be compared exactly
// because shown_ holds what the same boxes returned.
bool SettingsDialog::prompt_edited() const
{
    if (shown_.name.isEmpty() || !config_manager.has_prompt(shown_.name)) return false;
    return txt_prep_content->toPlainText() != shown_.content ||
           spin_temp->value() != shown_.temperature || spin_topp->value() != shown_.top_p ||
           spin_topk->value() != shown_.top_k;
}

// True means the caller may go on: nothing was edited, the edit was saved, or the user gave it up.
// Cancel and a failed save both return false, so the edited text is not replaced or closed away.
bool SettingsDialog::maybe_save_prompt()
{
    if (!prompt_edited()) return true;
    switch (xp::dialogs().ask_save(
        this, QStringLiteral("프롬프트 저장"),
        QStringLiteral("'%1' 프롬프트의 변경 사항을 저장하시겠습니까?").arg(shown_.name))) {
    case xp::Dialogs::SaveAnswer::Save: return save_shown_prompt();
    case xp::Dialogs::SaveAnswer::Discard: return true;
    case xp::Dialogs::SaveAnswer::Cancel: break;
    }
    return false;
}

// save_prompt renews shown_ only after a successful write. If the write fails, the editors still
// differ from shown_, and that difference is the failure result here.
bool SettingsDialog::save_shown_prompt()
{
    save_prompt(shown_.name);
    return !prompt_edited();
}

// Runs after the combo box has already moved on. When the user goes from A to B with A edited, the
// box says B but shown_.name is still A, so the question and the save concern A. The record of B
// is read only after that.
void SettingsDialog::load_prep(const QString& name)
{
    if (!config_manager.has_prompt(name)) return;
    if (name != shown_.name && !maybe_save_prompt()) {
        // Cancelled: the edited prompt stays shown.
        const QSignalBlocker blocker(combo_prep);
        combo_prep->setCurrentText(shown_.name);
        return;
    }
    const Json record = config_manager.prompt(name);
    QString content;
    if (record.is_object() && record.contains("content")) content = json_text(record["content"]);
    txt_prep_content->setPlainText(content);
    spin_temp->setValue(xp::prompt_temperature(record));
    spin_topp->setValue(xp::prompt_top_p(record));
    // The clamp comes before the narrowing to int: 4294967297 would typically wrap to 1, but it
    // becomes 1000 here and the box then shows its maximum, 200.
    spin_topk->setValue(int(std::clamp<long long>(xp::prompt_top_k(record), -1, 1000)));
    // Records what the widgets hold, not what the record said. A stored top_k of 500 shows as 200,
    // and text with CRLF line ends reads back with LF; compared with the raw record, both would
    // count as edits the user never made.
    shown_ = {name, txt_prep_content->toPlainText(), spin_temp->value(), spin_topp->value(),
              spin_topk->value()};
}

// Reports a failure in a box and returns false. The prompts in memory are not rolled back, so the
// change stays usable in this session.
bool SettingsDialog::write_prompts()
{
    try {
        config_manager.save_preprocess_prompts();
        return true;
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("프롬프트 파일을 저장하지 못했습니다:\n") +
                                   xp::error_message(e));
        return false;
    }
}

void SettingsDialog::save_prep()
{
    save_prompt(combo_prep->currentText());
}

// The config is changed before the file is written. After a failed write shown_ keeps its old
// values, so the prompt still counts as edited and closing or switching asks again.
void SettingsDialog::save_prompt(const QString& name)
{
    if (name.isEmpty()) return;
    Json record = Json::object();
    record["content"] = txt_prep_content->toPlainText().toStdString();
    record["temperature"] = spin_temp->value();
    record["top_p"] = spin_topp->value();
    record["top_k"] = spin_topk->value();
    config_manager.set_prompt(name, std::move(record));
    if (write_prompts() && name == shown_.name)
        shown_ = {name, txt_prep_content->toPlainText(), spin_temp->value(), spin_topp->value(),
                  spin_topk->value()};
}

void SettingsDialog::add_prep()
{
    const std::optional<QString> name = xp::dialogs().get_text(
        this, QStringLiteral("추가"), QStringLiteral("새 프롬프트 이름:"));
    // Cancelling the box and confirming an empty name both end here with nothing added.
    if (!name || name->isEmpty()) return;
    if (config_manager.has_prompt(*name)) {
        // Never replace a stored prompt with an empty one: show it instead.
        combo_prep->setCurrentText(*name);
        xp::dialogs().information(this, QStringLiteral("추가"),
                                  QStringLiteral("같은 이름의 프롬프트가 이미 있습니다: %1").arg(*name));
        return;
    }
    Json record = Json::object();
    record["content"] = "";
    record["temperature"] = 0.1;
    record["top_p"] = 0.9;
    record["top_k"] = 40;
    // Must come before the item is added: selecting the item runs load_prep, which ignores names
    // the config does not have.
    config_manager.set_prompt(*name, std::move(record));
    combo_prep->addItem(*name);
    // This can ask about unsaved edits to the prompt shown so far. On Cancel the old prompt stays
    // shown, while the new one remains in the list.
    combo_prep->setCurrentIndex(combo_prep->count() - 1);
}

void SettingsDialog::del_prep()
{
    const QString name = combo_prep->currentText();
    // The default prompt cannot be deleted, so it stays in the library whatever else is removed.
    if (name == xp::kDefaultPromptName || !config_manager.has_prompt(name)) return;
    if (!xp::dialogs().question(this, QStringLiteral("삭제 확인"),
                                QStringLiteral("'%1' 프롬프트를 삭제하시겠습니까?").arg(name)))
        return;
    config_manager.remove_prompt(name);
    shown_.name.clear();   // gone: nothing of it is left to save
    // Removing the current item makes a neighbour current, which runs load_prep for it. With
    // shown_.name empty, that load asks no save question about the deleted text.
    combo_prep->removeItem(combo_prep->currentIndex());
    write_prompts();
}

void SettingsDialog::fetch_models()
{
    try {
        // Uses the address and key as typed, so a new endpoint can be queried before it is saved.
        const std::optional<QStringList> names =
            xp::list_models(xp::strip(input_url->text()), input_key->text());
        if (!names) return;   // the endpoint answered, but not with 200
        combo_model->clear();
        // Filling the emptied box makes the first model current, so it replaces the name typed
        // before. endpoint_changed then sees a change unless that name equals the stored one.
        combo_model->addItems(*names);
        if (names->isEmpty()) combo_model->setEditText(QString());
        xp::dialogs().information(this, QStringLiteral("성공"),
                                  QStringLiteral("%1개 모델이 감지되었습니다.").arg(names->size()));
    } catch (const std::exception& e) {
        xp::dialogs().warning(this, QStringLiteral("실패"), xp::error_message(e));
    }
}

// Tests the values in the fields, saved or not. A second press starts another thread beside a
// running one, and test_thread then points to the newer; the destructor finds both because they
// are children of the dialog.
void SettingsDialog::test_connection()
{
    txt_log->clear();
    Json values = Json::object();
    values["api_url"] = input_url->text().toStdString();
    values["api_key"] = input_key->text().toStdString();
    values["model_name"] = combo_model->currentText().toStdString();
    auto* thread = new xp::TestGenerationThread(values, this);
    test_thread = thread;
    connect(thread, &xp::TestGenerationThread::log_signal, txt_log, &QTextEdit::append);
    thread->start();
}

// Decides whether the field says anything about the key. While the store is still loading, an
// untouched empty field means "not known yet", and saving it would overwrite the stored key with
// nothing. Text typed and erased again counts as entered, through isModified.
bool SettingsDialog::key_entered() const
{
    // A key the store has not delivered yet and nobody typed is left alone.
    return key_shown_ || input_key->isModified() || !input_key->text().isEmpty();
}

// The fields are stripped as store_endpoint strips them, so a space typed after the URL is no
// change.
bool SettingsDialog::endpoint_changed() const
{
    const bool key_changed =
        key_entered() && xp::strip(input_key->text()) != json_text(config_manager.value("api_key"));
    return xp::strip(input_url->text()) != json_text(config_manager.value("api_url")) ||
           xp::strip(combo_model->currentText()) != json_text(config_manager.value("model_name")) ||
           combo_judge_mode->currentIndex() != judge_mode_loaded_ || key_changed || structured_changed();
}

bool SettingsDialog::structured_changed() const
{
    return chk_structured->isChecked() != structured_loaded_;
}

// Reached by Escape and, through QDialog::closeEvent, by closing the window. Returning without
// QDialog::reject keeps the dialog open; that happens on Cancel and when the prompt could not be
// saved. A failed settings write does not hold it open.
void SettingsDialog::reject()
{
    if (!closing_done_ && (endpoint_changed() || prompt_edited())) {
        switch (xp::dialogs().ask_save(this, QStringLiteral("저장 확인"),
                                       QStringLiteral("변경 사항을 저장하시겠습니까?"))) {
        case xp::Dialogs::SaveAnswer::Save:
            // The user has answered: the prompt is saved without a second question.
            if (prompt_edited() && !save_shown_prompt()) return;
            store_endpoint();
            break;
        case xp::Dialogs::SaveAnswer::Discard: break;
        case xp::Dialogs::SaveAnswer::Cancel: return;
        }
    }
    // Set before the dialog closes, so a later pass through reject or closeEvent asks and stores
    // nothing more.
    closing_done_ = true;
    QDialog::reject();
}

// Unlike Escape, closing the window stores the endpoint fields without asking and puts a question
// only for an edited prompt. That question comes first, so that Cancel leaves the endpoint
// settings untouched too.
void SettingsDialog::closeEvent(QCloseEvent* event)
{
    if (!closing_done_) {
        if (!maybe_save_prompt()) {
            event->ignore();
            return;
        }
        store_endpoint();
        // Needed after Discard as well: the editors still differ from shown_, and reject would ask
        // about the same prompt again.
        closing_done_ = true;
    }
    QDialog::closeEvent(event);   // runs reject(), which then only closes
}

void SettingsDialog::store_endpoint()
{
    config_manager.set_value("api_url", xp::strip(input_url->text()).toStdString());
    if (key_entered())
        config_manager.set_value("api_key", xp::strip(input_key->text()).toStdString());
    config_manager.set_value("model_name", xp::strip(combo_model->currentText()).toStdString());
    // With no stored value and an untouched box nothing is written. A box switched and then
    // switched back counts as untouched, because the comparison is with the loaded state.
    if (structured_stored_ || structured_changed())
        config_manager.set_value(xp::kStructuredOutputKey, chk_structured->isChecked());
    // Written only once the user has chosen a mode, so a settings file that
    // never had the key keeps its layout.
    if (judge_mode_stored_ || combo_judge_mode->currentIndex() != judge_mode_loaded_)
        config_manager.set_value(xp::kJudgeModeKey, combo_judge_mode->currentData().toString().toStdString());
    try {
        config_manager.save_settings();
    } catch (const std::exception& e) {
        // The values stay in force for this session.
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("설정 파일을 저장하지 못했습니다:\n") +
                                   xp::error_message(e));
    }
    // Runs after a failed write too, because the prompt list in memory may have changed while the
    // dialog was open.
    if (main_window && main_window->xhtml_tab) main_window->xhtml_tab->update_prompt_combo();
}
