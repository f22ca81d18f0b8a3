// The settings dialog: filling, spin-box rounding, the prompt library buttons,
// the model list against a loopback server, the connection test and closing.

#include "LlmTestEnv.h"
#include "TestUtil.h"
#include "app/SettingsDialog.h"
#include "core/ConfigManager.h"
#include "gui/ScriptedDialogs.h"
#include "spacing/LlmClient.h"
#include "spacing/TestGenerationThread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include "WaitFor.h"
#include <gtest/gtest.h>

using xp::Json;
using xp::test::FakeLlmServer;

namespace {

// Shared fixture for the tests below. Each test gets its own environment, scripted answers and
// settings, so records or files left by one test are not seen by the next. Answers for message
// boxes and prompts are queued in dialogs before the action that asks for them, and what was asked
// is read back from there afterwards.
class SettingsDialogTest : public ::testing::Test {
protected:
    xp::test::LlmTestEnv env;
    xp::test::ScriptedDialogs dialogs;
    // Bound to the environment's own ConfigManager while the fixture is constructed, so env has to
    // be declared before it. A value set here before open() is what the dialog then shows.
    xp::ConfigManager& config = *env.config;

    // Returns a dialog that is already shown, because the visibility checks and the Escape key
    // presses need a visible window. The test owns it as a local variable, so it is destroyed
    // before config, which it refers to.
    std::unique_ptr<SettingsDialog> open()
    {
        auto d = std::make_unique<SettingsDialog>(config, nullptr, nullptr);
        d->show();
        return d;
    }
    // Several tests use the mere existence of this file as proof of a write: it is absent at the
    // start of a test and appears only when the prompt library is saved.
    QString prompts_file() const { return env.path(QStringLiteral("preprocess_prompt.json")); }
};

} // namespace

TEST_F(SettingsDialogTest, OpensWithTheStoredValuesAndTheDefaultPrompt)
{
    // The values go in before open(), since the dialog fills its fields from the settings when it
    // is built.
    config.set_value("api_url", "http://127.0.0.1:1/api/generate");
    config.set_value("api_key", "sk-secret");
    config.set_value("model_name", "gemma");
    auto d = open();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("환경 설정"));
    EXPECT_EQ(d->tab_widget->tabText(0), QStringLiteral("API 설정"));
    EXPECT_EQ(d->tab_widget->tabText(1), QStringLiteral("프롬프트 관리"));
    EXPECT_EQ(d->input_url->text(), QStringLiteral("http://127.0.0.1:1/api/generate"));
    EXPECT_EQ(d->input_key->text(), QStringLiteral("sk-secret"));
    EXPECT_EQ(d->input_key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d->combo_model->currentText(), QStringLiteral("gemma"));
    // The model name is shown as free text although the list has no items; the list stays empty
    // until the model list is fetched.
    EXPECT_EQ(d->combo_model->count(), 0);
    EXPECT_EQ(d->combo_prep->currentText(), xp::kDefaultPromptName);
    EXPECT_EQ(d->txt_prep_content->toPlainText(), xp::ConfigManager::default_prompt_content());
    // text() includes the prefix, so these three checks cover the label, the number of decimals
    // and the default value at once.
    EXPECT_EQ(d->spin_temp->text(), QStringLiteral("Temp: 0.10"));
    EXPECT_EQ(d->spin_topp->text(), QStringLiteral("Top_P: 0.90"));
    EXPECT_EQ(d->spin_topk->text(), QStringLiteral("Top_K: 40"));
    EXPECT_EQ(d->txt_log->height(), 120);
    EXPECT_FALSE(d->lbl_key_note->isVisibleTo(d.get()));   // the memory store of the test counts as remembered
}

// One stored record with what the boxes must show for it and what a save must write back. The
// saved form is compared as text, so member order and number format count too: top_p is expected
// before top_k, which is not alphabetical, and a temperature of 2 must come out as 2.0.
struct RoundingCase {
    const char* name;
    Json stored;         // the record in the library
    const char* shown_temp;
    const char* shown_topk;
    QByteArray saved;    // the record's members after "저장"
};

// Adds only the parameter interface, because SettingsDialogTest already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class SpinRounding : public SettingsDialogTest, public ::testing::WithParamInterface<RoundingCase> {};

