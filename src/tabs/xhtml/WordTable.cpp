#include "tabs/xhtml/WordTable.h"

#include "tabs/xhtml/RestoreButtonDelegate.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

QTableWidgetItem* read_only_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

WordTable::WordTable(QWidget* parent) : QTableWidget(0, 4, parent)
{
    setHorizontalHeaderLabels({QStringLiteral("Before"), QStringLiteral("After"),
                               QStringLiteral("결과"), QStringLiteral("복원")});
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(ColBefore, QHeaderView::Stretch);
    header->setSectionResizeMode(ColAfter, QHeaderView::Stretch);
    header->setSectionResizeMode(ColResult, QHeaderView::Fixed);
    header->setSectionResizeMode(ColRestore, QHeaderView::Fixed);
    setColumnWidth(ColResult, 45);
    setColumnWidth(ColRestore, 50);
    verticalHeader()->setVisible(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    button_delegate = new RestoreButtonDelegate(this);
    setItemDelegateForColumn(ColRestore, button_delegate);
}

void WordTable::set_rows(const std::vector<xp::WordRow>& rows)
{
    setUpdatesEnabled(false);
    set_pressed_row(-1);
    clearSelection();
    setRowCount(0);
    setRowCount(int(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i) {
        const xp::WordRow& r = rows[size_t(i)];
        setItem(i, ColBefore, read_only_item(r.before));
        setItem(i, ColAfter, read_only_item(r.after));
        QTableWidgetItem* result = read_only_item(r.result);
        result->setTextAlignment(Qt::AlignCenter);
        setItem(i, ColResult, result);
        QTableWidgetItem* button = read_only_item(QStringLiteral("복원"));
        button->setData(RestoreButtonDelegate::EnabledRole, r.kind == xp::MarkerKind::After);
        setItem(i, ColRestore, button);
    }
    setUpdatesEnabled(true);
}

bool WordTable::restore_enabled(int row) const
{
    const QTableWidgetItem* it = item(row, ColRestore);
    return it && it->data(RestoreButtonDelegate::EnabledRole).toBool();
}

QRect WordTable::restore_button_rect(int row) const
{
    return visualRect(model()->index(row, ColRestore));
}

int WordTable::button_row_at(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    return index.isValid() && index.column() == ColRestore ? index.row() : -1;
}

void WordTable::set_pressed_row(int row)
{
    if (button_delegate->pressed_row == row) return;
    const int old = button_delegate->pressed_row;
    button_delegate->pressed_row = row;
    if (old >= 0) viewport()->update(restore_button_rect(old));
    if (row >= 0) viewport()->update(restore_button_rect(row));
}

// A press on the button column belongs to the button: it neither selects the
// row nor counts as a cell click.
void WordTable::mousePressEvent(QMouseEvent* event)
{
    const int row = button_row_at(event->position().toPoint());
    if (row < 0) {
        QTableWidget::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton && restore_enabled(row)) set_pressed_row(row);
    event->accept();
}

void WordTable::mouseMoveEvent(QMouseEvent* event)
{
    if (button_delegate->pressed_row >= 0) {
        event->accept();
        return;
    }
    QTableWidget::mouseMoveEvent(event);
}

void WordTable::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = button_delegate->pressed_row;
    const int row = button_row_at(event->position().toPoint());
    if (pressed < 0 && row < 0) {
        QTableWidget::mouseReleaseEvent(event);
        return;
    }
    set_pressed_row(-1);
    event->accept();
    if (event->button() == Qt::LeftButton && pressed >= 0 && pressed == row &&
        restore_enabled(row))
        Q_EMIT restore_clicked(row);
}

void WordTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a button is a second press, as on a real button.
    if (button_row_at(event->position().toPoint()) >= 0) {
        mousePressEvent(event);
        return;
    }
    QTableWidget::mouseDoubleClickEvent(event);
}

// Space on the current button cell presses it, like a focused button.
void WordTable::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    if (event->key() == Qt::Key_Space && current.isValid() && current.column() == ColRestore) {
        event->accept();
        if (restore_enabled(current.row())) Q_EMIT restore_clicked(current.row());
        return;
    }
    QTableWidget::keyPressEvent(event);
}
