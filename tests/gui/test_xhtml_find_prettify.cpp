// The XHTML tab's find bar and prettifier.
#include "gui/XhtmlTabFixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

using xp::test::XhtmlTabFixture;

// Text is set with setPlainText(), which puts the cursor at the start and clears the undo history,
// so each test begins its search at offset 0.
class FindReplaceTest : public XhtmlTabFixture {
protected:
    void set_text(const QString& text) { tab->text_preview->setPlainText(text); }
    QString selection() const { return tab->text_preview->textCursor().selectedText(); }
    int cursor_pos() const { return tab->text_preview->textCursor().position(); }
    int selection_start() const { return tab->text_preview->textCursor().selectionStart(); }
};

// Searches on from the cursor and starts over at the top after the last hit, without telling the
// user. A message appears only if the whole text has no match.
TEST_F(FindReplaceTest, FindIgnoresCaseAndWrapsAround)
{
    EXPECT_EQ(tab->input_find->placeholderText(), QStringLiteral("찾을 내용"));
    EXPECT_EQ(tab->input_replace->placeholderText(), QStringLiteral("바꿀 내용"));
    set_text(QStringLiteral("Abc x ABC y abc"));
    tab->input_find->setText(QStringLiteral("abc"));
    // Offsets of "Abc", "ABC" and "abc" in the text, then 0 again for the wrap.
    const std::vector<int> starts = {0, 6, 12, 0};
    for (int expected : starts) {
        tab->btn_find_next->click();
        EXPECT_EQ(selection_start(), expected);
        EXPECT_EQ(selection().toLower(), QStringLiteral("abc"));
    }
    EXPECT_EQ(dialogs.asked.size(), 0);

    tab->input_find->setText(QStringLiteral("zzz"));
    tab->btn_find_next->click();
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("결과"));
    EXPECT_EQ(info->text, QStringLiteral("일치하는 내용이 없습니다."));
    // The cursor stood at 3, behind the hit from the wrap. The failed search leaves it at the
    // start of the text with nothing selected.
    EXPECT_EQ(cursor_pos(), 0);
    EXPECT_FALSE(tab->text_preview->textCursor().hasSelection());

    // Empty find text: nothing at all.
    tab->input_find->clear();
    tab->find_next();
    tab->replace_all_text();
    // Still the one message from "zzz", so neither call with empty find text opened a dialog.
    EXPECT_EQ(dialogs.asked.size(), 1);
}

// Finding ignores case but replacing does not. Each click replaces the selection only if it equals
// the find text exactly, then moves to the next hit. With nothing selected, the first click
// therefore just finds.
TEST_F(FindReplaceTest, ReplaceOnlyReplacesAnExactFind)
{
    set_text(QStringLiteral("cat CAT cat"));
    tab->input_find->setText(QStringLiteral("cat"));
    tab->input_replace->setText(QStringLiteral("dog"));
    tab->btn_replace->click();  // only finds
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral("cat CAT cat"));
    EXPECT_EQ(selection_start(), 0);
    tab->btn_replace->click();  // replaces the first, finds "CAT"
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral("dog CAT cat"));
    EXPECT_EQ(selection(), QStringLiteral("CAT"));
    tab->btn_replace->click();  // "CAT" differs in case: skipped
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral("dog CAT cat"));
    // The skipped "CAT" stays in the text and the search still moves on, to the last "cat" at
    // offset 8. Without that step the button would be stuck on "CAT".
    EXPECT_EQ(selection_start(), 8);
    tab->btn_replace->click();
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral("dog CAT dog"));
}

// Unlike the single replace, this one also changes hits in another case, so "A" counts and the
// total is 3. The replacement contains the find text, which shows that inserted text is not
// searched again: "a" becomes "aa" once and no more.
TEST_F(FindReplaceTest, ReplaceAllIsOneUndoStepAndCounts)
{
    set_text(QStringLiteral("a-A-a"));
    tab->input_find->setText(QStringLiteral("a"));
    tab->input_replace->setText(QStringLiteral("aa"));
    tab->btn_replace_all->click();
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral("aa-aa-aa"));
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("완료"));
    EXPECT_EQ(info->text, QStringLiteral("총 3개의 항목이 바뀌었습니다."));
    // One undo must revert all three replacements, so they have to share one edit block.
    tab->text_preview->undo();
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral("a-A-a"));

    tab->text_preview->moveCursor(QTextCursor::End);
    tab->input_find->setText(QStringLiteral("없음"));
    tab->btn_replace_all->click();
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text,
              QStringLiteral("총 0개의 항목이 바뀌었습니다."));
    // The cursor was put at the end just before, so 0 shows that it goes to the start even when
    // nothing matched.
    EXPECT_EQ(cursor_pos(), 0);
}

// The marker class is matched case-sensitively, so "befoRe" gives no row until the replacement
// corrects it. The row count is read without waiting, which means the rebuild must run inside
// replace_all_text() and not through the refresh timer.
TEST_F(FindReplaceTest, ReplaceAllRebuildsTheTableAtOnce)
{
    tab->load_xhtml(write(QStringLiteral("x.xhtml"),
                          QStringLiteral("<p><em class=\"llm_gramma_befoRe\">a b</em></p>")));
    EXPECT_EQ(tab->word_table->rowCount(), 0);
    tab->input_find->setText(QStringLiteral("befoRe"));
    tab->input_replace->setText(QStringLiteral("before"));
    tab->replace_all_text();
    EXPECT_EQ(tab->word_table->rowCount(), 1);
}