TEST_P(SpinRounding, ShownAndSaved)
{
    const RoundingCase& c = GetParam();
    // Stored before open() so that the name is already in the dialog's combo box when it is
    // selected below.
    config.set_prompt(QStringLiteral("p"), c.stored);
    auto d = open();
    // Selecting the prompt loads its record into the spin boxes, and it is there that values are
    // clamped and rounded.
    d->combo_prep->setCurrentText(QStringLiteral("p"));
    EXPECT_EQ(d->spin_temp->text(), QString::fromUtf8(c.shown_temp));
    EXPECT_EQ(d->spin_topk->text(), QString::fromUtf8(c.shown_topk));
    // Saving takes the numbers from the spin boxes and not from the old record. A stored
    // temperature of 5 is shown as 2.00 and therefore reaches the file as 2.0.
    d->btn_save->click();
    const Json file = Json::parse(xp::test::read_file(prompts_file()).toStdString());
    EXPECT_EQ(file["p"].dump(), c.saved.toStdString());
}

// The cases cover the upper limit of the temperature (5 becomes 2.00), the lower limit of top_k (0
// becomes 1), rounding to two decimals (0.456 becomes 0.46) and absent members, which take the
// defaults 0.1, 0.9 and 40. In the last case "note" is gone after the save, as the record is
// rebuilt from the fields. The lambda turns name into the test name, so it may hold only letters,
// digits and underscores and must be unique in the suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpinRounding,
    ::testing::Values(
        RoundingCase{"temperature_clamped", Json::parse(R"({"content": "c", "temperature": 5, "top_p": 0.5, "top_k": 7})"),
                     "Temp: 2.00", "Top_K: 7", R"({"content":"c","temperature":2.0,"top_p":0.5,"top_k":7})"},
        RoundingCase{"top_k_zero_to_one", Json::parse(R"({"content": "c", "temperature": 0.3, "top_p": 0.5, "top_k": 0})"),
                     "Temp: 0.30", "Top_K: 1", R"({"content":"c","temperature":0.3,"top_p":0.5,"top_k":1})"},
        RoundingCase{"three_decimals_rounded", Json::parse(R"({"content": "c", "temperature": 0.456, "top_p": 0.5, "top_k": 40})"),
                     "Temp: 0.46", "Top_K: 40", R"({"content":"c","temperature":0.46,"top_p":0.5,"top_k":40})"},
        RoundingCase{"missing_fields_defaults_and_extra_members_dropped", Json::parse(R"({"content": "c", "note": "x"})"),
                     "Temp: 0.10", "Top_K: 40", R"({"content":"c","temperature":0.1,"top_p":0.9,"top_k":40})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, AddWithoutSaveStaysInMemoryUntilTheNextSave)
{
    auto d = open();
    // The answer must be queued before the click, because the name is asked for while the click is
    // being handled.
    dialogs.texts.push_back(QStringLiteral("테스트"));
    d->btn_add->click();
    EXPECT_EQ(d->combo_prep->currentText(), QStringLiteral("테스트"));
    EXPECT_EQ(d->txt_prep_content->toPlainText(), QString());
    EXPECT_TRUE(config.has_prompt(QStringLiteral("테스트")));
    d->close();
    // The new prompt is in config by now, yet neither adding it nor closing the dialog has written
    // the library.
    EXPECT_FALSE(QFile::exists(prompts_file()));

    auto again = open();   // a later "저장" of any prompt writes the new one too
    again->btn_save->click();
    const Json file = Json::parse(xp::test::read_file(prompts_file()).toStdString());
    // Stops the test if the member is absent, so that the next line does not look up a name that
    // is not there.
    ASSERT_TRUE(file.contains("테스트"));
    // An added prompt starts with empty content and the default numbers.
    EXPECT_EQ(file["테스트"].dump(), R"({"content":"","temperature":0.1,"top_p":0.9,"top_k":40})");
}

TEST_F(SettingsDialogTest, AddingAnExistingNameKeepsItsRecordAndListsItOnce)
{
    // Uses numbers other than the defaults and a non-empty content, so a record reset by adding
    // the same name again would be noticed.
    config.set_prompt(QStringLiteral("있음"), Json::parse(R"({"content": "보관", "temperature": 0.2, "top_p": 0.8, "top_k": 3})"));
    auto d = open();
    dialogs.texts.push_back(QStringLiteral("있음"));
    d->btn_add->click();
    EXPECT_EQ(config.prompt(QStringLiteral("있음"))["content"], "보관");
    // Index 0 is the default prompt. Index 1 together with a count of 2 shows that the existing
    // entry was selected and no second one appended.
    EXPECT_EQ(d->combo_prep->findText(QStringLiteral("있음")), 1);
    EXPECT_EQ(d->combo_prep->count(), 2);
    EXPECT_EQ(d->combo_prep->currentText(), QStringLiteral("있음"));
    EXPECT_EQ(d->txt_prep_content->toPlainText(), QStringLiteral("보관"));

    dialogs.texts.push_back(QString());        // an empty name does nothing
    dialogs.texts.push_back(std::nullopt);     // nor does cancelling
    // Two clicks, one for each of the two answers queued above.
    d->btn_add->click();
    d->btn_add->click();
    EXPECT_EQ(d->combo_prep->count(), 2);
}

TEST_F(SettingsDialogTest, DeleteRemovesAndWritesButNeverTheDefault)
{
    config.set_prompt(QStringLiteral("a"), Json::parse(R"({"content": "A"})"));
    config.set_prompt(QStringLiteral("b"), Json::parse(R"({"content": "B"})"));
    auto d = open();
    // Deleting the default prompt is refused before any question is put, so this click uses up no
    // scripted answer and leaves no file.
    d->btn_del->click();   // the default prompt is shown
    EXPECT_EQ(d->combo_prep->count(), 3);
    EXPECT_FALSE(QFile::exists(prompts_file()));
    EXPECT_TRUE(dialogs.asked.isEmpty());

    d->combo_prep->setCurrentText(QStringLiteral("a"));
    // One answer for each of the three following clicks: no for "a", yes for "a", yes for "b".
    dialogs.questions = {false, true, true};
    d->btn_del->click();   // 아니요: nothing changes
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text,
              QStringLiteral("'a' 프롬프트를 삭제하시겠습니까?"));
    EXPECT_EQ(d->combo_prep->count(), 3);
    EXPECT_TRUE(config.has_prompt(QStringLiteral("a")));
    EXPECT_FALSE(QFile::exists(prompts_file()));

    // The rows are default, a, b. Removing row 1 moves b up into it, which is why b becomes
    // current and its content is shown.
    d->btn_del->click();
    EXPECT_EQ(d->combo_prep->currentText(), QStringLiteral("b"));   // took a's place
    EXPECT_EQ(d->txt_prep_content->toPlainText(), QStringLiteral("B"));
    EXPECT_EQ(config.prompt_names(), (QStringList{xp::kDefaultPromptName, QStringLiteral("b")}));
    // No save button was pressed here: a confirmed deletion writes the library by itself.
    const Json file = Json::parse(xp::test::read_file(prompts_file()).toStdString());
    EXPECT_FALSE(file.contains("a"));

    d->btn_del->click();   // the last one: the previous becomes current
    EXPECT_EQ(d->combo_prep->currentText(), xp::kDefaultPromptName);
}

TEST_F(SettingsDialogTest, FailedPromptWriteIsShown)
{
    auto d = open();
    // A directory under that name cannot be opened or replaced as a file, so the write fails
    // without depending on file permissions.
    QDir(env.dir.path()).mkdir(QStringLiteral("preprocess_prompt.json"));   // a folder in the file's place
    d->btn_save->click();
    // Must be an ASSERT, since last() is dereferenced on the next line.
    ASSERT_NE(dialogs.last(QStringLiteral("critical")), nullptr);
    EXPECT_EQ(dialogs.last(QStringLiteral("critical"))->title, QStringLiteral("저장 실패"));
}

// One server reply with the list and the message box it must lead to. An empty box also means that
// the typed model name has to survive the fetch.
struct ModelListCase {
    const char* name;
    const char* endpoint;         // the URL's path
    std::optional<FakeLlmServer::Reply> reply;   // nullopt: the server's default list
    QStringList items;            // the combo's list afterwards
    const char* box;              // kind of message box, or "" for none
    const char* text;
};

class ModelList : public SettingsDialogTest, public ::testing::WithParamInterface<ModelListCase> {};

TEST_P(ModelList, Fetch)
{
    const ModelListCase& c = GetParam();
    // The default list for the cases without a reply of their own; a handler set below answers
    // instead of it.
    env.server.set_models({"llama3", "gemma2", "qwen2.5"});
    if (c.reply) {
        const FakeLlmServer::Reply reply = *c.reply;
        // The reply is captured by value because the handler is called later, when this block and
        // its local copy are gone.
        env.server.set_handler([reply](const FakeLlmServer::Request&) { return reply; });
    }
    auto d = open();
    // A name that is in none of the lists, so it can be recognised if the fetch leaves the field
    // alone.
    d->combo_model->setEditText(QStringLiteral("typed"));
    d->input_url->setText(env.server.url(c.endpoint) + QStringLiteral("  "));   // trimmed for the request
    // The list and the boxes are checked right after this without any waiting, so the fetch has to
    // be finished when click() returns.
    d->btn_fetch->click();
    QStringList items;
    for (int i = 0; i < d->combo_model->count(); ++i) items << d->combo_model->itemText(i);
    EXPECT_EQ(items, c.items);
    // The case without a box: the fetch ends silently, with an empty list and the typed name still
    // in place.
    if (QByteArray(c.box).isEmpty()) {
        EXPECT_TRUE(dialogs.asked.isEmpty());
        EXPECT_EQ(d->combo_model->currentText(), QStringLiteral("typed"));
    } else {
        ASSERT_EQ(dialogs.asked.size(), 1);
        EXPECT_EQ(dialogs.asked[0].kind, QString::fromUtf8(c.box));
        EXPECT_EQ(dialogs.asked[0].text, QString::fromUtf8(c.text));
    }
}

// The two endpoint styles must give the same three models. A 404 reply shows no box at all, while
// a valid but empty list is reported as 0 models, so the two outcomes stay distinguishable even
// though both leave the combo box empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelList,
    ::testing::Values(
        ModelListCase{"ollama", "/api/generate", std::nullopt, {"llama3", "gemma2", "qwen2.5"}, "information", "3개 모델이 감지되었습니다."},
        ModelListCase{"openai", "/v1/chat/completions", std::nullopt, {"llama3", "gemma2", "qwen2.5"}, "information", "3개 모델이 감지되었습니다."},
        ModelListCase{"status_404", "/api/generate", FakeLlmServer::Reply::raw(404, "{}"), {}, "", ""},
        ModelListCase{"empty_list", "/api/generate", FakeLlmServer::Reply::raw(200, R"({"models": []})"), {}, "information", "0개 모델이 감지되었습니다."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, ModelListFromAnUnreachableEndpointShowsTheFailure)
{
    auto d = open();
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails.
    // Unlike the 404 case, where a server did answer, this must raise a warning.
    d->input_url->setText(QStringLiteral("http://127.0.0.1:1/api/generate"));
    d->btn_fetch->click();
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("실패"));
    EXPECT_FALSE(dialogs.asked[0].text.isEmpty());
}

TEST_F(SettingsDialogTest, TestUsesTheFieldsAsTypedAndClosingStoresThemTrimmed)
{
    auto d = open();
    d->input_url->setText(env.server.url("/api/generate"));
    // The blanks around the key and the model name make the two treatments visible: the connection
    // test sends the fields as typed, closing stores them trimmed.
    d->input_key->setText(QStringLiteral(" sk-typed "));
    d->combo_model->setEditText(QStringLiteral(" m1 "));
    d->btn_test->click();
    ASSERT_TRUE(d->test_thread);
    // The test runs in its own thread, so its result has to be waited for. One line break means
    // two log lines: the start message and the result.
    ASSERT_TRUE(xp::test::wait_for([&] { return d->txt_log->toPlainText().count(QLatin1Char('\n')) == 1; }, 10000));
    const QStringList lines = d->txt_log->toPlainText().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] 통신 테스트 시작..."))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("] 성공: "))) << lines[1].toStdString();
    ASSERT_EQ(env.server.requests().size(), 1u);
    const auto req = env.server.requests().front();
    // The key goes out untrimmed (two blanks after "Bearer"); HTTP itself drops
    // trailing blanks of a header value on the server side.
    EXPECT_EQ(req.header("authorization"), "Bearer  sk-typed");
    EXPECT_EQ(req.json()["model"], " m1 ");

    // Closing is what stores the fields, so the settings and the file are read only after it.
    EXPECT_TRUE(d->close());
    EXPECT_EQ(config.text("api_key"), QStringLiteral("sk-typed"));
    EXPECT_EQ(config.text("model_name"), QStringLiteral("m1"));
    const QByteArray file = xp::test::read_file(env.path(QStringLiteral("settings.json")));
    EXPECT_TRUE(file.contains("\"model_name\": \"m1\""));
    // The key can be read back through config but must appear neither in the settings file nor in
    // the log.
    EXPECT_FALSE(file.contains("sk-typed"));
    EXPECT_FALSE(env.log_text().contains(QStringLiteral("sk-typed")));
}

