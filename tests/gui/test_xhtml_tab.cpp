// XhtmlTab: settings-backed controls, loading and saving, the tag merge and
// the output names of the two actions.
#include "gui/XhtmlTabFixture.h"

#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using xp::test::XhtmlTabFixture;

namespace {

// A word broken over two lines: this one ends in "wor" and the next starts with "ld". The tag
// merge has to join the paragraphs and mark "wor ld" as an open question.
const char* kLine1 = "<p><span style=\"font-size:10.0pt;\">hello wor</span></p>";
const char* kLine2 = "<p><span style=\"font-size:10.0pt;\">ld again now</span></p>";
// The expected result of merging the two lines above. data-prev and data-next hold the
// neighbouring words, "hello" and "again", and the two equal spans have become one.
const char* kMergedLine =
    "<p><span style=\"font-size:10.0pt;\">hello <em class=\"llm_gramma_before\" "
    "data-prev=\"hello\" data-next=\"again\">wor ld</em> again now</span></p>";

QString doc_with(const QString& body)
{
    // There is no line break after the closing tag, so text inserted at the end of the document
    // needs to bring its own.
    return QStringLiteral("<html>\n<body>\n\n") + body + QStringLiteral("\n</body>\n</html>");
}

QString two_broken_lines()
{
    // Input of the merge tests; merged_doc() is the matching output, so the two must be changed
    // together.
    return doc_with(QString::fromUtf8(kLine1) + QLatin1Char('\n') + QString::fromUtf8(kLine2));
}

QString merged_doc()
{
    return doc_with(QString::fromUtf8(kMergedLine));
}

QByteArray settings_bytes(const QString& config_dir)
{
    // Reads the file itself instead of asking config, so a test can tell a saved value from one
    // that is only held in memory.
    return xp::test::read_file(QDir(config_dir).filePath(QStringLiteral("settings.json")));
}

} // namespace

// ---------------------------------------------------------------------------

