#pragma once
// Draws the "복원" cell of the word table as a push button. A real button
// widget per row is far too slow for tables of thousands of rows; WordTable
// does the clicking. GUI thread only.

#include <QStyledItemDelegate>

class RestoreButtonDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Item data role holding whether the row's button is enabled.
    static constexpr int EnabledRole = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Row whose button is held down, or -1.
    int pressed_row = -1;
};