TEST_F(SettingsDialogTest, ReplyShapeBoxIsWrittenOnlyOnceChanged)
{
    // Reads the file anew at each call, because every block below changes it.
    const auto saved = [&] { return QString::fromUtf8(xp::test::read_file(env.path(QStringLiteral("settings.json")))); };
    {
        // The three blocks depend on their order: each opens a new dialog on the settings the
        // block before has left behind. The key is first absent, then true, then false.
        auto d = open();
        EXPECT_EQ(d->chk_structured->text(), QStringLiteral("답 형식 지정 (JSON 스키마)"));
        EXPECT_TRUE(d->chk_structured->toolTip().contains(QStringLiteral("거절"))) << d->chk_structured->toolTip().toStdString();
        EXPECT_FALSE(d->chk_structured->isChecked());
        // Closing with the box untouched leaves the key out of the file.
        d->combo_model->setEditText(QStringLiteral("m"));
        EXPECT_TRUE(d->close());
        EXPECT_FALSE(saved().contains(QStringLiteral("llm_structured_output"))) << saved().toStdString();
    }
    {
        auto d = open();
        d->chk_structured->setChecked(true);
        // A change of the box alone is a change to ask about on Escape.
        dialogs.save_answers.push_back(xp::Dialogs::SaveAnswer::Save);
        QTest::keyClick(d.get(), Qt::Key_Escape);
        EXPECT_TRUE(dialogs.last(QStringLiteral("ask_save")));
        EXPECT_TRUE(xp::llm_structured_output(config));
        EXPECT_TRUE(saved().contains(QStringLiteral("\"llm_structured_output\": true"))) << saved().toStdString();
    }
    {
        // Once in the file it stays there, also when turned off again.
        auto d = open();
        // A new dialog takes the state of the box from the stored setting.
        EXPECT_TRUE(d->chk_structured->isChecked());
        d->chk_structured->setChecked(false);
        EXPECT_TRUE(d->close());
        EXPECT_FALSE(xp::llm_structured_output(config));
        EXPECT_TRUE(saved().contains(QStringLiteral("\"llm_structured_output\": false"))) << saved().toStdString();
    }
}

