// The window's keyboard shortcuts: one table of key -> effect, pressed on a
// shown, active window the way a user presses them, and the tooltips that
// name them.
#include "WaitFor.h"
#include "gui/PdfWindowFixture.h"
#include "core/TextFile.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <functional>

using namespace xp::test;

// Checks what each key does by sending real key events to a shown window and then reading the
// widgets, the status text and the recorded dialogs. Most of the work is in one table: a row names
// the tab to make current, the key, an optional preparation and a check, and a single
// parameterised test runs the rows in that order. The rows reach the window through helpers that
// the table fixture makes public. Three separate tests cover closing by key, a disabled button and
// the tooltips, which do not fit the row form.
class ShortcutTest : public PdfWindowFixture {
protected:
    // The base SetUp runs first because the window is used right after it. Qt matches shortcuts
    // against the active window, so the test waits for activation; a fatal failure here makes
    // GoogleTest skip the test body.
    void SetUp() override
    {
        PdfWindowFixture::SetUp();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Sends the key to the widget that has the focus, as a keyboard would, so a field that handles
    // the key itself gets its chance. With no focus, or with the focus in another window, the main
    // window receives it. The event loop then runs once, so queued effects are done before the
    // caller checks them.
    void press(QKeyCombination keys)
    {
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != window.get()) target = window.get();
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
        QApplication::processEvents();
    }

    XhtmlTab* xhtml() const { return window->xhtml_tab; }
    QString file(const QString& name) const { return base.filePath(name); }

    // The XHTML tab with a saved file and "abc" three times in it.
    void open_sample()
    {
        // The file is written first so that the tab gets a real path from loading it; saving and
        // the suggested final name both depend on that path. The search text is set after loading.
        const QString path = file(QStringLiteral("keys.xhtml"));
        xp::write_text_file(path, QStringLiteral("<p>abc</p>\n<p>ABC</p>\n<p>abc</p>"));
        xhtml()->load_xhtml(path);
        xhtml()->input_find->setText(QStringLiteral("abc"));
    }
    // Offset of the selection's lower end, whichever direction the search went.
    int selection_start() const { return xhtml()->text_preview->textCursor().selectionStart(); }
};

// Exposes the fixture's helpers to the table's functions.
struct KeyCase;

// The using-declarations make protected fixture members public, because the table's lambdas are
// not members and get the fixture as a ShortcutTable&. KeyCase is only declared at this point, as
// the two types refer to each other.
class ShortcutTable : public ShortcutTest, public ::testing::WithParamInterface<KeyCase> {
public:
    using ShortcutTest::dialogs;
    using ShortcutTest::file;
    using ShortcutTest::open_sample;
    using ShortcutTest::press;
    using ShortcutTest::selection_start;
    using ShortcutTest::status;
    using ShortcutTest::tab;
    using ShortcutTest::window;
    using ShortcutTest::xhtml;
};

struct KeyCase {
    // Becomes the test's name, so it must be unique in the table and hold only letters, digits and
    // underscores.
    const char* name;
    int tab;
    QKeyCombination keys;
    // May be empty when a row needs no preparation; check is called without a test and must be
    // set.
    std::function<void(ShortcutTable&)> arrange;
    std::function<void(ShortcutTable&)> check;
};

// GoogleTest finds this by argument lookup and prints the row's name; otherwise it would dump the
// struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ShortcutTable, KeyHasItsEffect)
{
    const KeyCase& c = GetParam();
    // The tab is switched before arrange runs, so that any focus arrange sets is still in place
    // when the key is pressed.
    window->tabs->setCurrentIndex(c.tab);
    if (c.arrange) c.arrange(*this);
    press(c.keys);
    c.check(*this);
}

