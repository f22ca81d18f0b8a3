// The XHTML tab's word table: rows, navigation both ways with its guard,
// restore with undo, the refresh debounce and the JSON Lines export.
#include "gui/XhtmlTabFixture.h"

#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>

using xp::test::XhtmlTabFixture;

namespace {

// One multi-argument arg() call fills the three places in a single pass, so a "%1" inside a value
// would stay plain text. Nothing is escaped: before and result must not hold a double quote, or
// their attribute would end early. The arguments are UTF-8 bytes, hence fromUtf8 for the Hangul.
QString after_marker(const char* before, const char* result, const char* content)
{
    return QStringLiteral("<em class=\"llm_gramma_after\" data-prev=\"p\" data-next=\"n\" "
                          "data-before=\"%1\" data-result=\"%2\">%3</em>")
        .arg(QString::fromUtf8(before), QString::fromUtf8(result), QString::fromUtf8(content));
}

// Uses the same data-prev "p" and data-next "n" as after_marker, so before_marker(b) is exactly
// the text that restoring after_marker(b, ...) has to leave in the editor.
QString before_marker(const char* content)
{
    return QStringLiteral("<em class=\"llm_gramma_before\" data-prev=\"p\" data-next=\"n\">%1</em>")
        .arg(QString::fromUtf8(content));
}

// One marker per line, each behind a short prefix, plus one marker the review
// rule does not read (its content holds "<").
QStringList marker_lines()
{
    // Lines a to g become table rows 0 to 6 in this order, and the tests address rows by these
    // numbers, so an inserted line shifts them. Lines a, c and d carry known verdicts, e one that
    // differs only in case, f an empty verdict with a backslash and quotes for the JSON escaping,
    // and g lacks data-before, data-prev and data-next. Line b is an open question. Line h gets no
    // row; standing last, it leaves line and row numbers equal.
    return {
        QStringLiteral("<p>a ") + after_marker("wor ld", "spaced", "wor ld") + QStringLiteral("</p>"),
        QStringLiteral("<p>b ") + before_marker("프로 젝트") + QStringLiteral("</p>"),
        QStringLiteral("<p>c ") + after_marker("프로 젝트", "nospaced", "프로젝트") + QStringLiteral("</p>"),
        QStringLiteral("<p>d ") + after_marker("x y", "ambiguous", "x y") + QStringLiteral("</p>"),
        QStringLiteral("<p>e ") + after_marker("x y", "Spaced", "x y") + QStringLiteral("</p>"),
        QStringLiteral("<p>f ") + after_marker("x\\ y", "", "x \"y\"") + QStringLiteral("</p>"),
        QStringLiteral("<p>g <em class=\"llm_gramma_after\" data-result=\"spaced\">u v</em></p>"),
        QStringLiteral("<p>h <em class=\"llm_gramma_before\">a<b c</em></p>"),
    };
}

// Joined without a final newline, so a test can compare editor_text() with this string directly
// after a load.
QString marker_doc() { return marker_lines().join(QLatin1Char('\n')); }

} // namespace