TEST_F(SettingsDialogTest, EscapeWithoutChangesStoresNothingAndAsksNothing)
{
    // Set in memory only. The missing file at the end therefore shows that Escape saved nothing,
    // not even settings that had not been written yet.
    config.set_value("model_name", "old");
    auto d = open();
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_FALSE(QFile::exists(env.path(QStringLiteral("settings.json"))));
}

// One answer to the question Escape asks, with the state expected afterwards.
struct EscapeCase {
    const char* name;
    xp::Dialogs::SaveAnswer answer;
    bool still_open;
    const char* model;   // stored model name afterwards
};

class EscapeWithChanges : public SettingsDialogTest,
                          public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeWithChanges, AsksBeforeDroppingThem)
{
    const EscapeCase& c = GetParam();
    config.set_value("model_name", "old");
    auto d = open();
    // The edit makes the field differ from the stored "old", which is what causes the question.
    d->combo_model->setEditText(QStringLiteral("new"));
    dialogs.save_answers.push_back(c.answer);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_EQ(dialogs.last(QStringLiteral("ask_save"))->text, QStringLiteral("변경 사항을 저장하시겠습니까?"));
    EXPECT_EQ(d->isVisible(), c.still_open);
    EXPECT_EQ(config.text("model_name"), QString::fromUtf8(c.model));
    if (c.still_open) {
        // Cancel must also keep the typed text, not just the window.
        EXPECT_EQ(d->combo_model->currentText(), QStringLiteral("new"));
    }
}