namespace {

// Passes when the latest dialog of this kind has the given title. The ASSERT leaves only this
// helper, so a caller's later lines still run.
void expect_asked(ShortcutTable& t, const char* kind, const QString& title)
{
    const auto* asked = t.dialogs.last(QString::fromUtf8(kind));
    ASSERT_NE(asked, nullptr) << kind;
    EXPECT_EQ(asked->title, title);
}

// Tab indexes are 0 for PDF, 1 for XHTML and 2 for batch. The same key appears under several tabs
// with different results, which shows that the current tab decides who gets it.
const std::vector<KeyCase> kCases = {
    {"pdf_ctrl_o_opens", 0, Qt::CTRL | Qt::Key_O, nullptr,
     [](ShortcutTable& t) { expect_asked(t, "open_file", QStringLiteral("PDF 열기")); }},
    {"pdf_ctrl_s_exports", 0, Qt::CTRL | Qt::Key_S, nullptr,
     [](ShortcutTable& t) {
         // No PDF is loaded, so the export stops at its own warning; that warning is the proof
         // that the key reached it.
         const auto* w = t.dialogs.last(QStringLiteral("warning"));
         ASSERT_NE(w, nullptr);
         EXPECT_EQ(w->text, QStringLiteral("PDF 파일을 먼저 로드해주세요.")) << "the export's own check ran";
     }},
    {"pdf_ctrl_equal_zooms_in", 0, Qt::CTRL | Qt::Key_Equal, nullptr,
     [](ShortcutTable& t) {
         EXPECT_EQ(t.status(), QStringLiteral("Zoom: 110%"));
         EXPECT_DOUBLE_EQ(t.tab->zoom_level, 1.1);
     }},
    {"pdf_ctrl_plus_zooms_in", 0, Qt::CTRL | Qt::Key_Plus, nullptr,
     [](ShortcutTable& t) { EXPECT_EQ(t.status(), QStringLiteral("Zoom: 110%")); }},
    {"pdf_ctrl_minus_zooms_out", 0, Qt::CTRL | Qt::Key_Minus, nullptr,
     [](ShortcutTable& t) { EXPECT_EQ(t.status(), QStringLiteral("Zoom: 90%")); }},
    {"pdf_ctrl_0_back_to_100", 0, Qt::CTRL | Qt::Key_0,
     [](ShortcutTable& t) {
         // Moves the zoom away from 1.0 first; otherwise the zoom check would pass even if the key
         // did nothing.
         t.press(Qt::CTRL | Qt::Key_Equal);
         t.press(Qt::CTRL | Qt::Key_Equal);
     },
     [](ShortcutTable& t) {
         EXPECT_EQ(t.status(), QStringLiteral("Zoom: 100%"));
         EXPECT_DOUBLE_EQ(t.tab->zoom_level, 1.0);
     }},
    {"xhtml_ctrl_o_opens", 1, Qt::CTRL | Qt::Key_O, nullptr,
     [](ShortcutTable& t) { expect_asked(t, "open_file", QStringLiteral("XHTML 열기")); }},
    {"xhtml_ctrl_s_saves", 1, Qt::CTRL | Qt::Key_S,
     [](ShortcutTable& t) {
         // The sample gives the tab a path, so the edited text can be compared with what is on
         // disk in keys.xhtml.
         t.open_sample();
         t.xhtml()->text_preview->setPlainText(QStringLiteral("<p>edited</p>"));
     },
     [](ShortcutTable& t) {
         EXPECT_EQ(xp::read_text_file(t.file(QStringLiteral("keys.xhtml"))),
                   QStringLiteral("<p>edited</p>"));
     }},
    {"xhtml_ctrl_shift_s_saves_the_final_document", 1, Qt::CTRL | Qt::SHIFT | Qt::Key_S,
     [](ShortcutTable& t) { t.open_sample(); },
     [](ShortcutTable& t) {
         expect_asked(t, "save_file", QStringLiteral("최종본 저장"));
         // The recorded text begins with the suggested path followed by '|'. Including the
         // separator in the comparison proves that the name ends there: keys.xhtml gives exactly
         // keys_final.xhtml.
         EXPECT_TRUE(t.dialogs.last(QStringLiteral("save_file"))->text.startsWith(t.file(QStringLiteral("keys_final.xhtml")) + QLatin1Char('|')));
     }},
    {"xhtml_ctrl_f_focuses_and_selects_find", 1, Qt::CTRL | Qt::Key_F,
     [](ShortcutTable& t) {
         // The find field holds "abc" but the focus is put in the editor, so the key has to move
         // it and select the old text.
         t.open_sample();
         t.xhtml()->text_preview->setFocus();
     },
     [](ShortcutTable& t) {
         EXPECT_EQ(QApplication::focusWidget(), t.xhtml()->input_find);
         EXPECT_EQ(t.xhtml()->input_find->selectedText(), QStringLiteral("abc"));
     }},
    {"xhtml_ctrl_h_focuses_replace", 1, Qt::CTRL | Qt::Key_H,
     [](ShortcutTable& t) {
         t.xhtml()->input_replace->setText(QStringLiteral("xyz"));
         t.xhtml()->text_preview->setFocus();
     },
     [](ShortcutTable& t) {
         EXPECT_EQ(QApplication::focusWidget(), t.xhtml()->input_replace);
         EXPECT_EQ(t.xhtml()->input_replace->selectedText(), QStringLiteral("xyz"));
     }},
    {"xhtml_ctrl_h_from_the_find_field", 1, Qt::CTRL | Qt::Key_H,
     [](ShortcutTable& t) {
         // After setText the cursor stands at the end, so a backspace would leave "ab"; the check
         // on the text catches that.
         t.xhtml()->input_find->setText(QStringLiteral("abc"));
         t.xhtml()->input_find->setFocus();
     },
     [](ShortcutTable& t) {
         EXPECT_EQ(QApplication::focusWidget(), t.xhtml()->input_replace);
         EXPECT_EQ(t.xhtml()->input_find->text(), QStringLiteral("abc")) << "Ctrl+H is no backspace here";
     }},
    {"xhtml_enter_in_find_field_finds_next", 1, QKeyCombination(Qt::Key_Return),
     [](ShortcutTable& t) {
         t.open_sample();
         t.xhtml()->input_find->setFocus();
     },
     [](ShortcutTable& t) {
         EXPECT_EQ(t.xhtml()->text_preview->textCursor().selectedText(), QStringLiteral("abc"));
         // The search starts at the top of the text, and "<p>" takes offsets 0 to 2, so the first
         // match is at 3.
         EXPECT_EQ(t.selection_start(), 3);
     }},
    {"xhtml_f3_finds_next", 1, QKeyCombination(Qt::Key_F3),
     [](ShortcutTable& t) {
         t.open_sample();
         // Selects the match at 3, so F3 has to go on from there. The first line and its newline
         // take 11 characters, which puts "ABC" at 11 + 3 = 14; landing there also shows that the
         // search ignores case.
         t.xhtml()->find_next();
         t.xhtml()->text_preview->setFocus();
     },
     [](ShortcutTable& t) { EXPECT_EQ(t.selection_start(), 14); }},
    {"xhtml_shift_f3_finds_previous_wrapping", 1, Qt::SHIFT | Qt::Key_F3,
     [](ShortcutTable& t) {
         t.open_sample();
         t.xhtml()->find_next();  // the first "abc"; backwards wraps to the last
     },
     [](ShortcutTable& t) {
         // Two lines of 11 characters each and "<p>" put the last match at 22 + 3 = 25. Wrapping
         // round must not open a message box.
         EXPECT_EQ(t.selection_start(), 25);
         EXPECT_EQ(t.dialogs.count(QStringLiteral("information")), 0);
     }},
    {"batch_ctrl_o_adds", 2, Qt::CTRL | Qt::Key_O, nullptr,
     [](ShortcutTable& t) { expect_asked(t, "open_files", QStringLiteral("PDF 파일 추가")); }},
    // A tab's keys do nothing while another tab is current.
    {"batch_ctrl_s_does_nothing", 2, Qt::CTRL | Qt::Key_S, nullptr,
     [](ShortcutTable& t) { EXPECT_TRUE(t.dialogs.asked.isEmpty()); }},
    {"xhtml_ctrl_equal_does_not_zoom", 1, Qt::CTRL | Qt::Key_Equal, nullptr,
     [](ShortcutTable& t) { EXPECT_DOUBLE_EQ(t.tab->zoom_level, 1.0); }},
    {"pdf_ctrl_f_does_not_reach_the_find_field", 0, Qt::CTRL | Qt::Key_F, nullptr,
     [](ShortcutTable& t) { EXPECT_NE(QApplication::focusWidget(), t.xhtml()->input_find); }},
    {"ctrl_q_closes_through_the_normal_closing", 1, Qt::CTRL | Qt::Key_Q, nullptr,
     [](ShortcutTable& t) { EXPECT_FALSE(t.window->isVisible()); }},
};

} // namespace

