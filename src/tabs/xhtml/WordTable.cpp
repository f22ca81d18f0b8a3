#include "tabs/xhtml/WordTable.h"

#include "tabs/xhtml/RestoreButtonDelegate.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <algorithm>

namespace {

QTableWidgetItem* read_only_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

WordTable::WordTable(QWidget* parent) : QTableWidget(0, 5, parent)
{
    setHorizontalHeaderLabels({QStringLiteral("Before"), QStringLiteral("After"),
                               QStringLiteral("결과"), QStringLiteral("근거"), QStringLiteral("복원")});
    QHeaderView* header = horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(ColBefore, QHeaderView::Interactive);
    header->setSectionResizeMode(ColAfter, QHeaderView::Interactive);
    header->setSectionResizeMode(ColResult, QHeaderView::Interactive);
    header->setSectionResizeMode(ColSource, QHeaderView::Interactive);
    header->setSectionResizeMode(ColRestore, QHeaderView::Fixed);
    setColumnWidth(ColBefore, word_column_width());
    setColumnWidth(ColAfter, word_column_width());
    setColumnWidth(ColResult, 45);
    setColumnWidth(ColSource, source_column_width());
    setColumnWidth(ColRestore, 50);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!fitting_columns && column != ColRestore) user_sized_columns = true;
    });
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
        QTableWidgetItem* source = read_only_item(xp::source_label(r.source));
        source->setTextAlignment(Qt::AlignCenter);
        source->setData(SourceRole, r.source);
        setItem(i, ColSource, source);
        QTableWidgetItem* button = read_only_item(QStringLiteral("복원"));
        button->setData(RestoreButtonDelegate::EnabledRole, r.kind == xp::MarkerKind::After);
        setItem(i, ColRestore, button);
    }
    setUpdatesEnabled(true);
}

bool WordTable::restore_enabled(int row) const
{
    // A row outside the table has no item and counts as not enabled.
    const QTableWidgetItem* it = item(row, ColRestore);
    return it && it->data(RestoreButtonDelegate::EnabledRole).toBool();
}

QRect WordTable::restore_button_rect(int row) const
{
    return visualRect(model()->index(row, ColRestore));
}

QString WordTable::jsonl_proposal(const QString& xhtml_path)
{
    if (xhtml_path.isEmpty()) return QString();
    const QFileInfo info(xhtml_path);
    // completeBaseName drops only the last extension: report.v2.xhtml gives report.v2.jsonl.
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".jsonl"));
}

QString WordTable::with_jsonl_suffix(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // A name such as "data." already has its dot and becomes "data.jsonl", not "data..jsonl";
    // "data.txt" has an extension and is kept.
    if (name.endsWith(QLatin1Char('.'))) return path + QStringLiteral("jsonl");
    if (QFileInfo(path).suffix().isEmpty()) return path + QStringLiteral(".jsonl");
    return path;
}

int WordTable::word_column_width() const
{
    // A typical pair in either script: two Hangul words, or two Latin words
    // of a hyphenated or line-broken English term.
    const QFontMetrics fm(font());
    const int text = std::max(fm.horizontalAdvance(QStringLiteral("띄어쓰기를 확인하는")),
                              fm.horizontalAdvance(QStringLiteral("Short Introduction")));
    return text + fm.averageCharWidth() + fm.averageCharWidth() / 2;
}

int WordTable::source_column_width() const
{
    // Two Hangul syllables ("근거", "문서") or "LLM", with the cell's margins.
    const QFontMetrics fm(font());
    int text = 0;
    for (const QString& label : {QStringLiteral("근거"), QStringLiteral("문서"), QStringLiteral("LLM")})
        text = std::max(text, fm.horizontalAdvance(label));
    return text + fm.averageCharWidth();
}

int WordTable::preferred_width() const
{
    int columns = 0;
    for (int c = 0; c < columnCount(); ++c) columns += c <= ColAfter ? word_column_width() : columnWidth(c);
    // Styles that keep the frame around the contents only (Windows) put a
    // gap between the frame and the scroll bar.
    int bar = verticalScrollBar()->sizeHint().width();
    if (style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this))
        bar += style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, this);
    return columns + 2 * frameWidth() + bar;
}

void WordTable::fit_word_columns()
{
    if (user_sized_columns) return;
    const int spare =
        viewport()->width() - columnWidth(ColResult) - columnWidth(ColSource) - columnWidth(ColRestore);
    // The word columns give up some of their margin before the restore
    // column is pushed under the scroll bar or out of the panel.
    const int least = word_column_width() * 3 / 4;
    const int each = std::max(least, spare / 2);
    fitting_columns = true;
    setColumnWidth(ColBefore, each);
    setColumnWidth(ColAfter, each);
    fitting_columns = false;
}

void WordTable::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    fit_word_columns();
}

bool WordTable::viewportEvent(QEvent* event)
{
    const bool handled = QTableWidget::viewportEvent(event);
    // The vertical scroll bar comes and goes with the list's length and
    // takes its width from the viewport, not from the table: the columns
    // are fitted again, so the restore column is never under the bar.
    if (event->type() == QEvent::Resize) fit_word_columns();
    return handled;
}

void WordTable::show_marker(QPlainTextEdit* editor, int start, int end)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    // Vertically in the middle third of the view: the editor alone would
    // scroll just far enough, leaving the line on the top or bottom edge.
    // Horizontally the editor would centre the marker's end, which on a long
    // line hides the line's start even where everything fits.
    editor->ensureCursorVisible();
    const int height = editor->viewport()->height();
    const int y = editor->cursorRect().center().y();
    if (y < height / 3 || y > height * 2 / 3) editor->centerCursor();
    QScrollBar* bar = editor->horizontalScrollBar();
    const int offset = bar->value();
    QTextCursor at(editor->document());
    at.setPosition(start);
    const int start_x = editor->cursorRect(at).left() + offset;
    at.setPosition(end);
    const int end_x = editor->cursorRect(at).right() + offset;
    const int width = editor->viewport()->width();
    const int margin = editor->fontMetrics().averageCharWidth();
    if (end_x + margin <= width)
        bar->setValue(0);
    else if (end_x - start_x + 2 * margin <= width)
        bar->setValue(end_x + margin - width);
    else
        bar->setValue(start_x - margin);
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
    // Just the two affected cells are repainted; -1 stands for no row.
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
    // A press with another mouse button or on a disabled button is swallowed without effect.
    if (event->button() == Qt::LeftButton && restore_enabled(row)) set_pressed_row(row);
    event->accept();
}

void WordTable::mouseMoveEvent(QMouseEvent* event)
{
    // While a button is held, moves are kept from the base class, which could otherwise start a
    // drag selection.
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
    // Cleared before the signal, because a receiver may rebuild the table; the row is kept in a
    // local.
    set_pressed_row(-1);
    event->accept();
    // As with a real button, dragging off it before letting go cancels the click.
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