// A hit moves the editor's cursor like any other move, so the row of the marker around it gets
// selected. The find text occurs just once, in the second marker, hence row 1.
TEST_F(FindReplaceTest, FoundMarkerSelectsItsRow)
{
    tab->load_xhtml(write(QStringLiteral("x.xhtml"),
                          QStringLiteral("<p>a <em class=\"llm_gramma_before\">가 나</em></p>\n"
                                         "<p>b <em class=\"llm_gramma_before\">다 라</em></p>")));
    tab->input_find->setText(QStringLiteral("다"));
    tab->find_next();
    ASSERT_EQ(tab->word_table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(tab->word_table->selectionModel()->selectedRows()[0].row(), 1);
}

// ---------------------------------------------------------------------------

class PrettifyTest : public XhtmlTabFixture {};

TEST_F(PrettifyTest, ContextMenuOffersIt)
{
    // The test takes ownership of the menu it gets, so the pointer frees it even when an ASSERT
    // ends the test early.
    std::unique_ptr<QMenu> menu(tab->build_context_menu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.last()->text(), QStringLiteral("Prettify (코드 자동 정렬)"));
    // Guards the index size() - 2 in the next check.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());

    tab->text_preview->setPlainText(QStringLiteral("<body><p>x</p></body>"));
    actions.last()->trigger();
    // Nested blocks are indented by four blanks per level, while a paragraph with plain text stays
    // on one line.
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral("<body>\n    <p>x</p>\n</body>"));
}

// Checks the layout, the marker's survival and the undo step together. The marker must come out
// character for character the same, since the table and the restore read its attributes from the
// text.
TEST_F(PrettifyTest, ReplacesTheTextAsOneUndoableEditAndRefreshesSoon)
{
    const QString marker = QStringLiteral(
        "<em class=\"llm_gramma_after\" data-prev=\"a\" data-next=\"b\" data-before=\"c d\" "
        "data-result=\"spaced\">c d</em>");
    const QString doc = QStringLiteral("<html><body><p>x ") + marker +
                        QStringLiteral("</p> <p>y</p></body></html>");
    tab->load_xhtml(write(QStringLiteral("p.xhtml"), doc));
    // Makes an edit before the prettifier runs. The blank disappears from the formatted text, and
    // the undo at the end must bring it back, which shows that the two edits are separate undo
    // steps.
    tab->text_preview->insertPlainText(QStringLiteral(" "));
    ASSERT_EQ(tab->word_table->rowCount(), 1);
    tab->word_table->setRowCount(0);  // shows that the refresh comes from the prettifier

    tab->prettify_code();
    // The blank between the two paragraphs becomes an empty line, and the leading blank is
    // dropped.
    const QString expected = QStringLiteral("<html>\n    <body>\n        <p>x ") + marker +
                             QStringLiteral("</p>\n\n        <p>y</p>\n    </body>\n</html>");
    EXPECT_EQ(tab->text_preview->toPlainText(), expected);
    EXPECT_EQ(tab->text_preview->textCursor().position(), 0);
    // The guard must be released again; if it stayed set, the delayed refresh below would do
    // nothing and the row would never return.
    EXPECT_FALSE(tab->_navigating);
    EXPECT_EQ(tab->update_timer->interval(), 100);
    EXPECT_TRUE(tab->is_modified());
    ASSERT_TRUE(wait_for([&] { return tab->word_table->rowCount() == 1; }, 2000));
    EXPECT_EQ(dialogs.asked.size(), 0);

    // One undo brings back the text as it was before, typed blank included.
    tab->text_preview->undo();
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral(" ") + doc);
}

// Two inputs that must leave the text unchanged: one fails with a message, the other has nothing
// to format and stays silent.
TEST_F(PrettifyTest, FailureLeavesTheTextAlone)
{
    // Spans nested 2000 deep and never closed make the prettifier report an error. The guard has
    // to be released on this path too, or the table and the editor would stop following each
    // other.
    QString deep;
    for (int i = 0; i < 2000; ++i) deep += QStringLiteral("<span>");
    tab->text_preview->setPlainText(deep);
    tab->prettify_code();
    const auto* box = dialogs.last(QStringLiteral("critical"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, QStringLiteral("정렬 실패"));
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("코드 정리 중 오류가 발생했습니다:\n")));
    EXPECT_EQ(tab->text_preview->toPlainText(), deep);
    EXPECT_FALSE(tab->_navigating);

    tab->text_preview->setPlainText(QStringLiteral(" \n "));
    tab->prettify_code();
    EXPECT_EQ(tab->text_preview->toPlainText(), QStringLiteral(" \n "));
    // Still 1, the error box from the first part, so text of blanks alone opens no dialog.
    EXPECT_EQ(dialogs.asked.size(), 1);
}