// The helpers drive the live widgets: load goes through a file on disk, put_cursor moves the
// editor's own cursor and click_restore sends a mouse event, so the connections between editor and
// table take part. Tests that want one slot alone call it on tab directly.
class WordTableTest : public XhtmlTabFixture {
protected:
    void load(const QString& text)
    {
        // Each load writes over the same m.xhtml in the test folder. The name matters to the
        // export test, which expects the proposal m.jsonl made from it.
        tab->load_xhtml(write(QStringLiteral("m.xhtml"), text));
    }
    // Position of the n-th occurrence of needle in the editor's text.
    qsizetype pos_of(const QString& needle, int n = 0) const
    {
        // Starting at -1 makes the first search begin at 0. n must be smaller than the number of
        // occurrences: once a search gives -1, the next round starts at 0 again and finds the
        // first occurrence a second time.
        qsizetype p = -1;
        for (int i = 0; i <= n; ++i) p = editor_text().indexOf(needle, p + 1);
        return p;
    }
    void put_cursor(qsizetype pos)
    {
        // textCursor() returns a copy, so the moved cursor has to be handed back before the editor
        // follows it. setPosition without KeepAnchor also drops a selection left by an earlier
        // step.
        QTextCursor c = tab->text_preview->textCursor();
        c.setPosition(int(pos));
        tab->text_preview->setTextCursor(c);
    }
    void click_restore(int row)
    {
        // The rectangle is taken in viewport coordinates, so the event goes to the viewport and
        // not to the table widget, whose own origin lies at the header. The row has to be scrolled
        // into view for the click to land on its button.
        const QRect r = tab->word_table->restore_button_rect(row);
        QTest::mouseClick(tab->word_table->viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST_F(WordTableTest, ShowsEveryMarkerTheReviewRuleReads)
{
    const QHeaderView* header = tab->word_table->horizontalHeader();
    EXPECT_EQ(tab->word_table->columnCount(), 5);
    EXPECT_EQ(tab->word_table->horizontalHeaderItem(2)->text(), QStringLiteral("결과"));
    EXPECT_EQ(tab->word_table->horizontalHeaderItem(3)->text(), QStringLiteral("근거"));
    EXPECT_EQ(tab->word_table->horizontalHeaderItem(4)->text(), QStringLiteral("복원"));
    // Columns 2 and 4 are held to fixed widths, while column 3 is compared with
    // source_column_width() instead of a number. These checks run before the first load, so they
    // show the layout of an empty table.
    EXPECT_EQ(header->sectionSize(2), 45);
    EXPECT_EQ(header->sectionSize(3), tab->word_table->source_column_width());
    EXPECT_EQ(header->sectionSize(4), 50);
    EXPECT_FALSE(tab->word_table->verticalHeader()->isVisible());

    load(marker_doc());
    struct Row {
        const char* before;
        const char* after;
        const char* result;
        bool restorable;
    };
    // Known verdicts are shown as short labels: "spaced" as [sp], "nospaced" as [nsp], "ambiguous"
    // as [amb]. The match is case-sensitive, so "Spaced" appears unchanged, and an empty verdict
    // stays empty. The open question in row 1 has no after text and nothing to restore. The last
    // row has no before text but can still be restored.
    const std::vector<Row> expected = {
        {"wor ld", "wor ld", "[sp]", true},
        {"프로 젝트", "", "", false},
        {"프로 젝트", "프로젝트", "[nsp]", true},
        {"x y", "x y", "[amb]", true},
        {"x y", "x y", "Spaced", true},
        {"x\\ y", "x \"y\"", "", true},
        {"", "u v", "[sp]", true},
    };
    // Seven rows for eight marker lines: the marker whose content holds "<" is left out. A wrong
    // count must stop the test here, because the loop below dereferences item(r, 0) for each
    // expected row.
    ASSERT_EQ(tab->word_table->rowCount(), int(expected.size()));
    for (int r = 0; r < int(expected.size()); ++r) {
        const Row& e = expected[size_t(r)];
        EXPECT_EQ(cell(r, 0), QString::fromUtf8(e.before)) << r;
        EXPECT_EQ(cell(r, 1), QString::fromUtf8(e.after)) << r;
        EXPECT_EQ(cell(r, 2), QString::fromUtf8(e.result)) << r;
        EXPECT_EQ(cell(r, 3), QString()) << r << ": no data-source, no 근거";
        EXPECT_EQ(cell(r, 4), QStringLiteral("복원")) << r;
        EXPECT_EQ(tab->word_table->restore_enabled(r), e.restorable) << r;
        EXPECT_FALSE(tab->word_table->item(r, 0)->flags() & Qt::ItemIsEditable) << r;
    }
    EXPECT_EQ(tab->word_table->item(0, 2)->textAlignment(), int(Qt::AlignCenter));
    // The first marker begins at position 5, behind "<p>a ", so a cursor at the document's start
    // lies in no marker and no row is selected.
    EXPECT_TRUE(selected_rows().isEmpty());
}

TEST_F(WordTableTest, ClickingARowSelectsItsMarkerInTheEditor)
{
    load(marker_doc());
    // Row 2 is selected beforehand so that the selection check has something to lose: the click
    // moves the editor's cursor into a marker, and cursor moves normally select rows in turn.
    tab->word_table->selectRow(2);
    QTest::mouseClick(tab->word_table->viewport(), Qt::LeftButton, {},
                      tab->word_table->visualItemRect(tab->word_table->item(2, 1)).center());
    const QTextCursor c = tab->text_preview->textCursor();
    EXPECT_EQ(c.selectedText(), after_marker("프로 젝트", "nospaced", "프로젝트"));
    EXPECT_EQ(selected_rows(), QList<int>{2}) << "the editor move must not move the selection";

    // A row index past the markers does nothing.
    tab->on_table_cell_clicked(99, 0);
    // c is a copy taken before the call, so it still holds the old selection and shows whether the
    // editor's cursor was moved.
    EXPECT_EQ(tab->text_preview->textCursor().selectedText(), c.selectedText());
}

TEST_F(WordTableTest, CursorSelectsTheRowOfTheMarkerAroundIt)
{
    const QString first = after_marker("wor ld", "spaced", "wor ld");
    const QString second = before_marker("x y");
    load(QStringLiteral("<p>") + first + second + QStringLiteral(" tail</p>"));
    // "<p>" takes positions 0 to 2, so the first marker starts at 3. It is 110 characters long,
    // which puts the boundary at 113; the second has 66 and ends at 179. The markers touch on
    // purpose: position 113 is both the end of one and the start of the other.
    const qsizetype start = 3;
    const qsizetype boundary = start + first.size();
    const qsizetype end = boundary + second.size();

    struct Step {
        qsizetype pos;
        QList<int> rows;
    };
    // Both ends of a marker count as inside it, and where two markers touch the earlier one wins:
    // position 113 selects row 0, 114 row 1. Positions 2 and 180 lie outside and select nothing.
    // The order matters for the last step, which has to clear the selection that the step before
    // it made.
    for (const Step& s : {Step{start - 1, {}}, Step{start, {0}}, Step{start + 5, {0}},
                          Step{boundary, {0}}, Step{boundary + 1, {1}}, Step{end, {1}},
                          Step{end + 1, {}}}) {
        put_cursor(s.pos);
        EXPECT_EQ(selected_rows(), s.rows) << "cursor at " << s.pos;
    }
}

TEST_F(WordTableTest, GuardMakesTheSlotsDoNothing)
{
    load(marker_doc());
    const QString text = editor_text();
    // Sets the guard by hand to the state it has while one side is moving the other. Each slot
    // called from here on must return without touching the table, the text or the cursor.
    tab->_navigating = true;
    // The text now has no markers while the table still shows seven. If update_word_table() ran in
    // spite of the guard, the row count would fall to 0.
    tab->text_preview->setPlainText(QStringLiteral("no markers"));
    tab->update_word_table();
    EXPECT_EQ(tab->word_table->rowCount(), 7);
    // The markers have to be back before the next calls. Without them restore_item(0) and the cell
    // click would find nothing to act on and the checks would pass even with no guard.
    tab->text_preview->setPlainText(text);
    tab->restore_item(0);
    EXPECT_EQ(editor_text(), text);
    tab->on_table_cell_clicked(0, 0);
    EXPECT_FALSE(tab->text_preview->textCursor().hasSelection());
    // The first "wor ld" is the value of data-before, which lies inside the first marker. Without
    // the guard this position would select row 0.
    put_cursor(pos_of(QStringLiteral("wor ld")));
    EXPECT_TRUE(selected_rows().isEmpty());
    tab->_navigating = false;
}

TEST_F(WordTableTest, RestoreIsOneUndoableEditAndRefreshesSoon)
{
    load(marker_doc());
    const QString original = editor_text();
    const int cursor_before = tab->text_preview->textCursor().position();

    click_restore(2);
    const QString restored = QStringLiteral(
        "<em class=\"llm_gramma_before\" data-prev=\"p\" data-next=\"n\">프로 젝트</em>");
    // Restoring swaps the class, makes the data-before value the content and drops data-before and
    // data-result, while data-prev and data-next stay. The replace works on a copy, so original
    // remains usable for the undo check further down, and the "nospaced" marker occurs once, so
    // one place changes.
    EXPECT_EQ(editor_text(), QString(original).replace(after_marker("프로 젝트", "nospaced", "프로젝트"), restored));
    EXPECT_EQ(tab->text_preview->textCursor().position(), cursor_before)
        << "the restore uses a cursor of its own";
    EXPECT_TRUE(selected_rows().isEmpty()) << "a button click is not a cell click";
    // A restore arms the same timer as typing does, but with 100 ms instead of 1000, so the row
    // follows the click quickly.
    EXPECT_TRUE(tab->update_timer->isActive());
    EXPECT_EQ(tab->update_timer->interval(), 100);
    EXPECT_EQ(cell(2, 1), QStringLiteral("프로젝트")) << "rows change only when the timer runs out";
    // An empty "after" cell shows that the rebuild has read the new before-marker. The limit of
    // 2000 ms is far above the 100 ms interval, to leave room for a slow machine.
    ASSERT_TRUE(wait_for([&] { return cell(2, 1).isEmpty(); }, 2000));
    EXPECT_FALSE(tab->word_table->restore_enabled(2));

    // A single undo() has to bring back the whole original. If the restore removed and inserted
    // the marker as two separate edits, one undo would leave the text halfway.
    tab->text_preview->undo();
    EXPECT_EQ(editor_text(), original);

    // The marker without data-before restores to empty content.
    tab->restore_item(6);
    // Line g has no data-prev or data-next either. The rewritten marker still carries both
    // attributes, with empty values.
    EXPECT_TRUE(editor_text().contains(
        QStringLiteral("<p>g <em class=\"llm_gramma_before\" data-prev=\"\" data-next=\"\"></em></p>")));
}

TEST_F(WordTableTest, RestoreActsOnTheMarkerThatNowHasTheIndex)
{
    load(marker_doc());
    // Row 1 is a before-marker: its disabled button does nothing.
    click_restore(1);
    EXPECT_EQ(editor_text(), marker_doc());

    // The first line is deleted without waiting for the rebuild: row 0 of the
    // stale table now means the before-marker, row 1 the "nospaced" one.
    QTextCursor c(tab->text_preview->document());
    // Moving down from position 0 with KeepAnchor selects the first line and its line break. Down
    // goes by displayed lines, so this covers the whole paragraph because the editor does not wrap
    // by default.
    c.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    // Taken after the deletion, so the next check compares with the shortened text.
    // restore_item(0) then meets the open question, which has nothing to restore.
    const QString edited = editor_text();
    tab->restore_item(0);
    EXPECT_EQ(editor_text(), edited);
    tab->restore_item(1);
    // "nospaced" stood only in the marker of line c, so its absence proves that index 1 was looked
    // up in the current text. By the old table, row 1 would have been the open question and
    // nothing would have changed.
    EXPECT_FALSE(editor_text().contains(QStringLiteral("nospaced")));
    // An index far past the remaining markers has to return quietly; reaching the end of the test
    // is the check.
    tab->restore_item(50);
}

TEST_F(WordTableTest, TypingRefreshesOnceTheTextIsStill)
{
    load(QStringLiteral("<p>x</p>"));
    EXPECT_EQ(tab->word_table->rowCount(), 0);
    tab->text_preview->setFocus();
    tab->text_preview->moveCursor(QTextCursor::End);
    // The marker arrives key by key, so for most of the typing the text holds an incomplete tag.
    // Waiting until the typing stops spares the table a rebuild for each of these states.
    QTest::keyClicks(tab->text_preview, before_marker("a b"));
    EXPECT_TRUE(tab->update_timer->isActive());
    EXPECT_EQ(tab->update_timer->interval(), 1000);
    EXPECT_EQ(tab->word_table->rowCount(), 0);
    // The wait has to be longer than the 1000 ms interval checked above; 3000 leaves a margin.
    ASSERT_TRUE(wait_for([&] { return tab->word_table->rowCount() == 1; }, 3000));
    EXPECT_EQ(cell(0, 0), QStringLiteral("a b"));
}

TEST_F(WordTableTest, ExportWritesTheJudgedRowsAsShown)
{
    // The first line is appended once more to show that equal pairs are not merged. The document
    // then gives eight rows, one of them an open question, which leaves seven lines for the
    // export.
    load(marker_doc() + QLatin1Char('\n') + marker_lines()[0]);
    const QString out = path(QStringLiteral("pairs.jsonl"));
    // The answer must be queued before the click, because the handler asks for the file name while
    // click() is still running.
    dialogs.files.push_back(out);
    tab->btn_export_jsonl->click();

    const auto* asked = dialogs.last(QStringLiteral("save_file"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->title, QStringLiteral("JSONL 저장"));
    // The recorded text of a file dialog is the proposed path and the filter, joined by "|".
    EXPECT_EQ(asked->text, path(QStringLiteral("m.jsonl")) + QStringLiteral("|JSONL Files (*.jsonl)"));
    const QByteArray expected =
        "{\"Before\": \"wor ld\", \"After\": \"wor ld\", \"Result\": \"[sp]\"}\n"
        "{\"Before\": \"프로 젝트\", \"After\": \"프로젝트\", \"Result\": \"[nsp]\"}\n"
        "{\"Before\": \"x y\", \"After\": \"x y\", \"Result\": \"[amb]\"}\n"
        "{\"Before\": \"x y\", \"After\": \"x y\", \"Result\": \"Spaced\"}\n"
        "{\"Before\": \"x\\\\ y\", \"After\": \"x \\\"y\\\"\", \"Result\": \"\"}\n"
        "{\"Before\": \"\", \"After\": \"u v\", \"Result\": \"[sp]\"}\n"
        "{\"Before\": \"wor ld\", \"After\": \"wor ld\", \"Result\": \"[sp]\"}\n";
    EXPECT_EQ(xp::test::read_file(out).toStdString(), xp::test::platform_bytes(expected).toStdString());
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("저장 완료"));
    // The before-marker rows are not exported, and the message says so.
    EXPECT_EQ(info->text.toStdString(), (QStringLiteral("데이터가 저장되었습니다:\n") + QDir::toNativeSeparators(out) +
                                         QStringLiteral("\n\n판정이 없는 질문 1개는 넣지 않았습니다."))
                                            .toStdString());
}

// The message tells what the file holds when that is less than the table:
// nothing judged yet (an empty file), or judged rows beside open questions.
TEST_F(WordTableTest, ExportMessageNamesWhatIsLeftOut)
{
    // The documents put two markers side by side without a line break, so the counts in the notes
    // come from markers and not from lines. In "only open" the same question stands twice and is
    // counted as 2.
    const struct {
        const char* name;
        QString doc;
        int lines;
        QString note;   // after the path; empty: none
    } cases[] = {
        {"all judged", marker_lines()[0], 1, QString()},
        {"judged and open", marker_lines()[0] + marker_lines()[1], 1,
         QStringLiteral("\n\n판정이 없는 질문 1개는 넣지 않았습니다.")},
        {"only open", marker_lines()[1] + marker_lines()[1], 0,
         QStringLiteral("\n\n판정이 있는 낱말이 없어 빈 파일을 썼습니다. 판정이 없는 질문 2개는 넣지 않았습니다.")},
        {"no marker", QStringLiteral("<p>x</p>"), 0, QStringLiteral("\n\n판정이 있는 낱말이 없어 빈 파일을 썼습니다.")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.doc);
        // The counter gives each case a file of its own. With a shared name, the exists check
        // could be met by the file of an earlier case.
        const QString out = path(QStringLiteral("left-out-%1.jsonl").arg(++n));
        dialogs.files.push_back(out);
        tab->export_jsonl();
        ASSERT_TRUE(QFile::exists(out));
        // Each record ends with one line feed, so counting them gives the number of records, and 0
        // means an empty file.
        EXPECT_EQ(xp::test::read_file(out).count('\n'), c.lines);
        const auto* info = dialogs.last(QStringLiteral("information"));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->text.toStdString(),
                  (QStringLiteral("데이터가 저장되었습니다:\n") + QDir::toNativeSeparators(out) + c.note).toStdString());
    }
}

// After-markers of "hybrid" and "local" runs name where their verdict came
// from; the table shows it under "근거", the export as a fourth member, and a
// restore drops it with the verdict.
TEST_F(WordTableTest, SourceColumnExportAndRestore)
{
    // Builds the same marker as after_marker with data-source added behind data-result. The values
    // are inserted without escaping here too.
    const auto sourced = [](const char* before, const char* result, const char* source, const char* content) {
        return QStringLiteral("<em class=\"llm_gramma_after\" data-prev=\"p\" data-next=\"n\" "
                              "data-before=\"%1\" data-result=\"%2\" data-source=\"%3\">%4</em>")
            .arg(QString::fromUtf8(before), QString::fromUtf8(result), QString::fromUtf8(source),
                 QString::fromUtf8(content));
    };
    struct Row {
        QString marker;
        const char* label;   // "근거"
        const char* json;    // the export's line
    };
    // The table translates the source into a label, while the export writes the raw attribute:
    // "document" is shown as 문서 and exported as "document". A verdict without data-source gets no
    // Source member at all, instead of an empty one. The open question has an empty json string,
    // so it adds nothing to the expected file.
    const std::vector<Row> rows = {
        {sourced("시작 하면", "nospaced", "document", "시작하면"), "문서",
         "{\"Before\": \"시작 하면\", \"After\": \"시작하면\", \"Result\": \"[nsp]\", \"Source\": \"document\"}\n"},
        {sourced("책 을", "nospaced", "dictionary", "책을"), "사전",
         "{\"Before\": \"책 을\", \"After\": \"책을\", \"Result\": \"[nsp]\", \"Source\": \"dictionary\"}\n"},
        {sourced("그러나, 이", "spaced", "rule", "그러나, 이"), "규칙",
         "{\"Before\": \"그러나, 이\", \"After\": \"그러나, 이\", \"Result\": \"[sp]\", \"Source\": \"rule\"}\n"},
        {sourced("프로 젝트", "nospaced", "llm", "프로젝트"), "LLM",
         "{\"Before\": \"프로 젝트\", \"After\": \"프로젝트\", \"Result\": \"[nsp]\", \"Source\": \"llm\"}\n"},
        {after_marker("x y", "spaced", "x y"), "",
         "{\"Before\": \"x y\", \"After\": \"x y\", \"Result\": \"[sp]\"}\n"},
        {before_marker("열린 질문"), "", ""},
    };
    QStringList lines;
    QByteArray expected;
    // Document and expected export are built in one pass, so line, row and entry of rows share one
    // index. The clicks on rows 2 and 1 below depend on that.
    for (const Row& r : rows) {
        lines << QStringLiteral("<p>") + r.marker + QStringLiteral("</p>");
        expected += r.json;
    }
    load(lines.join(QLatin1Char('\n')));
    ASSERT_EQ(tab->word_table->rowCount(), int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        EXPECT_EQ(cell(r, WordTable::ColSource), QString::fromUtf8(rows[size_t(r)].label)) << r;

    // Navigation selects the whole marker, its source included.
    tab->on_table_cell_clicked(2, 0);
    EXPECT_EQ(tab->text_preview->textCursor().selectedText(), rows[2].marker);

    const QString out = path(QStringLiteral("sourced.jsonl"));
    dialogs.files.push_back(out);
    tab->export_jsonl();
    EXPECT_EQ(xp::test::read_file(out).toStdString(), xp::test::platform_bytes(expected).toStdString());

    // Restoring the dictionary's verdict gives the plain before-marker.
    click_restore(1);
    EXPECT_EQ(editor_text().split(QLatin1Char('\n'))[1],
              QStringLiteral("<p><em class=\"llm_gramma_before\" data-prev=\"p\" data-next=\"n\">책 을</em></p>"));
    // The button turns disabled only when the timer has rebuilt the table, so the source cell is
    // read after that.
    ASSERT_TRUE(wait_for([&] { return !tab->word_table->restore_enabled(1); }, 2000));
    EXPECT_EQ(cell(1, WordTable::ColSource), QString());
}

TEST_F(WordTableTest, ExportEdgeCases)
{
    // Cancelled: nothing written, nothing shown.
    tab->export_jsonl();
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);

    // No markers: an empty file and still a success message.
    load(QStringLiteral("<p>plain</p>"));
    const QString empty = path(QStringLiteral("empty.jsonl"));
    dialogs.files.push_back(empty);
    tab->export_jsonl();
    EXPECT_TRUE(QFile::exists(empty));
    EXPECT_TRUE(xp::test::read_file(empty).isEmpty());
    // The count is exact: the cancelled export before added no message, so this is the first one.
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 1);

    // The target cannot be written.
    dialogs.files.push_back(path(QStringLiteral("no/such/dir/x.jsonl")));
    tab->export_jsonl();
    // The export does not create missing folders. It reports the failed write and stays usable.
    const auto* box = dialogs.last(QStringLiteral("critical"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, QStringLiteral("저장 실패"));
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("오류가 발생했습니다:\n")));
}

