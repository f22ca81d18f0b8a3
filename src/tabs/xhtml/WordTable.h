#pragma once
// The word table of the XHTML tab: one row per spacing marker with the
// columns "Before", "After", "결과" and a "복원" button. The buttons are drawn
// by RestoreButtonDelegate; a click on one emits restore_clicked and is not a
// cell click. GUI thread only.

#include "spacing/WordRows.h"

#include <QTableWidget>
#include <vector>

class RestoreButtonDelegate;

class WordTable : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int ColBefore = 0;
    static constexpr int ColAfter = 1;
    static constexpr int ColResult = 2;
    static constexpr int ColRestore = 3;

    explicit WordTable(QWidget* parent = nullptr);

    // Replaces every row; painting is suspended meanwhile. No row is
    // selected afterwards.
    void set_rows(const std::vector<xp::WordRow>& rows);

    bool restore_enabled(int row) const;
    // Screen area of a row's button, in viewport coordinates.
    QRect restore_button_rect(int row) const;

Q_SIGNALS:
    void restore_clicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The row whose button lies under pos, or -1.
    int button_row_at(const QPoint& pos) const;
    void set_pressed_row(int row);

    RestoreButtonDelegate* button_delegate;
};
