#pragma once
// The line-number gutter on the left of a CodeEditor. It has no state of its
// own: size and painting are delegated to the editor. GUI thread only.

#include <QWidget>

class CodeEditor;

class LineNumberArea : public QWidget {
    Q_OBJECT
public:
    explicit LineNumberArea(CodeEditor* editor);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CodeEditor* code_editor;
};