TEST_F(WordTableTest, TypicalPairsFitAndTheUserCanResizeTheColumns)
{
    // The tab as the window first shows it.
    tab->resize(1080, 700);
    load(QStringLiteral("<p>") + after_marker("Short Introduction", "spaced", "Short Introduction") +
         QStringLiteral("</p>\n<p>") + after_marker("띄어쓰기를 확인하는", "nospaced", "띄어쓰기를확인하는") +
         QStringLiteral("</p>"));
    // The column widths and the viewport size are final only after pending layout and resize
    // events have run, so measuring must wait for them.
    QApplication::processEvents();
    WordTable* table = tab->word_table;
    const QFontMetrics fm(table->font());
    for (int row = 0; row < 2; ++row) {
        for (int column : {WordTable::ColBefore, WordTable::ColAfter}) {
            const QRect cell_rect = table->visualItemRect(table->item(row, column));
            // The cell has to be strictly wider than its text, so that a word is not shown cut
            // off. Both texts are measured in the table's own font.
            EXPECT_GT(cell_rect.width(), fm.horizontalAdvance(cell(row, column)))
                << "row " << row << " column " << column << " is cut";
            EXPECT_LE(cell_rect.right(), table->viewport()->width())
                << "row " << row << " column " << column << " lies outside the panel";
        }
    }
    EXPECT_LE(table->visualItemRect(table->item(0, WordTable::ColRestore)).right(),
              table->viewport()->width())
        << "the restore buttons stay in view";

    QHeaderView* header = table->horizontalHeader();
    for (int column : {WordTable::ColBefore, WordTable::ColAfter, WordTable::ColResult})
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Interactive) << column;
    // A width the user gave a column survives a resize of the panel.
    header->resizeSection(WordTable::ColBefore, 260);
    // Changes the panel's width after the user's choice. A layout that shares out the space anew
    // on each resize would overwrite the 260 here.
    tab->splitter->setSizes({400, 700});
    QApplication::processEvents();
    EXPECT_EQ(header->sectionSize(WordTable::ColBefore), 260);
}

