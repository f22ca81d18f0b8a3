/*
 * Draws a line-number gutter in a strip that the viewport margin keeps free at the left of the
 * text. A change of the block count resets that margin; the viewport's resize then reaches
 * resizeEvent, which fits the gutter to the same width. Scrolls and repaints of the text are
 * passed on to the gutter, so both move together. Drags that carry URLs are ignored before the
 * base class sees them.
 */
#include "tabs/xhtml/CodeEditor.h"

#include "tabs/xhtml/LineNumberArea.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <cmath>

namespace {
// Rounds half to even, as the gutter geometry is specified.
int round_even(qreal v)
{
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return int(std::nearbyint(v));
}
} // namespace

CodeEditor::CodeEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    line_number_area = new LineNumberArea(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            &CodeEditor::update_line_number_area_width);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::update_line_number_area);
    update_line_number_area_width(0);
}

int CodeEditor::line_number_area_width() const
{
    // For 1000 blocks max runs 1000, 100, 10, 1, so digits ends at 4; an advance of 8 px then
    // gives 10 + 8 * 4 = 42.
    int digits = 1;
    int max = qMax(1, blockCount());
    while (max >= 10) {
        max /= 10;
        ++digits;
    }
    return 10 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

QTextBlock CodeEditor::last_visible_block() const
{
    QTextBlock block = firstVisibleBlock();
    const qreal bottom = viewport()->rect().bottom();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    QTextBlock last = block;
    while (block.isValid() && top <= bottom) {
        // A hidden block is stepped over but never becomes the result, unless it is the first one.
        if (block.isVisible()) last = block;
        top += blockBoundingRect(block).height();
        block = block.next();
    }
    return last;
}

void CodeEditor::update_line_number_area_width(int)
{
    setViewportMargins(line_number_area_width(), 0, 0, 0);
}

void CodeEditor::update_line_number_area(const QRect& rect, int dy)
{
    if (dy != 0)
        line_number_area->scroll(0, dy);
    else
        line_number_area->update(0, rect.y(), line_number_area->width(), rect.height());
    // A repaint of the whole viewport also recomputes the margin, since the digit advance can
    // change while the block count does not.
    if (rect.contains(viewport()->rect())) update_line_number_area_width(0);
}

void CodeEditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    line_number_area->setGeometry(QRect(cr.left(), cr.top(), line_number_area_width(), cr.height()));
}

void CodeEditor::line_number_area_paint_event(QPaintEvent* event)
{
    // Qt lets a widget be painted only during its own paint event, so this must be called from the
    // gutter's.
    QPainter painter(line_number_area);
    const QRect r = event->rect();
    painter.fillRect(r, QColor(QStringLiteral("#f0f0f0")));

    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    int top = round_even(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + round_even(blockBoundingRect(block).height());
    const int line_height = fontMetrics().height();
    const int box_width = line_number_area->width() - 5;
    painter.setPen(QColor(QStringLiteral("#888888")));

    while (block.isValid() && top <= r.bottom()) {
        // A wrapped block gets one number, beside its first line.
        if (block.isVisible() && bottom >= r.top()) {
            painter.drawText(0, top, box_width, line_height, Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(number + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + round_even(blockBoundingRect(block).height());
        // Hidden blocks are counted too, so the numbers after them stay true.
        ++number;
    }
}

void CodeEditor::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void CodeEditor::dragMoveEvent(QDragMoveEvent* event)
{
    // Each move event is accepted or ignored on its own, so the check from dragEnterEvent is
    // needed here again.
    if (event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void CodeEditor::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(event);
}