// Only Save changes the stored name to "new", and only Cancel leaves the dialog open.
INSTANTIATE_TEST_SUITE_P(
    Answers, EscapeWithChanges,
    ::testing::Values(EscapeCase{"save", xp::Dialogs::SaveAnswer::Save, false, "new"},
                      EscapeCase{"discard", xp::Dialogs::SaveAnswer::Discard, false, "old"},
                      EscapeCase{"cancel", xp::Dialogs::SaveAnswer::Cancel, true, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three ways of leaving an edited prompt: selecting another one, closing the window and
// pressing Escape.
enum class Leave { Switch, Close, Escape };

// Needs no expected values, since the test derives them from leave and answer.
struct EditedPromptCase {
    const char* name;
    Leave leave;
    xp::Dialogs::SaveAnswer answer;
};

class EditedPrompt : public SettingsDialogTest,
                     public ::testing::WithParamInterface<EditedPromptCase> {};

TEST_P(EditedPrompt, IsSavedOrDroppedOnlyAsTheUserSays)
{
    const EditedPromptCase& c = GetParam();
    using A = xp::Dialogs::SaveAnswer;
    // A complete record with the default numbers, so the text changed below is the only difference
    // between the fields and the record.
    config.set_prompt(QStringLiteral("a"), Json::parse(R"({"content": "A", "temperature": 0.1, "top_p": 0.9, "top_k": 40})"));
    auto d = open();
    d->combo_prep->setCurrentText(QStringLiteral("a"));
    d->txt_prep_content->setPlainText(QStringLiteral("A edited"));
    // One answer: every way of leaving asks a single question.
    dialogs.save_answers = {c.answer};
    switch (c.leave) {
    // Index 0 is the default prompt, so this leaves "a" by selecting another entry.
    case Leave::Switch: d->combo_prep->setCurrentIndex(0); break;
    case Leave::Close: d->close(); break;
    case Leave::Escape: QTest::keyClick(d.get(), Qt::Key_Escape); break;
    }
    // Exactly one: an edited prompt must not lead to a question about the prompt and a second one
    // about the settings. Escape uses the general wording, the other two name the prompt.
    ASSERT_EQ(dialogs.count(QStringLiteral("ask_save")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("ask_save"))->text,
              c.leave == Leave::Escape ? QStringLiteral("변경 사항을 저장하시겠습니까?")
                                       : QStringLiteral("'a' 프롬프트의 변경 사항을 저장하시겠습니까?"));
    // Decides the checks that follow: only after Save do the record and the file hold the edited
    // text. After Discard and Cancel the record still reads "A" and no file exists.
    const bool saved = c.answer == A::Save;
    EXPECT_EQ(config.prompt(QStringLiteral("a"))["content"], saved ? "A edited" : "A");
    EXPECT_EQ(QFile::exists(prompts_file()), saved);
    if (saved) {
        const Json file = Json::parse(xp::test::read_file(prompts_file()).toStdString());
        EXPECT_EQ(file["a"]["content"], "A edited");
    }
    if (c.answer == A::Cancel) {
        // Nothing is lost: the edited text stays shown in an open dialog.
        EXPECT_TRUE(d->isVisible());
        // After a cancelled switch the combo box has to be back on "a", although index 0 was
        // already selected above.
        EXPECT_EQ(d->combo_prep->currentText(), QStringLiteral("a"));
        EXPECT_EQ(d->txt_prep_content->toPlainText(), QStringLiteral("A edited"));
    } else if (c.leave == Leave::Switch) {
        // After Save or Discard the switch goes through, and the default prompt's text replaces
        // the edited one.
        EXPECT_EQ(d->combo_prep->currentText(), xp::kDefaultPromptName);
        EXPECT_EQ(d->txt_prep_content->toPlainText(), xp::ConfigManager::default_prompt_content());
    } else {
        EXPECT_FALSE(d->isVisible());
    }
}

// All nine combinations of three ways of leaving and three answers.
INSTANTIATE_TEST_SUITE_P(
    Table, EditedPrompt,
    ::testing::Values(EditedPromptCase{"switch_save", Leave::Switch, xp::Dialogs::SaveAnswer::Save},
                      EditedPromptCase{"switch_discard", Leave::Switch, xp::Dialogs::SaveAnswer::Discard},
                      EditedPromptCase{"switch_cancel", Leave::Switch, xp::Dialogs::SaveAnswer::Cancel},
                      EditedPromptCase{"close_save", Leave::Close, xp::Dialogs::SaveAnswer::Save},
                      EditedPromptCase{"close_discard", Leave::Close, xp::Dialogs::SaveAnswer::Discard},
                      EditedPromptCase{"close_cancel", Leave::Close, xp::Dialogs::SaveAnswer::Cancel},
                      EditedPromptCase{"escape_save", Leave::Escape, xp::Dialogs::SaveAnswer::Save},
                      EditedPromptCase{"escape_discard", Leave::Escape, xp::Dialogs::SaveAnswer::Discard},
                      EditedPromptCase{"escape_cancel", Leave::Escape, xp::Dialogs::SaveAnswer::Cancel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, KeyArrivesFromTheStoreWithoutBlockingAndUnavailableStoreShowsTheNote)
{
    // The store answers only later (a prompt is open): the dialog is usable.
    auto store = std::make_shared<xp::MemoryCredentialStore>(false);
    // Has to be set before the dialog exists, otherwise the request for the key could be answered
    // at once and there would be no pending state to check.
    store->set_hold(true);
    // A separate ConfigManager with its own folder, because the one of the fixture uses a
    // different store. It is declared before the dialog and so outlives it.
    xp::ConfigManager own(env.dir.filePath(QStringLiteral("other")), store);
    SettingsDialog d(own, nullptr, nullptr);
    d.show();
    // While the answer is pending the field is empty but has a placeholder, and the note stays
    // hidden, since it is not yet known whether the key can be stored.
    EXPECT_EQ(d.input_key->text(), QString());
    EXPECT_FALSE(d.input_key->placeholderText().isEmpty());
    EXPECT_FALSE(d.lbl_key_note->isVisibleTo(&d));
    store->release();   // the user cancels the prompt
    // The outcome reaches the dialog some time after release(), so the note is waited for. The
    // placeholder must be gone together with the pending state.
    ASSERT_TRUE(xp::test::wait_for([&] { return d.lbl_key_note->isVisibleTo(&d); }));
    EXPECT_TRUE(d.input_key->placeholderText().isEmpty());
}

TEST_F(SettingsDialogTest, ClosingDuringARunningTestNeitherCrashesNorWaits)
{
    // Keeps the reply back for 1.5 seconds, long enough for the dialog to be closed and destroyed
    // while the request is still running.
    env.server.set_latency_ms(1500);
    auto d = open();
    d->input_url->setText(env.server.url("/api/generate"));
    d->btn_test->click();
    // A QPointer turns null when its object is deleted. The test needs its own, because the
    // dialog's member is gone after reset().
    QPointer<xp::TestGenerationThread> thread = d->test_thread;
    ASSERT_TRUE(thread);
    // Closing must happen in the middle of the request, so this waits until the server has
    // received it. The second condition ends the wait early if the thread is already gone.
    ASSERT_TRUE(xp::test::wait_for([&] { return env.server.request_count() == 1 || !thread; }, 5000));
    d->close();
    d.reset();   // the running test is handed over, not destroyed while running
    // Still there right after the dialog's destruction, so the dialog did not delete the thread
    // along with itself.
    ASSERT_TRUE(thread);
    ASSERT_TRUE(xp::test::wait_for([&] { return !thread; }, 10000));   // it deletes itself when it ends
}

// "판정 방식": the judge_mode setting, written to the settings file only once
// the user has chosen a mode (or the file already had one).
TEST_F(SettingsDialogTest, JudgeModeIsOfferedAndWrittenOnlyOnceChanged)
{
    // Reads the file again at each call, as the blocks below write it one after another and build
    // on each other's result.
    const auto file = [&] { return xp::test::read_file(env.path(QStringLiteral("settings.json"))); };
    {
        auto d = open();
        // An ASSERT, because the loop below reads three items by index.
        ASSERT_EQ(d->combo_judge_mode->count(), 3);
        const QStringList labels{QStringLiteral("LLM"), QStringLiteral("문서·사전 먼저, 나머지는 LLM"),
                                 QStringLiteral("문서·사전만 (LLM 없이)")};
        const QStringList values{QStringLiteral("llm"), QStringLiteral("hybrid"), QStringLiteral("local")};
        // A set drops duplicates, so a size of 3 proves that the tooltips differ. The check for an
        // empty string is separate, since one empty tooltip would still count as distinct.
        QSet<QString> tips;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d->combo_judge_mode->itemText(i), labels[i]);
            EXPECT_EQ(d->combo_judge_mode->itemData(i).toString(), values[i]);
            tips << d->combo_judge_mode->itemData(i, Qt::ToolTipRole).toString();
        }
        // Each mode explains itself, and the closed box explains the mode it shows.
        EXPECT_EQ(tips.size(), 3);
        EXPECT_FALSE(tips.contains(QString()));
        EXPECT_EQ(d->combo_judge_mode->currentIndex(), 0);
        EXPECT_EQ(d->combo_judge_mode->toolTip(), d->combo_judge_mode->itemData(0, Qt::ToolTipRole).toString());
        // The box starts at 0, so the order 2, 1, 0 makes every step a real change of index. It
        // also ends on the initial mode, which the unchanged close below relies on.
        for (int i : {2, 1, 0}) {
            d->combo_judge_mode->setCurrentIndex(i);
            EXPECT_EQ(d->combo_judge_mode->toolTip(), d->combo_judge_mode->itemData(i, Qt::ToolTipRole).toString()) << i;
        }
        // Closed unchanged: the settings are saved, but without the key.
        EXPECT_TRUE(d->close());
        EXPECT_FALSE(file().isEmpty());
        EXPECT_FALSE(file().contains("judge_mode"));
        // The key is missing from the settings in memory too, not just from the file.
        EXPECT_TRUE(config.value("judge_mode").is_null());
    }
    {
        auto d = open();
        // Index 2 carries the value "local"; it is this item data and not the visible label that
        // gets stored.
        d->combo_judge_mode->setCurrentIndex(2);
        EXPECT_TRUE(d->close());
        EXPECT_EQ(config.text("judge_mode"), QStringLiteral("local"));
        EXPECT_TRUE(file().contains("\"judge_mode\": \"local\"")) << file().toStdString();
    }
    {
        // The stored mode is shown; Escape after a change asks first.
        auto d = open();
        EXPECT_EQ(d->combo_judge_mode->currentIndex(), 2);
        d->combo_judge_mode->setCurrentIndex(1);
        // Queued before the key press, because Escape asks while the key is being handled.
        dialogs.save_answers.push_back(xp::Dialogs::SaveAnswer::Save);
        QTest::keyClick(d.get(), Qt::Key_Escape);
        EXPECT_EQ(dialogs.count(QStringLiteral("ask_save")), 1);
        EXPECT_EQ(config.text("judge_mode"), QStringLiteral("hybrid"));
        EXPECT_TRUE(file().contains("\"judge_mode\": \"hybrid\""));
    }
    {
        // A value the program does not know shows as "LLM"; closing then
        // writes "llm".
        config.set_value("judge_mode", "offline");
        // Here the box is not touched, yet closing writes the key, unlike in the first block: the
        // settings already have a judge_mode, so "offline" is replaced by the mode shown.
        auto d = open();
        EXPECT_EQ(d->combo_judge_mode->currentIndex(), 0);
        EXPECT_TRUE(d->close());
        EXPECT_EQ(config.text("judge_mode"), QStringLiteral("llm"));
    }
}