// A list long enough for the vertical scroll bar: the word columns give it
// room, so the restore buttons stay whole beside it.
TEST_F(WordTableTest, LongListKeepsTheRestoreColumnBesideTheScrollBar)
{
    // The panel as first laid out with a short list, then a long one.
    tab->resize(1080, 700);
    load(QStringLiteral("<p>") + after_marker("프로 젝트", "nospaced", "프로젝트") + QStringLiteral("</p>"));
    QApplication::processEvents();
    QStringList lines;
    // 200 equal rows are far more than a panel 700 pixels high can show. The single row loaded
    // before them makes the columns take their widths without a scroll bar first, which is the
    // state that has to adapt.
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("<p>") + after_marker("프로 젝트", "nospaced", "프로젝트") + QStringLiteral("</p>");
    load(lines.join(QLatin1Char('\n')));
    QApplication::processEvents();
    WordTable* table = tab->word_table;
    ASSERT_EQ(table->rowCount(), 200);
    // This must hold before the geometry is checked: without a visible scroll bar the viewport
    // keeps its full width and the checks below would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->verticalScrollBar()->isVisible(); }, 5000))
        << "the list is long enough for a scroll bar";
    QApplication::processEvents();
    const QRect restore = table->visualItemRect(table->item(0, WordTable::ColRestore));
    // QRect::right() is the last pixel inside the rectangle, so in a viewport 300 pixels wide the
    // largest value that is fully visible is 299.
    EXPECT_LE(restore.right(), table->viewport()->width() - 1)
        << "the restore column is cut by the scroll bar: " << restore.right() << " of " << table->viewport()->width();
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "no sideways scrolling to reach it";
}

