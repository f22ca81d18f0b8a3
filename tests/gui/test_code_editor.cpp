// CodeEditor and its line-number gutter.
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/LineNumberArea.h"

#include <QImage>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

// Width of one digit in the font of the editor under test. The expected gutter widths below are
// built from it as 10 + digits * advance.
int digit_advance(const CodeEditor& e)
{
    return e.fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

// No newline after the last line, so n lines make exactly n blocks. A closing newline would turn 9
// lines into 10 blocks and ask for a second digit.
QString numbered_lines(int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i) l << QStringLiteral("line %1").arg(i + 1);
    return l.join(QLatin1Char('\n'));
}

TEST(CodeEditor, GutterWidthFollowsTheDigitCount)
{
    CodeEditor editor;
    editor.resize(400, 300);
    editor.show();
    const int adv = digit_advance(editor);

    struct Step {
        int lines;
        int digits;
    };
    // The steps stand on both sides of each change in digit count (9/10, 99/100). The last one
    // goes back from 100 to 99 lines, so shrinking is checked as well as growing.
    for (const Step s : {Step{1, 1}, Step{9, 1}, Step{10, 2}, Step{99, 2}, Step{100, 3}, Step{99, 2}}) {
        editor.setPlainText(numbered_lines(s.lines));
        EXPECT_EQ(editor.line_number_area_width(), 10 + s.digits * adv) << s.lines;
        // The left margin kept free for the gutter, read right after the text change; subtracting
        // contentsRect().left() takes the frame out.
        EXPECT_EQ(editor.viewport()->x() - editor.contentsRect().left(), 10 + s.digits * adv) << s.lines;
        const int want = 10 + s.digits * adv;
        // The gutter widget may take its new geometry later than the margin, hence the polling.
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor.line_number_area->width() == want; }, 2000))
            << s.lines;
        EXPECT_EQ(editor.line_number_area->sizeHint().width(), 10 + s.digits * adv);
    }
    // An empty document still has one block, so room for one digit remains.
    editor.setPlainText(QString());
    EXPECT_EQ(editor.blockCount(), 1);
    EXPECT_EQ(editor.line_number_area_width(), 10 + adv);
}

// Rows of the gutter image that hold ink (anything but the background).
std::vector<int> inked_rows(const QImage& img)
{
    std::vector<int> rows;
    const QRgb bg = QColor(QStringLiteral("#f0f0f0")).rgb();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != bg) {
                // With the break a row is listed once, and rows come in ascending order; the
                // caller reads front() and back() as the highest and lowest ink.
                rows.push_back(y);
                break;
            }
    return rows;
}

TEST(CodeEditor, WrappedLineShowsItsNumberOnce)
{
    CodeEditor editor;
    editor.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor.resize(220, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setPlainText(QStringLiteral("word ").repeated(40) + QStringLiteral("\nshort"));
    // At least three wrapped rows are needed, or the geometry below would prove nothing about
    // wrapping.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return editor.document()->firstBlock().layout()->lineCount() >= 3; }, 2000));

    const int line_height = editor.fontMetrics().height();
    const int first_top = editor.cursorRect(QTextCursor(editor.document()->firstBlock())).top();
    const int second_top =
        editor.cursorRect(QTextCursor(editor.document()->findBlockByNumber(1))).top();
    // Leaves wrapped rows between the two number boxes, where a repeated number would show as
    // stray ink.
    ASSERT_GE(second_top, 3 * line_height - 2);

    const QImage img = editor.line_number_area->grab().toImage();
    const std::vector<int> rows = inked_rows(img);
    ASSERT_FALSE(rows.empty());
    for (int y : rows) {
        // One number box per block, one font line high (a pixel of slack for
        // anti-aliasing).
        const bool in_first = y >= first_top - 1 && y <= first_top + line_height + 1;
        const bool in_second = y >= second_top - 1 && y <= second_top + line_height + 1;
        EXPECT_TRUE(in_first || in_second)
            << "ink at row " << y << ", line height " << line_height << ", second block at " << second_top;
    }
    // The loop would also pass with a single number drawn; these two checks ask for ink in both
    // boxes.
    EXPECT_LE(rows.front(), first_top + line_height);
    EXPECT_GE(rows.back(), second_top);
}

} // namespace