TEST_F(XhtmlTabFixture, StartsWithTheFirstOptionAndHiddenPromptList)
{
    EXPECT_EQ(tab->combo_option->count(), 2);
    EXPECT_EQ(tab->combo_option->currentText(), QStringLiteral("1. 태그 정리"));
    // isHidden() reads the widget's own state. isVisible() would also be false as long as a parent
    // is not shown, and so could not tell the two options apart.
    EXPECT_TRUE(tab->lbl_prompt->isHidden());
    EXPECT_TRUE(tab->combo_prompt->isHidden());
    tab->combo_option->setCurrentIndex(1);
    EXPECT_FALSE(tab->lbl_prompt->isHidden());
    EXPECT_FALSE(tab->combo_prompt->isHidden());
    tab->combo_option->setCurrentIndex(0);
    EXPECT_TRUE(tab->combo_prompt->isHidden());

    // The construction applied and saved the wrap state.
    EXPECT_TRUE(QFile::exists(QDir(config_dir()).filePath(QStringLiteral("settings.json"))));
    EXPECT_FALSE(tab->chk_word_wrap->isChecked());
    EXPECT_EQ(tab->text_preview->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Where Consolas is not installed, the font that was really matched has to be fixed-pitch.
    // QFontInfo describes that matched font, while QFont only repeats the request.
    EXPECT_TRUE(tab->text_preview->font().family() == QStringLiteral("Consolas") ||
                QFontInfo(tab->text_preview->font()).fixedPitch());
    EXPECT_EQ(tab->text_preview->font().pointSize(), 10);
}

TEST_F(XhtmlTabFixture, WordWrapIsSavedAtOnce)
{
    tab->chk_word_wrap->setChecked(true);
    EXPECT_EQ(tab->text_preview->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The file is read right after the toggle, with no save call and no event loop in between, so
    // the handler itself must have written it.
    EXPECT_TRUE(settings_bytes(config_dir()).contains("\"word_wrap\": true"));
    tab->chk_word_wrap->setChecked(false);
    EXPECT_EQ(tab->text_preview->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(settings_bytes(config_dir()).contains("\"word_wrap\": false"));
}

// Starts the tab with settings already on disk: wrap switched on and a prompt name that the prompt
// file does not contain. The test loads nothing itself, so these files must exist before the tab
// is built, which is what prepare_config provides for.
class SavedStateFixture : public XhtmlTabFixture {
protected:
    void prepare_config(const QString& d) override
    {
        xp::test::write_file(QDir(d).filePath(QStringLiteral("settings.json")),
                             "{\"word_wrap\": true, \"selected_preprocess_prompt\": \"없는 프롬프트\"}");
        // The prompts come in both accepted shapes, a plain string and an object with "content".
        // Both have to appear in the list.
        xp::test::write_file(QDir(d).filePath(QStringLiteral("preprocess_prompt.json")),
                             "{\"둘째\": \"내용\", \"셋째\": {\"content\": \"c\"}}");
    }
};

TEST_F(SavedStateFixture, RestoresWrapAndKeepsAMissingPromptName)
{
    EXPECT_TRUE(tab->chk_word_wrap->isChecked());
    EXPECT_EQ(tab->text_preview->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // Three entries: the default prompt and the two from the file. As the saved name is not among
    // them, the list shows the default, while the setting keeps the missing name.
    ASSERT_EQ(tab->combo_prompt->count(), 3);
    EXPECT_EQ(tab->combo_prompt->currentText(), xp::kDefaultPromptName);
    // Filling the list did not pick a prompt for the user.
    EXPECT_EQ(config->text("selected_preprocess_prompt"), QStringLiteral("없는 프롬프트"));
    // Refilling a combo box changes its current entry along the way. The file must stay the same
    // byte for byte, or such a change would replace the user's saved choice.
    const QByteArray before = settings_bytes(config_dir());
    tab->update_prompt_combo();
    EXPECT_EQ(settings_bytes(config_dir()), before);

    tab->combo_prompt->setCurrentText(QStringLiteral("셋째"));
    EXPECT_EQ(config->text("selected_preprocess_prompt"), QStringLiteral("셋째"));
    EXPECT_TRUE(settings_bytes(config_dir()).contains("\"selected_preprocess_prompt\": \"셋째\""));

    // A refill keeps the chosen prompt current.
    config->set_prompt(QStringLiteral("넷째"), xp::Json::object());
    // The fourth prompt was added to config directly, so the list learns of it only through this
    // call.
    tab->update_prompt_combo();
    EXPECT_EQ(tab->combo_prompt->count(), 4);
    EXPECT_EQ(tab->combo_prompt->currentText(), QStringLiteral("셋째"));
}

TEST_F(XhtmlTabFixture, FailedSettingsSaveIsReported)
{
    // The settings file's place is taken by a folder: every save fails.
    QFile::remove(QDir(config_dir()).filePath(QStringLiteral("settings.json")));
    // The file has to be removed first, because building the tab has already written it and a
    // folder cannot be created over a file.
    QDir().mkpath(QDir(config_dir()).filePath(QStringLiteral("settings.json")));
    tab->chk_word_wrap->setChecked(true);
    ASSERT_EQ(dialogs.count(QStringLiteral("critical")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("critical"))->title, QStringLiteral("저장 실패"));
    // A failed save does not undo the change: the editor wraps and config holds the new value,
    // although neither reached the disk.
    EXPECT_EQ(tab->text_preview->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(config->boolean("word_wrap"));
}

TEST_F(XhtmlTabFixture, ActionsWithoutAFileOnlyWarn)
{
    tab->text_preview->setPlainText(QStringLiteral("typed"));
    tab->btn_run->click();
    tab->btn_save->click();
    // ASSERT stops the test before the indexing below if a dialog is missing. Exactly two means
    // that each button warned once and opened nothing else.
    ASSERT_EQ(dialogs.asked.size(), 2);
    EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("경고"));
    EXPECT_EQ(dialogs.asked[0].text, QStringLiteral("XHTML 파일을 먼저 불러오세요."));
    EXPECT_EQ(dialogs.asked[1].title, QStringLiteral("경고"));
    EXPECT_EQ(dialogs.asked[1].text, QStringLiteral("저장할 대상이 없습니다. 파일을 먼저 불러오세요."));
    EXPECT_EQ(editor_text(), QStringLiteral("typed"));
}

TEST_F(XhtmlTabFixture, OpenLoadEditAndSave)
{
    const QString file = write(QStringLiteral("문서.xhtml"), merged_doc());
    dialogs.files.push_back(file);
    tab->btn_open->click();
    ASSERT_EQ(dialogs.count(QStringLiteral("open_file")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("open_file"))->title, QStringLiteral("XHTML 열기"));
    EXPECT_EQ(dialogs.last(QStringLiteral("open_file"))->text,
              QStringLiteral("XHTML Files (*.xhtml *.html)"));
    EXPECT_EQ(tab->xhtml_path, file);
    // The editor has to hold the file's text unchanged, without added or lost line breaks, because
    // saving writes this text back.
    EXPECT_EQ(editor_text(), merged_doc());
    EXPECT_EQ(tab->word_table->rowCount(), 1) << "the table is filled at once";

    // A cancelled open changes nothing.
    tab->btn_open->click();
    // The queue of file names was used up by the first open, so the second one counts as
    // cancelled.
    EXPECT_EQ(tab->xhtml_path, file);

    tab->text_preview->moveCursor(QTextCursor::End);
    tab->text_preview->insertPlainText(QStringLiteral("\n<!-- 메모 -->"));
    tab->btn_save->click();
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("저장 완료"));
    EXPECT_EQ(info->text, QStringLiteral("변경 사항이 저장되었습니다:\n") + QDir::toNativeSeparators(file));
    // Reads the file back to show that the typed line, Hangul included, reached the disk, and that
    // saving went to the opened path without asking for a name.
    EXPECT_EQ(xp::read_text_file(file), merged_doc() + QStringLiteral("\n<!-- 메모 -->"));
}

TEST_F(XhtmlTabFixture, UnreadableFilesKeepTheCurrentDocument)
{
    const QString good = write(QStringLiteral("good.xhtml"), merged_doc());
    tab->load_xhtml(good);
    // The unsaved edit tells "kept" from "loaded again": a tab that went back to the good file
    // after the error would lose these words.
    tab->text_preview->insertPlainText(QStringLiteral("unsaved "));
    const QString text = editor_text();

    const QString bad = path(QStringLiteral("bad.xhtml"));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the file
    // cannot be decoded.
    xp::test::write_file(bad, QByteArray("<p>\xc3\x28</p>"));
    for (const QString& p : {bad, path(QStringLiteral("missing.xhtml"))}) {
        tab->load_xhtml(p);
        const auto* box = dialogs.last(QStringLiteral("critical"));
        ASSERT_NE(box, nullptr) << p.toStdString();
        EXPECT_EQ(box->title, QStringLiteral("오류"));
        // The path in the message uses the platform's separators, so the expected path is
        // converted in the same way.
        EXPECT_TRUE(box->text.contains(QDir::toNativeSeparators(p))) << box->text.toStdString();
        EXPECT_EQ(tab->xhtml_path, good);
        EXPECT_EQ(editor_text(), text);
    }
}

TEST_F(XhtmlTabFixture, FailedSaveKeepsEverything)
{
    const QString file = write(QStringLiteral("d/x.xhtml"), merged_doc());
    tab->load_xhtml(file);
    tab->text_preview->insertPlainText(QStringLiteral("edit "));
    const QString text = editor_text();
    // The file's place is taken by a folder, so it cannot be replaced.
    QFile::remove(file);
    // remove() must come first, since mkpath cannot put a folder where a file stands.
    QDir().mkpath(file);

    tab->save_changes();
    const auto* box = dialogs.last(QStringLiteral("critical"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, QStringLiteral("저장 실패"));
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("오류가 발생했습니다:\n")));
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
    // The editor still has the edit and the tab its path, so the user can try again once the cause
    // is gone.
    EXPECT_EQ(editor_text(), text);
    EXPECT_EQ(tab->xhtml_path, file);
}

TEST_F(XhtmlTabFixture, TagMergeWritesBesideAndContinuesThere)
{
    const QString file = write(QStringLiteral("report.xhtml"), two_broken_lines());
    tab->load_xhtml(file);
    tab->text_preview->insertPlainText(QStringLiteral("lost edit"));

    // The inserted text makes the document modified, so running the action asks about saving
    // first. The answer must be queued before the click.
    dialogs.save_answers.push_back(xp::Dialogs::SaveAnswer::Discard);
    tab->btn_run->click();
    EXPECT_EQ(dialogs.count(QStringLiteral("ask_save")), 1);
    const QString merged = path(QStringLiteral("report_merged.xhtml"));
    ASSERT_EQ(tab->xhtml_path, merged);
    // The merge reads the file on disk and not the editor: "lost edit" appears neither in the
    // output nor in the editor afterwards.
    EXPECT_EQ(xp::read_text_file(merged), merged_doc());
    EXPECT_EQ(editor_text(), merged_doc()) << "edits the user chose not to save are replaced";
    EXPECT_EQ(xp::read_text_file(file), two_broken_lines());
    ASSERT_EQ(tab->word_table->rowCount(), 1);
    EXPECT_EQ(cell(0, WordTable::ColBefore), QStringLiteral("wor ld"));
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("완료"));
    EXPECT_EQ(info->text, QStringLiteral("태그 병합 정리가 완료되었습니다."));
    // The undo history has to be empty after the switch. Otherwise an undo would bring the old
    // document's text back under the new path, and the next save would write it there.
    EXPECT_FALSE(tab->text_preview->document()->isUndoAvailable());
    // Its questions are the next step's work.
    EXPECT_EQ(tab->combo_option->currentText(), QStringLiteral("2. LLM 정리"));

    // The merge has moved the option on to the second step, so it must be set back before the
    // button merges again.
    tab->combo_option->setCurrentIndex(0);
    tab->btn_run->click();
    EXPECT_EQ(tab->xhtml_path, path(QStringLiteral("report_merged_merged.xhtml")));
    // Merging a merged document changes nothing in its text, and the existing marker is not
    // wrapped a second time. The name simply gets the suffix once more.
    EXPECT_EQ(xp::read_text_file(*tab->xhtml_path), merged_doc());
}

TEST_F(XhtmlTabFixture, TagMergeNeverOverwritesAnHtmlFile)
{
    const QString file = write(QStringLiteral("page.html"), two_broken_lines());
    tab->load_xhtml(file);
    tab->run_action();
    EXPECT_EQ(xp::read_text_file(file), two_broken_lines());
    // The suffix goes in front of ".html" just as it does for ".xhtml", so the output never has
    // the name of its input.
    EXPECT_EQ(tab->xhtml_path, path(QStringLiteral("page_merged.html")));
    EXPECT_EQ(xp::read_text_file(*tab->xhtml_path), merged_doc());
}

TEST_F(XhtmlTabFixture, TagMergeThatCannotWriteKeepsTheTab)
{
    const QString file = write(QStringLiteral("r.xhtml"), two_broken_lines());
    tab->load_xhtml(file);
    QDir().mkpath(path(QStringLiteral("r_merged.xhtml")));  // the output's place is a folder
    tab->run_action();
    const auto* box = dialogs.last(QStringLiteral("critical"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, QStringLiteral("오류"));
    // The tab changes over only after the output has been written. Had it switched first, path and
    // text would now belong to a file that does not exist.
    EXPECT_EQ(tab->xhtml_path, file);
    EXPECT_EQ(editor_text(), two_broken_lines());
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
}

struct OutputNameCase {
    const char* path;
    const char* stem;
    const char* expected;
};

// output_path is a static function, so a plain parameterized test is enough and no tab or test
// folder is set up.
class OutputNames : public ::testing::TestWithParam<OutputNameCase> {};

TEST_P(OutputNames, Names)
{
    const OutputNameCase& c = GetParam();
    EXPECT_EQ(XhtmlTab::output_path(QString::fromUtf8(c.path), QString::fromUtf8(c.stem)),
              QString::fromUtf8(c.expected));
}

// The suffix goes before the extension, whose case is kept: REPORT.XHTML gives
// REPORT_llm_clean.XHTML. Without an extension it is appended, and the dot in the folder "d.v2"
// does not count as one. The leading dot of ".hidden" does not start an extension either.
INSTANTIATE_TEST_SUITE_P(
    XhtmlTab, OutputNames,
    ::testing::Values(
        OutputNameCase{"/d/report.xhtml", "_merged", "/d/report_merged.xhtml"},
        OutputNameCase{"/d/report_merged.xhtml", "_llm_clean", "/d/report_merged_llm_clean.xhtml"},
        OutputNameCase{"/d/a.xhtml.bak/report.xhtml", "_merged", "/d/a_merged.xhtml.bak/report_merged.xhtml"},
        OutputNameCase{"/d/page.html", "_merged", "/d/page_merged.html"},
        OutputNameCase{"/d/REPORT.XHTML", "_llm_clean", "/d/REPORT_llm_clean.XHTML"},
        OutputNameCase{"/d.v2/noext", "_merged", "/d.v2/noext_merged"},
        OutputNameCase{"/d/.hidden", "_merged", "/d/.hidden_merged"}));

TEST_F(XhtmlTabFixture, SaveWritesWhatTheEditorHolds)
{
    // Tabs and other characters come back as they were loaded...
    const QString plain = path(QStringLiteral("plain.xhtml"));
    // The literal is split after \x01 because a hex escape takes in all hex digits that follow:
    // "\x01c" would be one character. EF BB BF in the middle of a line is U+FEFF as text, not a
    // mark at the file's start.
    xp::test::write_file(plain, QByteArray("<p>\ta b\xEF\xBB\xBF</p>\r\n<p>\x01" "c</p>"));
    tab->load_xhtml(plain);
    tab->save_changes();
    // The expected text has plain \n, since line ends are compared in normalized form.
    EXPECT_EQ(xp::read_text_file(plain), QStringLiteral("<p>\ta b\uFEFF</p>\n<p>\u0001c</p>"));

    // ...no-break spaces are written as ordinary spaces, and the markers
    // behind them are still found at the right place.
    const QString nbsp = path(QStringLiteral("nbsp.xhtml"));
    const QString marker = QStringLiteral("<em class=\"llm_gramma_before\">a b</em>");
    // A no-break space and an ordinary one are both a single QChar, so swapping them leaves the
    // positions of the marker behind them unchanged.
    xp::write_text_file(nbsp, QStringLiteral("<p>x\u00a0y ") + marker + QStringLiteral("</p>"));
    tab->load_xhtml(nbsp);
    tab->on_table_cell_clicked(0, 0);
    EXPECT_EQ(tab->text_preview->textCursor().selectedText(), marker);
    tab->save_changes();
    EXPECT_EQ(xp::read_text_file(nbsp), QStringLiteral("<p>x y ") + marker + QStringLiteral("</p>"));
}

TEST_F(XhtmlTabFixture, LongDocumentIsColouredAsItComesIntoView)
{
    QStringList lines;
    for (int i = 0; i < 3000; ++i) lines << QStringLiteral("<p class=\"c\">line %1</p>").arg(i);
    tab->load_xhtml(write(QStringLiteral("long.xhtml"), lines.join(QLatin1Char('\n'))));
    QTextDocument* doc = tab->text_preview->document();
    // The highlighter stores its colours as format ranges in the block's layout. An empty list
    // therefore means that the block has not been coloured yet.
    const auto coloured = [doc](int block) {
        return !doc->findBlockByNumber(block).layout()->formats().isEmpty();
    };
    EXPECT_TRUE(coloured(0));
    EXPECT_FALSE(coloured(2500)) << "blocks off screen wait until they are shown";

    QTextCursor c(doc->findBlockByNumber(2500));
    tab->text_preview->setTextCursor(c);
    tab->text_preview->ensureCursorVisible();
    // Colouring follows the scrolling through the event loop, so it has to be waited for.
    EXPECT_TRUE(wait_for([&] { return coloured(2500); }, 3000));

    // An edit colours the edited line wherever it is.
    QTextCursor far(doc->findBlockByNumber(1200));
    // This cursor belongs to the document and not to the editor, so the insertion does not scroll.
    // Block 1200 lies outside both places shown so far, and its colours are checked at once,
    // without waiting.
    far.insertText(QStringLiteral("<b>"));
    EXPECT_TRUE(coloured(1200));
}

TEST_F(XhtmlTabFixture, FinalDocumentOfTheEditorsTextAsXhtmlAndText)
{
    const QString judged = QStringLiteral(
        "<p><span style=\"font-size:10.0pt;\">hello <em class=\"llm_gramma_after\" data-prev=\"hello\" "
        "data-next=\"again\" data-before=\"wor ld\" data-result=\"nospaced\">world</em> again now</span></p>");
    const QString file = write(QStringLiteral("report_raw_merged_llm_clean.xhtml"), doc_with(judged));
    tab->load_xhtml(file);
    // An open question typed in and not saved: the final document is what
    // the editor shows.
    tab->text_preview->moveCursor(QTextCursor::End);
    // mid(3) cuts the "<p>" off kMergedLine, as the literal in front of it already supplies one.
    tab->text_preview->insertPlainText(QStringLiteral("\n<p>") + QString::fromUtf8(kMergedLine).mid(3));

    const QString final_path = path(QStringLiteral("final.xhtml"));
    dialogs.files.push_back(final_path);
    tab->btn_save_final->click();
    const auto* asked = dialogs.last(QStringLiteral("save_file"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->title, QStringLiteral("최종본 저장"));
    // Named after the document, beside it: the name before its first "_raw".
    EXPECT_TRUE(asked->text.startsWith(path(QStringLiteral("report_final.xhtml")) + QLatin1Char('|')))
        << asked->text.toStdString();
    const QString final_text = xp::read_text_file(final_path);
    EXPECT_TRUE(final_text.startsWith(QStringLiteral("<html lang=\"ko\" xml:lang=\"ko\">\n")));
    // A judged marker is replaced by its content, here "world". The open question keeps the space
    // it holds, "wor ld", and is the one counted in the message below.
    EXPECT_TRUE(final_text.contains(QStringLiteral("hello world again now")));
    EXPECT_TRUE(final_text.contains(QStringLiteral("hello wor ld again now")));
    EXPECT_FALSE(final_text.contains(QStringLiteral("llm_gramma")));
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("저장 완료"));
    EXPECT_EQ(info->text, QStringLiteral("최종본이 저장되었습니다:\n") + QDir::toNativeSeparators(final_path) +
                              QStringLiteral("\n\n판정이 없는 질문 1개는 띄어 썼습니다."));
    // The review stays as it was: the tab's file and its unsaved edit.
    EXPECT_EQ(tab->xhtml_path, file);
    // Writing the final document must not count as saving: the tab stays modified and the file on
    // disk still lacks the typed question.
    EXPECT_TRUE(tab->is_modified());
    EXPECT_EQ(xp::read_text_file(file), doc_with(judged));

    const QString text_path = path(QStringLiteral("final.txt"));
    dialogs.files.push_back(text_path);
    tab->btn_save_text->click();
    asked = dialogs.last(QStringLiteral("save_file"));
    EXPECT_EQ(asked->title, QStringLiteral("텍스트로 저장"));
    EXPECT_TRUE(asked->text.startsWith(path(QStringLiteral("report_final.txt")) + QLatin1Char('|')));
    // The text form has one line for each paragraph, without tags, and ends with a line break.
    EXPECT_EQ(xp::read_text_file(text_path), QStringLiteral("hello world again now\nhello wor ld again now\n"));

    // Cancelling the dialog writes nothing; the current file is never the target.
    const int infos = dialogs.count(QStringLiteral("information"));
    tab->btn_save_final->click();
    dialogs.files.push_back(file);
    tab->btn_save_final->click();
    // Two attempts are covered by one count: the first finds no queued name and is cancelled, the
    // second picks the open file itself and is refused with a warning. Neither may report success.
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), infos);
    EXPECT_EQ(dialogs.last(QStringLiteral("warning"))->title, QStringLiteral("경고"));
    EXPECT_EQ(xp::read_text_file(file), doc_with(judged));
}