// Clicking a row on long lines: the line's start stays in view whenever the
// line up to the marker's end fits; otherwise the whole marker is shown, or
// its start when it is wider than the editor.
TEST_F(WordTableTest, NavigationKeepsTheLineStartInViewWhenTheMarkerFits)
{
    CodeEditor* editor = tab->text_preview;
    // The width of one "x" stands for that of each character, which fits an editor with a
    // fixed-pitch font. The prefixes below are counted in such characters.
    const int char_w = editor->fontMetrics().horizontalAdvance(QLatin1Char('x'));
    const int view_chars = editor->viewport()->width() / char_w;
    ASSERT_GT(view_chars, 60);
    const QString marker = before_marker("a b");  // about 60 characters
    const QString wide = before_marker(QString(view_chars + 20, QLatin1Char('w')).toUtf8().constData());
    // Three views of filler behind each marker make each line wider than the editor, so horizontal
    // scrolling is possible in each case.
    const QString tail(3 * view_chars, QLatin1Char('z'));
    struct Case {
        const char* name;
        int prefix;        // characters before the marker on its line
        QString marker;
        bool line_start;   // expect the line's start in view
    };
    // With view_chars at 120 and a marker of 66 characters, the second case gets a prefix of 46
    // and ends at column 112, eight short of the edge. The third starts at 240, so the line's
    // start and the marker cannot both be shown. The wide marker has 140 letters of content and
    // fits nowhere.
    const std::vector<Case> cases = {
        {"near_start", 5, marker, true},
        {"ends_near_right_edge", view_chars - int(marker.size()) - 8, marker, true},
        {"far_right", 2 * view_chars, marker, false},
        {"wider_than_view", 10, wide, false},
    };
    QStringList lines;
    for (const Case& c : cases) lines << QString(c.prefix, QLatin1Char('y')) + c.marker + tail;
    load(lines.join(QLatin1Char('\n')));
    ASSERT_EQ(tab->word_table->rowCount(), int(cases.size()));

    // Every case is reached from the far right and from the line start.
    for (int from : {2, 0}) {
        for (int row = 0; row < int(cases.size()); ++row) {
            const Case& c = cases[size_t(row)];
            tab->on_table_cell_clicked(from, 0);
            tab->on_table_cell_clicked(row, 0);
            EXPECT_EQ(editor->textCursor().selectedText(), c.marker) << c.name;
            const QRect view = editor->viewport()->rect();
            // A second cursor does the measuring, so the editor's selection stays as the click
            // left it. cursorRect gives viewport coordinates, which can be compared with view
            // directly.
            QTextCursor at = editor->textCursor();
            at.setPosition(editor->textCursor().selectionStart());
            const QRect start_rect = editor->cursorRect(at);
            at.setPosition(editor->textCursor().selectionEnd());
            const QRect end_rect = editor->cursorRect(at);
            EXPECT_TRUE(view.contains(start_rect.topLeft())) << c.name << " from row " << from;
            if (c.line_start) {
                EXPECT_EQ(editor->horizontalScrollBar()->value(), 0) << c.name << " from row " << from;
            }
            // The wide marker is left out here: its end cannot be in view together with its start.
            if (c.marker.size() < view_chars) {
                EXPECT_TRUE(view.contains(end_rect.topLeft())) << c.name << " from row " << from;
            }
        }
    }
}

