/*
 * Paints a table cell as a push button in the widget's style, with hover, pressed and disabled
 * looks put together from the option, the held-down row and the cell's enabled role.
 */
#include "tabs/xhtml/RestoreButtonDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

void RestoreButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionButton button;
    button.rect = option.rect.adjusted(1, 1, -1, -1);
    button.text = index.data(Qt::DisplayRole).toString();
    button.fontMetrics = option.fontMetrics;
    button.palette = option.palette;
    button.direction = option.direction;
    const bool enabled = index.data(EnabledRole).toBool();
    if (enabled) {
        button.state |= QStyle::State_Enabled;
        button.state |= index.row() == pressed_row ? QStyle::State_Sunken : QStyle::State_Raised;
        if (option.state & QStyle::State_MouseOver) button.state |= QStyle::State_MouseOver;
    } else {
        // With State_Enabled unset the style draws a disabled button; the palette group greys the
        // colours it takes from the palette.
        button.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

QSize RestoreButtonDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Just the height is raised, to the font height plus 8 pixels: a 16 pixel font gives at least
    // 24.
    return s.expandedTo(QSize(s.width(), option.fontMetrics.height() + 8));
}
