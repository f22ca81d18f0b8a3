#pragma once
// Plain-text code editor with a line-number gutter. It knows nothing of files
// or markers; the owner sets font, wrap mode and highlighter. GUI thread only.

#include <QPlainTextEdit>
#include <QTextBlock>

class LineNumberArea;

class CodeEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeEditor(QWidget* parent = nullptr);

    // 10 px plus one advance of "9" per digit of the block count.
    int line_number_area_width() const;

    // The first and the last block that the viewport shows (at least in part).
    QTextBlock first_visible_block() const { return firstVisibleBlock(); }
    QTextBlock last_visible_block() const;
    void line_number_area_paint_event(QPaintEvent* event);

    LineNumberArea* line_number_area = nullptr;

public Q_SLOTS:
    void update_line_number_area_width(int new_block_count = 0);
    void update_line_number_area(const QRect& rect, int dy);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Dropped files (URLs) are never inserted as text: the drag is left to
    // the window, whose drop routing opens them. Text drags stay the
    // editor's own.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