struct JsonlNameCase {
    const char* name;
    const char* typed;     // relative to the test folder
    const char* written;
};

// WithParamInterface is used because the base is already a GoogleTest fixture; TestWithParam would
// bring in a second Test base.
class JsonlNameTest : public WordTableTest, public ::testing::WithParamInterface<JsonlNameCase> {};

TEST_P(JsonlNameTest, TypedNameWithoutExtensionGetsJsonl)
{
    const JsonlNameCase& c = GetParam();
    load(marker_lines()[0]);
    // Needed by the "dotted_folder" case, since the export does not create folders. The other
    // cases ignore it.
    QDir().mkpath(path(QStringLiteral("d.x")));
    dialogs.files.push_back(path(QString::fromUtf8(c.typed)));
    tab->export_jsonl();
    const QString written = path(QString::fromUtf8(c.written));
    ASSERT_TRUE(QFile::exists(written)) << c.written;
    EXPECT_EQ(xp::test::read_file(written).count('\n'), 1);
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->text, QStringLiteral("데이터가 저장되었습니다:\n") + QDir::toNativeSeparators(written));
    // Where the name was completed, nothing may be left under the typed name. Where typed and
    // written are equal, the check would contradict the one above.
    if (QString::fromUtf8(c.typed) != QString::fromUtf8(c.written)) {
        EXPECT_FALSE(QFile::exists(path(QString::fromUtf8(c.typed)))) << c.typed;
    }
}

