/*
 * Binds key sequences to buttons and methods of the three tab pages and names the same keys in the
 * tooltips. Both draw on one set of constants, so changing a key here changes its shortcut and its
 * tooltip together. install does the work once, through bind, and keeps no state: the shortcuts
 * belong to the pages afterwards. It needs the tabs and their widgets to exist already, because it
 * dereferences them without a check.
 */
#include "app/KeyMap.h"

#include "app/MainWindow.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/pdf/PdfTab.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStringList>
#include <functional>

namespace {

const QKeySequence kOpen(Qt::CTRL | Qt::Key_O);
const QKeySequence kSave(Qt::CTRL | Qt::Key_S);
const QKeySequence kSaveFinal(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
const QKeySequence kFind(Qt::CTRL | Qt::Key_F);
const QKeySequence kReplace(Qt::CTRL | Qt::Key_H);
const QKeySequence kFindNext(Qt::Key_F3);
const QKeySequence kFindPrevious(Qt::SHIFT | Qt::Key_F3);
// Only named in tooltips: Enter in the find field is its returnPressed.
const QKeySequence kEnter(Qt::Key_Enter);
const QKeySequence kZoomIn(Qt::CTRL | Qt::Key_Equal);
// Ctrl++ as well: the same key with Shift, or the keypad's plus.
const QKeySequence kZoomInPlus(Qt::CTRL | Qt::Key_Plus);
const QKeySequence kZoomOut(Qt::CTRL | Qt::Key_Minus);
const QKeySequence kZoomReset(Qt::CTRL | Qt::Key_0);
const QKeySequence kQuit(Qt::CTRL | Qt::Key_Q);

// The shortcut is a child of scope, and scope is also the context of the connection, so the action
// cannot run after the page whose pointer it captured is gone.
void bind(QWidget* scope, const QKeySequence& keys, std::function<void()> action)
{
    auto* shortcut = new QShortcut(keys, scope);
    // Ctrl+O is bound on three pages of one window. Qt leaves out shortcuts of hidden widgets; two
    // live ones with the same keys would emit activatedAmbiguously instead of activated, and
    // neither action would run.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, scope, std::move(action));
}

void focus_field(QLineEdit* field)
{
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

} // namespace

// For example, the keys Enter and F3 give "다음 찾기 (Enter, F3)" where the platform writes them so.
// An empty list would still leave the brackets: "what ()".
QString KeyMap::tooltip(const QString& what, const QList<QKeySequence>& keys)
{
    QStringList names;
    for (const QKeySequence& k : keys) names << k.toString(QKeySequence::NativeText);
    return what + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Call once for a window: a second call would add a second set of shortcuts on the same pages, and
// the doubled keys would become ambiguous.
void KeyMap::install(MainWindow& window)
{
    PdfTab* pdf = window.pdf_tab;
    bind(pdf, kOpen, [pdf] { pdf->btn_open->click(); });
    bind(pdf, kSave, [pdf] { pdf->btn_save_doc->click(); });
    bind(pdf, kZoomIn, [pdf] { pdf->apply_zoom_step(1); });
    bind(pdf, kZoomInPlus, [pdf] { pdf->apply_zoom_step(1); });
    bind(pdf, kZoomOut, [pdf] { pdf->apply_zoom_step(-1); });
    bind(pdf, kZoomReset, [pdf] { pdf->reset_zoom(); });
    pdf->btn_open->setToolTip(tooltip(QStringLiteral("PDF 파일 열기"), {kOpen}));
    pdf->btn_save_doc->setToolTip(tooltip(QStringLiteral("XHTML로 추출해 저장"), {kSave}));
    pdf->scroll_area->setToolTip(
        tooltip(QStringLiteral("확대"), {kZoomIn}) + QLatin1Char('\n') +
        tooltip(QStringLiteral("축소"), {kZoomOut}) + QLatin1Char('\n') +
        tooltip(QStringLiteral("100%로"), {kZoomReset}) + QLatin1Char('\n') +
        QStringLiteral("Ctrl+휠로도 확대·축소합니다."));

    XhtmlTab* xhtml = window.xhtml_tab;
    bind(xhtml, kOpen, [xhtml] { xhtml->btn_open->click(); });
    bind(xhtml, kSave, [xhtml] { xhtml->btn_save->click(); });
    bind(xhtml, kSaveFinal, [xhtml] { xhtml->btn_save_final->click(); });
    bind(xhtml, kFind, [xhtml] { focus_field(xhtml->input_find); });
    bind(xhtml, kReplace, [xhtml] { focus_field(xhtml->input_replace); });
    bind(xhtml, kFindNext, [xhtml] { xhtml->find_next(); });
    bind(xhtml, kFindPrevious, [xhtml] { xhtml->find_previous(); });
    // A plain signal connection instead of a shortcut, so Enter searches only while the find field
    // has the focus.
    QObject::connect(xhtml->input_find, &QLineEdit::returnPressed, xhtml, &XhtmlTab::find_next);
    xhtml->btn_open->setToolTip(tooltip(QStringLiteral("XHTML 파일 열기"), {kOpen}));
    xhtml->btn_save->setToolTip(tooltip(QStringLiteral("변경 사항을 현재 파일에 저장"), {kSave}));
    xhtml->btn_save_final->setToolTip(
        tooltip(QStringLiteral("판정대로 띄어쓰기를 적용하고 표시를 없앤 최종본을 저장"), {kSaveFinal}));
    xhtml->btn_save_text->setToolTip(QStringLiteral("최종본을 한 줄에 한 문단씩 텍스트 파일로 저장"));
    xhtml->input_find->setToolTip(tooltip(QStringLiteral("찾을 내용"), {kFind}) + QLatin1Char('\n') +
                                  tooltip(QStringLiteral("다음 찾기"), {kEnter, kFindNext}) +
                                  QLatin1Char('\n') +
                                  tooltip(QStringLiteral("이전 찾기"), {kFindPrevious}));
    xhtml->btn_find_next->setToolTip(tooltip(QStringLiteral("다음 찾기"), {kEnter, kFindNext}) +
                                     QLatin1Char('\n') +
                                     tooltip(QStringLiteral("이전 찾기"), {kFindPrevious}));
    xhtml->input_replace->setToolTip(tooltip(QStringLiteral("바꿀 내용"), {kReplace}));

    BatchTab* batch = window.batch_tab;
    bind(batch, kOpen, [batch] { batch->btn_add_files->click(); });
    batch->btn_add_files->setToolTip(tooltip(QStringLiteral("PDF 파일 추가"), {kOpen}));

    MainWindow* w = &window;
    // The scope is the window itself, so the key works on whichever tab is current. close() goes
    // through closeEvent, which can still refuse.
    bind(w, kQuit, [w] { w->close(); });
}
