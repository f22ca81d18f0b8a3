/*
 * Takes the gutter's width from the code editor and hands its paint events back to it for drawing.
 */
#include "tabs/xhtml/LineNumberArea.h"

#include "tabs/xhtml/CodeEditor.h"

LineNumberArea::LineNumberArea(CodeEditor* editor) : QWidget(editor), code_editor(editor) {}

QSize LineNumberArea::sizeHint() const
{
    return QSize(code_editor->line_number_area_width(), 0);
}

void LineNumberArea::paintEvent(QPaintEvent* event)
{
    code_editor->line_number_area_paint_event(event);
}
