// The XHTML tab's word table: rows, navigation both ways with its guard,
// restore with undo, the refresh debounce and the JSON Lines export.
#include "gui/XhtmlTabFixture.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTimer>

using xp::test::XhtmlTabFixture;

namespace {

QString after_marker(const char* before, const char* result, const char* content)
{
    return QStringLiteral("<em class=\"llm_gramma_after\" data-prev=\"p\" data-next=\"n\" "
                          "data-before=\"%1\" data-result=\"%2\">%3</em>")
        .arg(QString::fromUtf8(before), QString::fromUtf8(result), QString::fromUtf8(content));
}

QString before_marker(const char* content)
{
    return QStringLiteral("<em class=\"llm_gramma_before\" data-prev=\"p\" data-next=\"n\">%1</em>")
        .arg(QString::fromUtf8(content));
}

// One marker per line, each behind a short prefix, plus one marker the review
// rule does not read (its content holds "<").
QStringList marker_lines()
{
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

QString marker_doc() { return marker_lines().join(QLatin1Char('\n')); }

} // namespace

class WordTableTest : public XhtmlTabFixture {
protected:
    void load(const QString& text)
    {
        tab->load_xhtml(write(QStringLiteral("m.xhtml"), text));
    }
    // Position of the n-th occurrence of needle in the editor's text.
    qsizetype pos_of(const QString& needle, int n = 0) const
    {
        qsizetype p = -1;
        for (int i = 0; i <= n; ++i) p = editor_text().indexOf(needle, p + 1);
        return p;
    }
    void put_cursor(qsizetype pos)
    {
        QTextCursor c = tab->text_preview->textCursor();
        c.setPosition(int(pos));
        tab->text_preview->setTextCursor(c);
    }
    void click_restore(int row)
    {
        const QRect r = tab->word_table->restore_button_rect(row);
        QTest::mouseClick(tab->word_table->viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST_F(WordTableTest, ShowsEveryMarkerTheReviewRuleReads)
{
    const QHeaderView* header = tab->word_table->horizontalHeader();
    EXPECT_EQ(tab->word_table->columnCount(), 4);
    EXPECT_EQ(tab->word_table->horizontalHeaderItem(2)->text(), QStringLiteral("결과"));
    EXPECT_EQ(tab->word_table->horizontalHeaderItem(3)->text(), QStringLiteral("복원"));
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(header->sectionSize(2), 45);
    EXPECT_EQ(header->sectionSize(3), 50);
    EXPECT_FALSE(tab->word_table->verticalHeader()->isVisible());

    load(marker_doc());
    struct Row {
        const char* before;
        const char* after;
        const char* result;
        bool restorable;
    };
    const std::vector<Row> expected = {
        {"wor ld", "wor ld", "[sp]", true},
        {"프로 젝트", "", "", false},
        {"프로 젝트", "프로젝트", "[nsp]", true},
        {"x y", "x y", "[amb]", true},
        {"x y", "x y", "Spaced", true},
        {"x\\ y", "x \"y\"", "", true},
        {"", "u v", "[sp]", true},
    };
    ASSERT_EQ(tab->word_table->rowCount(), int(expected.size()));
    for (int r = 0; r < int(expected.size()); ++r) {
        const Row& e = expected[size_t(r)];
        EXPECT_EQ(cell(r, 0), QString::fromUtf8(e.before)) << r;
        EXPECT_EQ(cell(r, 1), QString::fromUtf8(e.after)) << r;
        EXPECT_EQ(cell(r, 2), QString::fromUtf8(e.result)) << r;
        EXPECT_EQ(cell(r, 3), QStringLiteral("복원")) << r;
        EXPECT_EQ(tab->word_table->restore_enabled(r), e.restorable) << r;
        EXPECT_FALSE(tab->word_table->item(r, 0)->flags() & Qt::ItemIsEditable) << r;
    }
    EXPECT_EQ(tab->word_table->item(0, 2)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_TRUE(selected_rows().isEmpty());
}

TEST_F(WordTableTest, ClickingARowSelectsItsMarkerInTheEditor)
{
    load(marker_doc());
    tab->word_table->selectRow(2);
    QTest::mouseClick(tab->word_table->viewport(), Qt::LeftButton, {},
                      tab->word_table->visualItemRect(tab->word_table->item(2, 1)).center());
    const QTextCursor c = tab->text_preview->textCursor();
    EXPECT_EQ(c.selectedText(), after_marker("프로 젝트", "nospaced", "프로젝트"));
    EXPECT_EQ(selected_rows(), QList<int>{2}) << "the editor move must not move the selection";

    // A row index past the markers does nothing.
    tab->on_table_cell_clicked(99, 0);
    EXPECT_EQ(tab->text_preview->textCursor().selectedText(), c.selectedText());
}

TEST_F(WordTableTest, CursorSelectsTheRowOfTheMarkerAroundIt)
{
    const QString first = after_marker("wor ld", "spaced", "wor ld");
    const QString second = before_marker("x y");
    load(QStringLiteral("<p>") + first + second + QStringLiteral(" tail</p>"));
    const qsizetype start = 3;
    const qsizetype boundary = start + first.size();
    const qsizetype end = boundary + second.size();

    struct Step {
        qsizetype pos;
        QList<int> rows;
    };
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
    tab->_navigating = true;
    tab->text_preview->setPlainText(QStringLiteral("no markers"));
    tab->update_word_table();
    EXPECT_EQ(tab->word_table->rowCount(), 7);
    tab->text_preview->setPlainText(text);
    tab->restore_item(0);
    EXPECT_EQ(editor_text(), text);
    tab->on_table_cell_clicked(0, 0);
    EXPECT_FALSE(tab->text_preview->textCursor().hasSelection());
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
    EXPECT_EQ(editor_text(), QString(original).replace(after_marker("프로 젝트", "nospaced", "프로젝트"), restored));
    EXPECT_EQ(tab->text_preview->textCursor().position(), cursor_before)
        << "the restore uses a cursor of its own";
    EXPECT_TRUE(selected_rows().isEmpty()) << "a button click is not a cell click";
    EXPECT_TRUE(tab->update_timer->isActive());
    EXPECT_EQ(tab->update_timer->interval(), 100);
    EXPECT_EQ(cell(2, 1), QStringLiteral("프로젝트")) << "rows change only when the timer runs out";
    ASSERT_TRUE(wait_for([&] { return cell(2, 1).isEmpty(); }, 2000));
    EXPECT_FALSE(tab->word_table->restore_enabled(2));

    tab->text_preview->undo();
    EXPECT_EQ(editor_text(), original);

    // The marker without data-before restores to empty content.
    tab->restore_item(6);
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
    c.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    const QString edited = editor_text();
    tab->restore_item(0);
    EXPECT_EQ(editor_text(), edited);
    tab->restore_item(1);
    EXPECT_FALSE(editor_text().contains(QStringLiteral("nospaced")));
    tab->restore_item(50);
}

TEST_F(WordTableTest, TypingRefreshesOnceTheTextIsStill)
{
    load(QStringLiteral("<p>x</p>"));
    EXPECT_EQ(tab->word_table->rowCount(), 0);
    tab->text_preview->setFocus();
    tab->text_preview->moveCursor(QTextCursor::End);
    QTest::keyClicks(tab->text_preview, before_marker("a b"));
    EXPECT_TRUE(tab->update_timer->isActive());
    EXPECT_EQ(tab->update_timer->interval(), 1000);
    EXPECT_EQ(tab->word_table->rowCount(), 0);
    ASSERT_TRUE(wait_for([&] { return tab->word_table->rowCount() == 1; }, 3000));
    EXPECT_EQ(cell(0, 0), QStringLiteral("a b"));
}

TEST_F(WordTableTest, ExportWritesTheJudgedRowsAsShown)
{
    load(marker_doc() + QLatin1Char('\n') + marker_lines()[0]);
    const QString out = path(QStringLiteral("pairs.jsonl"));
    dialogs.files.push_back(out);
    tab->btn_export_jsonl->click();

    const auto* asked = dialogs.last(QStringLiteral("save_file"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->title, QStringLiteral("JSONL 저장"));
    EXPECT_EQ(asked->text, QStringLiteral("|JSONL Files (*.jsonl)"));
    const QByteArray expected =
        "{\"Before\": \"wor ld\", \"After\": \"wor ld\", \"Result\": \"[sp]\"}\n"
        "{\"Before\": \"프로 젝트\", \"After\": \"프로젝트\", \"Result\": \"[nsp]\"}\n"
        "{\"Before\": \"x y\", \"After\": \"x y\", \"Result\": \"[amb]\"}\n"
        "{\"Before\": \"x y\", \"After\": \"x y\", \"Result\": \"Spaced\"}\n"
        "{\"Before\": \"x\\\\ y\", \"After\": \"x \\\"y\\\"\", \"Result\": \"\"}\n"
        "{\"Before\": \"\", \"After\": \"u v\", \"Result\": \"[sp]\"}\n"
        "{\"Before\": \"wor ld\", \"After\": \"wor ld\", \"Result\": \"[sp]\"}\n";
    EXPECT_EQ(xp::test::read_file(out).toStdString(), expected.toStdString());
    const auto* info = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, QStringLiteral("저장 완료"));
    EXPECT_EQ(info->text, QStringLiteral("데이터가 저장되었습니다:\n") + out);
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
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 1);

    // The target cannot be written.
    dialogs.files.push_back(path(QStringLiteral("no/such/dir/x.jsonl")));
    tab->export_jsonl();
    const auto* box = dialogs.last(QStringLiteral("critical"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, QStringLiteral("저장 실패"));
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("오류가 발생했습니다:\n")));
}