// An extension is added only if the file name itself has none: "pairs.txt" is kept, and the dot in
// the folder "d.x" does not count. A trailing dot is taken as an empty extension, so "pairs."
// gives "pairs.jsonl" with one dot. The names become part of the test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonlNameTest,
    ::testing::Values(JsonlNameCase{"bare", "lshort-data", "lshort-data.jsonl"},
                      JsonlNameCase{"with_jsonl", "pairs.jsonl", "pairs.jsonl"},
                      JsonlNameCase{"other_extension", "pairs.txt", "pairs.txt"},
                      JsonlNameCase{"trailing_dot", "pairs.", "pairs.jsonl"},
                      JsonlNameCase{"dotted_folder", "d.x/pairs", "d.x/pairs.jsonl"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WordTableTest, ExportProposesTheCurrentFilesNameAndAsksBeforeReplacingACompletedName)
{
    struct Proposal {
        QString current;
        QString proposed;
    };
    // Only the last extension of the file name is replaced: "a.b.html" gives "a.b.jsonl", and the
    // dot in "/d.v2" is left alone. A name without extension gets one, and an empty path stays
    // empty.
    for (const Proposal& p : {Proposal{QString(), QString()},
                              Proposal{QStringLiteral("/d/report_merged_llm_clean.xhtml"),
                                       QStringLiteral("/d/report_merged_llm_clean.jsonl")},
                              Proposal{QStringLiteral("/d.v2/a.b.html"), QStringLiteral("/d.v2/a.b.jsonl")},
                              Proposal{QStringLiteral("/d/noext"), QStringLiteral("/d/noext.jsonl")}})
        EXPECT_EQ(WordTable::jsonl_proposal(p.current), p.proposed) << p.current.toStdString();

    load(marker_lines()[0]);
    const QString existing = write(QStringLiteral("pairs.jsonl"), QStringLiteral("keep\n"));
    // "pairs" completes to an existing file: No keeps it.
    dialogs.files.push_back(path(QStringLiteral("pairs")));
    // The queued answer stands for No. It has to be in place before export_jsonl(), which asks
    // during the call.
    dialogs.questions.push_back(false);
    tab->export_jsonl();
    EXPECT_EQ(dialogs.count(QStringLiteral("question")), 1);
    EXPECT_EQ(xp::test::read_file(existing), xp::test::platform_bytes("keep\n"));
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
    // Yes replaces it.
    dialogs.files.push_back(path(QStringLiteral("pairs")));
    dialogs.questions.push_back(true);
    tab->export_jsonl();
    EXPECT_TRUE(xp::test::read_file(existing).startsWith("{\"Before\""));
    // A name chosen as is was confirmed by the dialog: no second question.
    dialogs.files.push_back(existing);
    tab->export_jsonl();
    // The count stays at 2, one for each of the two completed names before, although this export
    // replaces an existing file as well.
    EXPECT_EQ(dialogs.count(QStringLiteral("question")), 2);
}
