#pragma once
// The word table of the XHTML tab: one row per spacing marker with the
// columns "Before", "After", "결과", "근거" (where the verdict came from) and
// a "복원" button. The buttons are drawn
// by RestoreButtonDelegate; a click on one emits restore_clicked and is not a
// cell click. The user can resize the first four columns; the two word
// columns start wide enough for a typical pair and share any spare width
// until the user resizes one of them. GUI thread only.

#include "spacing/WordRows.h"

#include <QTableWidget>
#include <vector>

class QPlainTextEdit;
class RestoreButtonDelegate;

class WordTable : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int ColBefore = 0;
    static constexpr int ColAfter = 1;
    static constexpr int ColResult = 2;
    static constexpr int ColSource = 3;
    static constexpr int ColRestore = 4;
    // The "근거" cell keeps the marker's data-source as written, for the export.
    static constexpr int SourceRole = Qt::UserRole + 1;

    explicit WordTable(QWidget* parent = nullptr);

    // Replaces every row; painting is suspended meanwhile. No row is
    // selected afterwards.
    void set_rows(const std::vector<xp::WordRow>& rows);

    bool restore_enabled(int row) const;
    // Screen area of a row's button, in viewport coordinates.
    QRect restore_button_rect(int row) const;

    // Width of the table with every column at its starting width, frame and
    // vertical scroll bar included.
    int preferred_width() const;

    // Navigation to a marker: selects [start, end) in the editor and scrolls
    // it into view. Horizontally the start of the marker's line stays in view
    // when the line up to the marker's end fits in the window; otherwise the
    // marker is shown whole, ending at the right edge, or, when it is wider
    // than the window, from its start.
    static void show_marker(QPlainTextEdit* editor, int start, int end);

    // The JSON Lines export's proposed file: "<base name>.jsonl" in the
    // folder of the current file (report.xhtml gives report.jsonl); empty
    // without a current file.
    static QString jsonl_proposal(const QString& xhtml_path);
    // A chosen export name without an extension gets ".jsonl".
    static QString with_jsonl_suffix(const QString& path);

    // The starting width of the "Before" and "After" columns.
    int word_column_width() const;
    // The starting width of the "근거" column: its widest label.
    int source_column_width() const;

Q_SIGNALS:
    void restore_clicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // Gives the word columns the viewport's spare width, half each, never
    // less than their starting width; stops once the user sized a column.
    void fit_word_columns();
    bool user_sized_columns = false;
    bool fitting_columns = false;

    // The row whose button lies under pos, or -1.
    int button_row_at(const QPoint& pos) const;
    void set_pressed_row(int row);

    RestoreButtonDelegate* button_delegate;
};
