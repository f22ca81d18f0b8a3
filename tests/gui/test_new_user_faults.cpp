// Faults a new user met, one case each on a real main window: zoom steps
// that come back to 100 %, the modified mark in the window title, the batch
// rows' tool tips, where file dialogs start, where navigation puts the
// marker's line, and the settings dialog's note about the key.
#include "WaitFor.h"
#include "app/SettingsDialog.h"
#include "core/TextFile.h"
#include "gui/PdfWindowFixture.h"
#include "spacing/Markers.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/WordTable.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace xp::test;

// Runs each entry of a table as a test of its own on a main window that is really shown. An entry
// pairs a name with a function that receives the running fixture, acts on its tabs, dialogs and
// config as a user would, and checks the outcome. The struct is declared ahead because the fixture
// names it as its parameter type, while the struct's function takes the fixture. Files that a case
// needs are written below the fixture's base folder.
struct FaultCase;

// WithParamInterface adds the parameter to a fixture that already is a test class. The using lines
// make the inherited members public, because the functions in kCases are not members and could not
// reach protected ones.
class NewUserFaults : public PdfWindowFixture, public ::testing::WithParamInterface<FaultCase> {
public:
    void SetUp() override
    {
        // Comes first, as the lines below use the window it leaves behind.
        PdfWindowFixture::SetUp();
        window->resize(1100, 800);
        window->show();
        // Waits until the window is on screen, so that the cases which measure the editor's view
        // find it laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    using PdfWindowFixture::base;
    using PdfWindowFixture::config;
    using PdfWindowFixture::dialogs;
    using PdfWindowFixture::status;
    using PdfWindowFixture::tab;
    using PdfWindowFixture::window;

    XhtmlTab* xhtml() const { return window->xhtml_tab; }
    QString file(const QString& name) const { return base.filePath(name); }
    // Creates the folder of the file first, so a name such as "문서/a.xhtml" works without
    // preparation, and returns the full path for loading.
    QString write(const QString& name, const QString& text) const
    {
        const QString p = file(name);
        QDir().mkpath(QFileInfo(p).path());
        xp::write_text_file(p, text);
        return p;
    }
    // The folder the last file dialog of this kind was asked to start in.
    QString asked_folder(const char* kind) const
    {
        const AskedDialog* d = dialogs.last(QString::fromUtf8(kind));
        // With no such dialog on record, the text stands in for a folder, so the comparison fails
        // with a readable message and no null pointer is followed.
        return d ? d->dir : QStringLiteral("(not asked)");
    }
    // Where the editor's cursor line stands, as a share of the view's height.
    double cursor_line_height_share() const
    {
        CodeEditor* editor = xhtml()->text_preview;
        // cursorRect counts from the top of the viewport, so 0 is its upper edge and 1 its lower
        // one. A line scrolled out of view gives a value below 0 or above 1.
        return double(editor->cursorRect().center().y()) / editor->viewport()->height();
    }
};

struct FaultCase {
    const char* name;
    std::function<void(NewUserFaults&)> run;
};

// GoogleTest finds this by its name and prints the case's name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

TEST_P(NewUserFaults, Case)
{
    // An ASSERT that fails inside a case leaves only that case's function and returns here.
    GetParam().run(*this);
}

namespace {

// 300 paragraph lines with a marker on line 150 and on line 280.
QString long_document()
{
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        if (i == 150 || i == 280)
            lines << QStringLiteral("<p>앞 ") + xp::before_marker(xp::WordPair{{}, QStringLiteral("가"), QStringLiteral("나"), {}}) +
                         QStringLiteral(" 뒤</p>");
        else
            lines << QStringLiteral("<p>줄 %1</p>").arg(i);
    }
    return QStringLiteral("<html>\n<body>\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n</body>\n</html>");
}

// GoogleTest builds a new fixture for each entry, so a case may change the window, or even replace
// it, without touching the next one.
const std::vector<FaultCase> kCases = {
    {"zoom_five_in_five_out_is_100",
     [](NewUserFaults& t) {
         // Each step in multiplies by 1.1, and 1.1 to the fifth power is 1.61051, shown as 161%.
         for (int i = 0; i < 5; ++i) t.tab->apply_zoom_step(1);
         EXPECT_EQ(t.status(), QStringLiteral("Zoom: 161%"));
         for (int i = 0; i < 5; ++i) t.tab->apply_zoom_step(-1);
         EXPECT_EQ(t.status(), QStringLiteral("Zoom: 100%"));
         // The status shows whole percents, so a drift to 1.004 would still read 100%; this looks
         // at the value itself.
         EXPECT_DOUBLE_EQ(t.tab->zoom_level, 1.0);
     }},
    {"zoom_out_steps_and_back_from_the_limits",
     [](NewUserFaults& t) {
         QStringList seen;
         for (int i = 0; i < 3; ++i) {
             t.tab->apply_zoom_step(-1);
             seen << t.status();
         }
         // Below 100 % a step out multiplies by 0.9, giving 0.9, 0.81 and 0.729. The last shows as
         // 72% because the percentage is cut off, not rounded.
         EXPECT_EQ(seen, (QStringList{QStringLiteral("Zoom: 90%"), QStringLiteral("Zoom: 81%"), QStringLiteral("Zoom: 72%")}));
         // With the three steps above this makes 23. Without a lower limit the level would be near
         // 0.09, so 20% shows the limit at work.
         for (int i = 0; i < 20; ++i) t.tab->apply_zoom_step(-1);
         EXPECT_EQ(t.status(), QStringLiteral("Zoom: 20%"));
         t.tab->reset_zoom();
         // Twelve free steps would reach about 3.14, so the level has to stop at 200%.
         for (int i = 0; i < 12; ++i) t.tab->apply_zoom_step(1);
         EXPECT_EQ(t.status(), QStringLiteral("Zoom: 200%"));
         // One step down from the limit is the step below it, not 180 %.
         t.tab->apply_zoom_step(-1);
         // 1.1 to the seventh power is about 1.949, the highest step below 2.0, shown as 194%.
         EXPECT_EQ(t.status(), QStringLiteral("Zoom: 194%"));
     }},
    {"title_shows_unsaved_edits",
     [](NewUserFaults& t) {
         t.window->tabs->setCurrentIndex(1);
         const QString path = t.write(QStringLiteral("t.xhtml"), QStringLiteral("<p>글</p>"));
         t.xhtml()->load_xhtml(path);
         // Loading replaces the editor's text as well, but must not count as an edit.
         EXPECT_FALSE(t.window->isWindowModified());
         t.xhtml()->text_preview->insertPlainText(QStringLiteral("더 "));
         EXPECT_TRUE(t.window->isWindowModified());
         t.xhtml()->save_changes();
         EXPECT_FALSE(t.window->isWindowModified());
     }},
    {"batch_row_tooltip_is_the_full_path",
     [](NewUserFaults& t) {
         const QString pdf = t.file(QStringLiteral("in/보고서.pdf"));
         QDir().mkpath(QFileInfo(pdf).path());
         // A header line without pages is enough, since only the row's text and tool tip are
         // looked at.
         xp::test::write_file(pdf, "%PDF-1.7\n");
         t.window->batch_tab->append_file_to_table(pdf);
         QTableWidgetItem* name = t.window->batch_tab->table->item(0, 0);
         ASSERT_NE(name, nullptr);
         EXPECT_EQ(name->text(), QStringLiteral("보고서.pdf"));
         EXPECT_EQ(name->toolTip(), QDir::toNativeSeparators(pdf));
     }},
    {"dialogs_start_in_the_files_folder_else_the_last_one",
     [](NewUserFaults& t) {
         const QString docs = t.file(QStringLiteral("문서"));
         QDir().mkpath(docs);
         t.window->tabs->setCurrentIndex(1);
         // A file picked in one dialog: the next dialog without a file of its
         // own starts in that folder.
         const QString picked = t.write(QStringLiteral("문서/a.xhtml"), QStringLiteral("<p>a</p>"));
         // Queues the answer for the next file dialog, which open_xhtml then receives in place of
         // a user's choice.
         t.dialogs.files.push_back(picked);
         t.xhtml()->open_xhtml();
         EXPECT_EQ(t.xhtml()->xhtml_path, picked);
         t.tab->open_pdf_dialog();
         // The PDF tab has no file yet, so it asks in the folder picked through the XHTML tab: the
         // last folder is shared between tabs.
         EXPECT_EQ(t.asked_folder("open_file"), docs);
         t.window->batch_tab->add_files();
         EXPECT_EQ(t.asked_folder("open_files"), docs);
         // A tab with a file of its own starts in that file's folder.
         const QString other = t.write(QStringLiteral("다른/b.xhtml"), QStringLiteral("<p>b</p>"));
         // Loaded without a dialog, so the folder expected below can come only from the tab's
         // current file.
         t.xhtml()->load_xhtml(other);
         t.xhtml()->open_xhtml();
         EXPECT_EQ(t.asked_folder("open_file"), QFileInfo(other).absolutePath());
     }},
    {"navigation_puts_the_line_in_the_middle_third",
     [](NewUserFaults& t) {
         t.window->tabs->setCurrentIndex(1);
         t.xhtml()->load_xhtml(t.write(QStringLiteral("long.xhtml"), long_document()));
         ASSERT_EQ(t.xhtml()->word_table->rowCount(), 2);
         // Row 0 is the marker in paragraph 150 and row 1 the one in paragraph 280. Going back to
         // row 0 tests scrolling up as well as down.
         for (int row : {0, 1, 0}) {
             t.xhtml()->on_table_cell_clicked(row, 0);
             const double share = t.cursor_line_height_share();
             EXPECT_GE(share, 1.0 / 3) << "row " << row;
             EXPECT_LE(share, 2.0 / 3) << "row " << row;
         }
         // After "정렬" too (the prettifier rewrites the whole text).
         t.xhtml()->prettify_code();
         // The table is filled again from the rewritten text before a row is clicked, so the click
         // works with the marker's new place.
         t.xhtml()->update_word_table();
         ASSERT_EQ(t.xhtml()->word_table->rowCount(), 2);
         t.xhtml()->on_table_cell_clicked(1, 0);
         const double share = t.cursor_line_height_share();
         EXPECT_GE(share, 1.0 / 3);
         EXPECT_LE(share, 2.0 / 3);
         EXPECT_EQ(t.xhtml()->text_preview->horizontalScrollBar()->value(), 0) << "the short line starts in view";
     }},
    {"settings_note_when_the_store_refuses_while_the_dialog_is_open",
     [](NewUserFaults& t) {
         // A store whose answers wait (its prompt is open) and then refuse.
         auto store = std::make_shared<xp::MemoryCredentialStore>(true);
         // The window was built on the old config, so it has to go before that config is replaced.
         t.window.reset();
         QDir().mkpath(t.base.filePath(QStringLiteral("keyring")));
         t.config = std::make_unique<xp::ConfigManager>(t.base.filePath(QStringLiteral("keyring")), store);
         t.window = std::make_unique<MainWindow>(*t.config);
         t.config->ensure_key([] {});
         // The key arrives later, through the event loop. It must be loaded before the store
         // starts to hold its answers, so that the save below is what waits.
         ASSERT_TRUE(xp::test::wait_for([&] { return t.config->key_loaded(); }));
         store->set_hold(true);
         t.config->set_value("api_key", "sk-typed-earlier");
         t.config->save_settings();   // the store's prompt opens
         // Both start as the opposite of what is expected, so the test fails if the timer's
         // function never runs or stops early.
         bool shown_before = true, shown_after = false;
         // Set up before open_settings, which returns only once the dialog is closed; the function
         // runs from the dialog's own event loop.
         QTimer::singleShot(0, [&] {
             auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
             if (!dialog) {
                 for (QWidget* w : QApplication::topLevelWidgets())
                     if (auto* d = qobject_cast<SettingsDialog*>(w); d && d->isVisible()) dialog = d;
             }
             ASSERT_NE(dialog, nullptr);
             shown_before = dialog->lbl_key_note->isVisibleTo(dialog);
             // Must come before release, so that the waiting save is answered with a refusal.
             store->set_available(false);
             store->release();   // the user cancels the prompt
             shown_after = xp::test::wait_for([&] { return dialog->lbl_key_note->isVisibleTo(dialog); });
             // Ends the dialog so that open_settings returns and the checks after it can run.
             dialog->close();
         });
         t.window->open_settings();
         EXPECT_FALSE(shown_before);
         EXPECT_TRUE(shown_after);
         EXPECT_FALSE(t.config->key_is_remembered());
     }},
};

} // namespace

// The names become part of the test names, so they must be unique and consist of ASCII letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, NewUserFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