// The generator turns the row's name into the test's suffix, so one row can be run by a filter.
INSTANTIATE_TEST_SUITE_P(Keys, ShortcutTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShortcutTest, ClosingByKeyClosesEveryTabInOrder)
{
    // The spy must exist before the key is pressed, since the signals are sent while the window
    // closes. Three signals are expected, one for each tab, and the third must carry index 2.
    QSignalSpy spy(window.get(), &MainWindow::tab_closed);
    press(Qt::CTRL | Qt::Key_Q);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(2).at(0).toInt(), 2);
}

TEST_F(ShortcutTest, DisabledButtonIgnoresItsKey)
{
    // The key works through the button's enabled state; with the button enabled, the table expects
    // the same key on this tab to open the dialog.
    window->xhtml_tab->btn_open->setEnabled(false);
    window->tabs->setCurrentIndex(1);
    press(Qt::CTRL | Qt::Key_O);
    EXPECT_EQ(dialogs.count(QStringLiteral("open_file")), 0);
}

TEST_F(ShortcutTest, TooltipsNameTheKeys)
{
    struct Tip {
        QWidget* widget;
        QStringList keys;
    };
    // Native text differs by platform, for example Ctrl+O on Windows and a symbol on macOS, so the
    // expected string is built with the same conversion instead of being written out.
    const auto native = [](QKeyCombination k) { return QKeySequence(k).toString(QKeySequence::NativeText); };
    const std::vector<Tip> tips = {
        {tab->btn_open, {native(Qt::CTRL | Qt::Key_O)}},
        {tab->btn_save_doc, {native(Qt::CTRL | Qt::Key_S)}},
        {tab->scroll_area,
         {native(Qt::CTRL | Qt::Key_Equal), native(Qt::CTRL | Qt::Key_Minus), native(Qt::CTRL | Qt::Key_0)}},
        {xhtml()->btn_open, {native(Qt::CTRL | Qt::Key_O)}},
        {xhtml()->btn_save, {native(Qt::CTRL | Qt::Key_S)}},
        {xhtml()->btn_save_final, {native(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}},
        {xhtml()->input_find, {native(Qt::CTRL | Qt::Key_F), QStringLiteral("Enter"), QStringLiteral("F3"),
                               native(Qt::SHIFT | Qt::Key_F3)}},
        {xhtml()->btn_find_next, {QStringLiteral("F3"), native(Qt::SHIFT | Qt::Key_F3)}},
        {xhtml()->input_replace, {native(Qt::CTRL | Qt::Key_H)}},
        {window->batch_tab->btn_add_files, {native(Qt::CTRL | Qt::Key_O)}},
    };
    // A tooltip may hold other words, so each key is looked for inside it. EXPECT lets the loop go
    // on and report all missing keys in one run.
    for (const Tip& t : tips)
        for (const QString& k : t.keys)
            EXPECT_TRUE(t.widget->toolTip().contains(k))
                << t.widget->metaObject()->className() << " tooltip \"" << t.widget->toolTip().toStdString()
                << "\" lacks " << k.toStdString();
}
