// The batch settings dialog: what it shows for the stored settings, what
// accepting writes and saves, and that cancelling writes nothing.

#include "core/ConfigManager.h"
#include "gui/ExtractionSettingsForm.h"
#include "gui/ScriptedDialogs.h"
#include "tabs/batch/BatchSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include "pdf/ExtractionSettings.h"
#include "pdf/OcrEngine.h"

#include <array>
#include <gtest/gtest.h>

namespace {

// These are the keys that accepting writes even when nothing was touched. The page limit, the OCR
// mode and the final-document switch are written only on a change, so they stay out of this list
// and have tests of their own.
const std::vector<std::string> kTwelveKeys{
    "margin_top", "margin_bottom", "margin_left", "margin_right",
    "extract_style_font", "extract_style_size", "extract_style_italic", "extract_style_bold",
    "extract_style_color", "extract_style_script", "batch_prompt_key", "use_llm_parallel"};

// Searches all descendants of the dialog for an exact caption and returns the first match, or null
// when no button has it. The layout test checks that both captions used for clicking are found.
QPushButton* button(QDialog& d, const QString& text)
{
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder
// and its own configuration, and nothing stored by one test reaches another.
class BatchSettingsDialogTest : public ::testing::Test {
protected:
    // Reads what is on disk, not what the configuration holds in memory. A file that cannot be
    // opened gives an empty array, so a missing file simply contains no key.
    QByteArray read_settings_file() const
    {
        QFile f(config->settings_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Must stay declared before config: the initializer of config uses this folder's path, and as
    // members are destroyed in reverse order the folder also outlives the configuration that
    // points into it.
    QTemporaryDir dir;
    std::unique_ptr<xp::ConfigManager> config =
        std::make_unique<xp::ConfigManager>(dir.path(), std::make_shared<xp::MemoryCredentialStore>());
    // Keeps the message boxes raised during a test: asked holds them, and last() looks one up by
    // kind, such as "critical".
    xp::test::ScriptedDialogs dialogs;

    // The order of the two calls matters: the dialog lists the default prompt first and then these
    // two as added, and the layout test expects them at positions 1 and 2.
    void add_prompts()
    {
        config->set_prompt(QStringLiteral("요약"), xp::ConfigManager::default_prompt_record());
        config->set_prompt(QStringLiteral("교정"), xp::ConfigManager::default_prompt_record());
    }
};

TEST_F(BatchSettingsDialogTest, DefaultsAndLayout)
{
    add_prompts();
    BatchSettingsDialog d(*config, nullptr);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("일괄 배치 설정"));
    EXPECT_EQ(d.size(), QSize(350, 450));

    // Nothing is stored yet, so these are the defaults. The bottom margin is 25 while the others
    // are 10, so a mix-up of bottom with another side would show.
    const std::vector<std::pair<QDoubleSpinBox*, double>> spins{
        {d.spin_top, 10.0}, {d.spin_bottom, 25.0}, {d.spin_left, 10.0}, {d.spin_right, 10.0}};
    for (const auto& [spin, value] : spins) {
        EXPECT_DOUBLE_EQ(spin->value(), value);
        EXPECT_EQ(spin->suffix(), QStringLiteral(" mm"));
        EXPECT_EQ(spin->decimals(), 1);
        EXPECT_DOUBLE_EQ(spin->minimum(), 0.0);
        EXPECT_DOUBLE_EQ(spin->maximum(), 300.0);
    }
    const std::vector<std::pair<QCheckBox*, const char*>> checks{
        {d.chk_font, "글꼴 (Font-family)"}, {d.chk_size, "글자 크기 (Font-size)"},
        {d.chk_italic, "기울임 (Italic)"}, {d.chk_bold, "진하게 (Bold)"},
        {d.chk_color, "글자색 (Color)"}, {d.chk_script, "첨자 (위/아래첨자)"}};
    for (const auto& [box, text] : checks) {
        EXPECT_TRUE(box->isChecked()) << text;
        EXPECT_EQ(box->text(), QString::fromUtf8(text));
    }
    EXPECT_EQ(d.chk_parallel->text(), QStringLiteral("LLM 병렬 통신 사용 (API 권장)"));
    EXPECT_FALSE(d.chk_parallel->isChecked());
    // Three entries: the built-in default plus the two from add_prompts(). The count is asserted
    // first so that the item checks below have items to read.
    ASSERT_EQ(d.combo_prompt->count(), 3);
    EXPECT_EQ(d.combo_prompt->itemText(0), xp::kDefaultPromptName);
    EXPECT_EQ(d.combo_prompt->itemText(1), QStringLiteral("요약"));
    EXPECT_EQ(d.combo_prompt->itemText(2), QStringLiteral("교정"));
    EXPECT_EQ(d.combo_prompt->currentIndex(), 0);

    QStringList groups;
    for (QGroupBox* g : d.findChildren<QGroupBox*>()) groups << g->title();
    EXPECT_EQ(groups, (QStringList{QStringLiteral("PDF 추출 범위 설정 (여백 제외)"),
                                   QStringLiteral("PDF 스타일 추출 옵션"), QStringLiteral("LLM 교정 설정")}));
    // Relies on the margins group being the first group box found, which the title list just above
    // has confirmed. The cast gives null for any other kind of layout, so the assertion has to
    // come before the loop.
    auto* margin_form = qobject_cast<QFormLayout*>(d.findChildren<QGroupBox*>().at(0)->layout());
    ASSERT_NE(margin_form, nullptr);
    const QStringList labels{QStringLiteral("상단:"), QStringLiteral("하단:"), QStringLiteral("좌측:"),
                             QStringLiteral("우측:")};
    const QList<QDoubleSpinBox*> fields{d.spin_top, d.spin_bottom, d.spin_left, d.spin_right};
    // Checks that each label shares a row with its own spin box, so a field placed beside the
    // wrong label fails. Only the four margin rows are covered; the rows for pages and OCR are
    // found by field in later tests.
    for (int r = 0; r < 4; ++r) {
        auto* label = qobject_cast<QLabel*>(margin_form->itemAt(r, QFormLayout::LabelRole)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), labels[r]);
        EXPECT_EQ(margin_form->itemAt(r, QFormLayout::FieldRole)->widget(), fields[r]);
    }
    EXPECT_NE(button(d, QStringLiteral("저장 및 닫기")), nullptr);
    EXPECT_NE(button(d, QStringLiteral("취소")), nullptr);
}

TEST_F(BatchSettingsDialogTest, ShowsStoredValuesAndWritesThemBackClamped)
{
    add_prompts();
    config->set_value("margin_top", 400);          // an integer beyond the range
    config->set_value("margin_bottom", 12.34);     // two decimals
    config->set_value("margin_left", 0.0);
    config->set_value("margin_right", 5);
    config->set_value("extract_style_italic", false);
    config->set_value("extract_style_script", false);
    config->set_value("batch_prompt_key", "교정");
    config->set_value("use_llm_parallel", true);

    BatchSettingsDialog d(*config, nullptr);
    // The spin box limits and rounds what it is given: 400 is cut to the maximum of 300.0, and
    // 12.34 becomes 12.3 because one decimal is kept. Accepting later stores these shown values,
    // not the original ones.
    EXPECT_DOUBLE_EQ(d.spin_top->value(), 300.0);
    EXPECT_DOUBLE_EQ(d.spin_bottom->value(), 12.3);
    EXPECT_DOUBLE_EQ(d.spin_left->value(), 0.0);
    EXPECT_DOUBLE_EQ(d.spin_right->value(), 5.0);
    EXPECT_FALSE(d.chk_italic->isChecked());
    EXPECT_FALSE(d.chk_script->isChecked());
    EXPECT_TRUE(d.chk_bold->isChecked());
    EXPECT_EQ(d.combo_prompt->currentText(), QStringLiteral("교정"));
    EXPECT_TRUE(d.chk_parallel->isChecked());

    // A real click instead of a call to accept(), so the connection from the button to the dialog
    // is tested too.
    QTest::mouseClick(button(d, QStringLiteral("저장 및 닫기")), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(config->value("margin_top"), xp::Json(300.0));
    // Json equality treats 300 and 300.0 as equal, so the comparison above cannot tell an integer
    // from a float. The type needs this separate check.
    EXPECT_TRUE(config->value("margin_top").is_number_float());
    EXPECT_EQ(config->value("margin_bottom"), xp::Json(12.3));
    EXPECT_EQ(config->value("margin_right"), xp::Json(5.0));
    // The margin was stored as the integer 5 and comes back as the float 5.0, since the value
    // passes through a double spin box.
    EXPECT_TRUE(config->value("margin_right").is_number_float());
    EXPECT_EQ(config->value("extract_style_italic"), xp::Json(false));
    EXPECT_EQ(config->value("batch_prompt_key"), xp::Json("교정"));
    EXPECT_EQ(config->value("use_llm_parallel"), xp::Json(true));

    const QByteArray file = [&] {
        QFile f(config->settings_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Checks the text itself: the float keeps its ".0" in the file, and the Korean prompt name
    // below is written as plain UTF-8, not as escape sequences.
    EXPECT_TRUE(file.contains("\"margin_top\": 300.0")) << file.toStdString();
    EXPECT_TRUE(file.contains("\"margin_bottom\": 12.3"));
    EXPECT_TRUE(file.contains("\"batch_prompt_key\": \"교정\""));
}

TEST_F(BatchSettingsDialogTest, UnknownPromptShowsAndStoresTheFirst)
{
    add_prompts();
    // This name matches no prompt, so the combo box falls back to its first entry. Accepting then
    // stores that entry's name over the unknown one.
    config->set_value("batch_prompt_key", "지워진 프롬프트");
    BatchSettingsDialog d(*config, nullptr);
    EXPECT_EQ(d.combo_prompt->currentText(), xp::kDefaultPromptName);
    d.accept();
    EXPECT_EQ(config->text("batch_prompt_key"), xp::kDefaultPromptName);
}

TEST_F(BatchSettingsDialogTest, AcceptWithoutChangesWritesAllTwelveKeys)
{
    // Start from a map whose twelve values are unusable: accepting stores every one.
    for (const std::string& key : kTwelveKeys) config->set_value(key, nullptr);
    // Setting values changes only memory. With no file at this point, the check for its existence
    // at the end proves that accept() saved it.
    ASSERT_FALSE(QFile::exists(config->settings_path()));
    BatchSettingsDialog d(*config, nullptr);
    d.accept();

    // A list of pairs that each start with a string becomes a Json object. It is const, so a
    // lookup cannot add a missing key: a key added to kTwelveKeys needs an entry here as well.
    const xp::Json expected = {{"margin_top", 10.0}, {"margin_bottom", 25.0}, {"margin_left", 10.0},
                               {"margin_right", 10.0}, {"extract_style_font", true},
                               {"extract_style_size", true}, {"extract_style_italic", true},
                               {"extract_style_bold", true}, {"extract_style_color", true},
                               {"extract_style_script", true}, {"batch_prompt_key", "기본 프롬프트"},
                               {"use_llm_parallel", false}};
    for (const std::string& key : kTwelveKeys) EXPECT_EQ(config->value(key), expected[key]) << key;
    EXPECT_TRUE(QFile::exists(config->settings_path()));
    // A successful save is silent; no message box may appear.
    EXPECT_EQ(dialogs.asked.size(), 0);
}

// The batch follows the program's judge mode: the dialog names it and where
// it is changed, and accepting does not write it.
TEST_F(BatchSettingsDialogTest, NamesTheJudgeModeTheBatchFollows)
{
    const QString where = QStringLiteral("\n(\"API/프롬프트 설정\"에서 바꿉니다)");
    // The empty string stands for "nothing stored" and has to come first, because the same
    // configuration serves all passes and a mode set in one pass stays for the next.
    for (const auto& [stored, shown] : {std::pair{"", "LLM"}, std::pair{"hybrid", "문서·사전 먼저, 나머지는 LLM"},
                                        std::pair{"local", "문서·사전만 (LLM 없이)"}}) {
        SCOPED_TRACE(stored);
        if (*stored) config->set_value("judge_mode", std::string(stored));
        BatchSettingsDialog d(*config, nullptr);
        ASSERT_NE(d.lbl_judge_mode, nullptr);
        EXPECT_EQ(d.lbl_judge_mode->text(), QString::fromUtf8(shown) + where);
        d.accept();
        // In the first pass the key must still be absent after accepting; in the other two the
        // stored mode must still be there.
        EXPECT_EQ(config->value("judge_mode").is_null(), !*stored);
    }
}

TEST_F(BatchSettingsDialogTest, CancelWritesNothing)
{
    const xp::Json before = config->settings();
    // Runs both ways of leaving without saving, the cancel button and the Escape key, which
    // QDialog turns into a rejection. Each edit below differs from the default, so a write by
    // either way would show in the comparison with the snapshot.
    for (bool escape : {false, true}) {
        BatchSettingsDialog d(*config, nullptr);
        d.spin_top->setValue(55.5);
        d.chk_font->setChecked(false);
        d.chk_parallel->setChecked(true);
        if (escape) {
            d.show();
            QTest::keyClick(&d, Qt::Key_Escape);
        } else {
            QTest::mouseClick(button(d, QStringLiteral("취소")), Qt::LeftButton);
        }
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    EXPECT_EQ(config->settings(), before);
    EXPECT_FALSE(QFile::exists(config->settings_path()));
}

TEST_F(BatchSettingsDialogTest, FailedSaveIsReportedAndKeepsTheValues)
{
    // A folder where the settings file belongs cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(config->settings_path()));
    BatchSettingsDialog d(*config, nullptr);
    d.spin_left->setValue(42.0);
    // The save fails inside this call, yet the dialog reports it, keeps the new value in the
    // configuration and still closes as accepted.
    d.accept();

    const xp::test::AskedDialog* asked = dialogs.last(QStringLiteral("critical"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->title, QStringLiteral("저장 실패"));
    EXPECT_TRUE(asked->text.contains(QStringLiteral("설정 파일을 저장하지 못했습니다")));
    // In force for this session.
    EXPECT_EQ(config->value("margin_left"), xp::Json(42.0));
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// "추출 쪽수" sits in the margins group of the form both option dialogs share;
// its key is written only once the user has changed it, after the others.
TEST_F(BatchSettingsDialogTest, PageCountIsWrittenOnlyOnceChanged)
{
    {
        // The inner block destroys the dialog before the next one is built, so every dialog here
        // reads its state afresh from the configuration.
        BatchSettingsDialog d(*config, nullptr);
        QSpinBox* pages = d.extraction->spin_pages;
        ASSERT_TRUE(pages);
        EXPECT_EQ(pages->value(), 10);
        EXPECT_EQ(pages->minimum(), 0);
        EXPECT_EQ(pages->maximum(), 9999);
        auto* form = qobject_cast<QFormLayout*>(pages->parentWidget()->layout());
        ASSERT_TRUE(form);
        auto* label = qobject_cast<QLabel*>(form->labelForField(pages));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), QStringLiteral("추출 쪽수:"));
        d.accept();
    }
    EXPECT_TRUE(config->value("extract_page_limit").is_null());
    EXPECT_FALSE(read_settings_file().contains("extract_page_limit"));

    {
        BatchSettingsDialog d(*config, nullptr);
        d.extraction->spin_pages->setValue(0);
        // Zero is the minimum of the spin box and is shown as a word instead of a number, while
        // the stored value is the plain integer 0.
        EXPECT_EQ(d.extraction->spin_pages->text(), QStringLiteral("전체"));
        d.accept();
    }
    EXPECT_EQ(config->value("extract_page_limit"), xp::Json(0));
    const xp::Json saved = config->settings();
    // This works because Json keeps keys in the order they were added; in a sorted object
    // "use_llm_parallel" would come after this key.
    EXPECT_EQ(std::prev(saved.end()).key(), "extract_page_limit");   // after the table's keys

    // Once stored it stays, also when set back to the default.
    {
        BatchSettingsDialog d(*config, nullptr);
        EXPECT_EQ(d.extraction->spin_pages->value(), 0);
        d.extraction->spin_pages->setValue(10);
        d.accept();
    }
    EXPECT_EQ(config->value("extract_page_limit"), xp::Json(10));
}

// "글자 인식(OCR)" sits in the same group: 자동, 끄기, 항상 (ocr_mode auto,
// off, always), 자동 for a missing or unknown value, written only once
// changed.
TEST_F(BatchSettingsDialogTest, OcrModeIsWrittenOnlyOnceChanged)
{
    {
        BatchSettingsDialog d(*config, nullptr);
        QComboBox* ocr = d.extraction->combo_ocr;
        ASSERT_TRUE(ocr);
        ASSERT_EQ(ocr->count(), 3);
        EXPECT_EQ(ocr->itemText(0), QStringLiteral("자동"));
        EXPECT_EQ(ocr->itemText(1), QStringLiteral("끄기"));
        EXPECT_EQ(ocr->itemText(2), QStringLiteral("항상"));
        EXPECT_EQ(ocr->currentText(), QStringLiteral("자동"));
        auto* form = qobject_cast<QFormLayout*>(ocr->parentWidget()->layout());
        ASSERT_TRUE(form);
        EXPECT_EQ(qobject_cast<QLabel*>(form->labelForField(ocr))->text(), QStringLiteral("글자 인식(OCR):"));
        // The control is enabled exactly when there is no reason for OCR to be unavailable, so the
        // test holds on machines with and without it.
        EXPECT_EQ(ocr->isEnabled(), xp::ocr_unavailable_reason().isEmpty());
        d.accept();
    }
    EXPECT_TRUE(config->value("ocr_mode").is_null());
    EXPECT_FALSE(read_settings_file().contains("ocr_mode"));
    // "auto" comes last on purpose of the check: the dialog starts out showing it, so picking
    // index 0 first would be no change and nothing would be written. In this order every pick
    // differs from the one shown.
    for (const auto& [pick, stored] : {std::pair{2, "always"}, std::pair{1, "off"}, std::pair{0, "auto"}}) {
        BatchSettingsDialog d(*config, nullptr);
        d.extraction->combo_ocr->setCurrentIndex(pick);
        d.accept();
        EXPECT_EQ(config->value("ocr_mode"), xp::Json(stored));
        // The array follows the order of the combo box, so pick 2 gives Always. Reading through
        // ExtractionSettings confirms that the stored word is understood by the code that uses it.
        EXPECT_EQ(xp::ExtractionSettings::from(*config).ocr,
                  (std::array{xp::OcrMode::Auto, xp::OcrMode::Off, xp::OcrMode::Always})[std::size_t(pick)]);
    }
    config->set_value("ocr_mode", "sometimes");
    BatchSettingsDialog d(*config, nullptr);
    EXPECT_EQ(d.extraction->combo_ocr->currentText(), QStringLiteral("자동"));
    EXPECT_EQ(xp::ExtractionSettings::from(*config).ocr, xp::OcrMode::Auto);
}

// "최종본도 저장": off at first, and its key is written only once turned on.
TEST_F(BatchSettingsDialogTest, WriteFinalIsWrittenOnlyOnceChanged)
{
    {
        BatchSettingsDialog d(*config, nullptr);
        ASSERT_TRUE(d.chk_write_final);
        EXPECT_EQ(d.chk_write_final->text(), QStringLiteral("최종본도 저장"));
        EXPECT_FALSE(d.chk_write_final->isChecked());
        d.accept();
    }
    EXPECT_TRUE(config->value("batch_write_final").is_null());
    EXPECT_FALSE(read_settings_file().contains("batch_write_final"));
    {
        BatchSettingsDialog d(*config, nullptr);
        d.chk_write_final->setChecked(true);
        d.accept();
    }
    EXPECT_EQ(config->value("batch_write_final"), xp::Json(true));
    EXPECT_TRUE(read_settings_file().contains("\"batch_write_final\": true"));
    {
        BatchSettingsDialog d(*config, nullptr);
        EXPECT_TRUE(d.chk_write_final->isChecked());
        d.chk_write_final->setChecked(false);
        d.accept();
    }
    // Switching off again stores false and does not remove the key, so a value once written
    // differs from one never touched, although both show an unchecked box.
    EXPECT_EQ(config->value("batch_write_final"), xp::Json(false));
}

} // namespace
