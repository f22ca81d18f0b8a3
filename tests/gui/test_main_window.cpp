// The main window: its face, drop routing and closing order.

#include "gui/DropRouting.h"
#include "app/MainWindow.h"
#include "core/ConfigManager.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/pdf/PdfTab.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Target = xp::DropDecision::Target;

namespace {
// Checks where dropped files go and how the main window looks, closes and shows status messages.
// The drop cases need no window: they hand a tab index and a list of URLs to decide_drop and
// compare the whole decision. The other tests each build a MainWindow on a ConfigManager that
// works in a temporary folder with credentials held in memory.
QUrl file(const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)); }
} // namespace

// One row of the drop table. The tab index follows the order of the window's tabs: 0 for the
// single PDF, 1 for XHTML, 2 for the batch. Whether the drop is accepted is kept apart from the
// paths, because the batch tab accepts a drop that leaves it no path.
struct DropCase {
    const char* name;
    int tab;
    QList<QUrl> urls;
    Target target;
    QStringList paths;
    bool accepted;
};

class DropRouting : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropRouting, Decides)
{
    const DropCase& c = GetParam();
    const xp::DropDecision d = xp::decide_drop(c.tab, c.urls);
    EXPECT_EQ(d.target, c.target);
    EXPECT_EQ(d.paths, c.paths);
    EXPECT_EQ(d.accepted, c.accepted);
}

// The tabs differ in how they treat a mixed drop. The PDF tab goes by the first URL alone, so
// a.txt followed by b.pdf is refused, while the batch tab picks out the PDFs and keeps their
// order. Endings match in any case, but ".htm" does not count as HTML.
INSTANTIATE_TEST_SUITE_P(
    Table, DropRouting,
    ::testing::Values(
        DropCase{"empty", 0, {}, Target::None, {}, false},
        DropCase{"pdf_upper_case", 0, {file("/d/REPORT.PDF")}, Target::LoadPdf, {"/d/REPORT.PDF"}, true},
        DropCase{"pdf_tab_first_not_pdf", 0, {file("/d/a.txt"), file("/d/b.pdf")}, Target::None, {}, false},
        DropCase{"pdf_tab_only_first", 0, {file("/d/a.pdf"), file("/d/b.pdf")}, Target::LoadPdf, {"/d/a.pdf"}, true},
        DropCase{"pdf_tab_remote_url", 0, {QUrl("https://example.invalid/a.pdf")}, Target::None, {}, false},
        DropCase{"xhtml", 1, {file("/d/x.XHTML")}, Target::LoadXhtml, {"/d/x.XHTML"}, true},
        DropCase{"html", 1, {file("/d/x.html")}, Target::LoadXhtml, {"/d/x.html"}, true},
        DropCase{"htm_refused", 1, {file("/d/x.htm")}, Target::None, {}, false},
        DropCase{"xhtml_tab_pdf_refused", 1, {file("/d/x.pdf")}, Target::None, {}, false},
        DropCase{"batch_only_pdfs", 2, {file("/d/a.txt"), file("/d/b.pdf"), file("/d/C.Pdf")},
                 Target::AppendToBatch, {"/d/b.pdf", "/d/C.Pdf"}, true},
        DropCase{"batch_nothing_matches_still_accepted", 2, {file("/d/a.txt")}, Target::AppendToBatch, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

class MainWindowTest : public ::testing::Test {
protected:
    // Must stand before config, whose initializer uses its path. Members are destroyed in reverse,
    // so the folder also outlasts the config.
    QTemporaryDir dir;
    std::unique_ptr<xp::ConfigManager> config =
        std::make_unique<xp::ConfigManager>(dir.path(), std::make_shared<xp::MemoryCredentialStore>());
};

TEST_F(MainWindowTest, FaceOfTheWindow)
{
    MainWindow w(*config);
    // "[*]" is Qt's place for the modified mark: the title shows as
    // "PDF to XHTML & 전처리 툴" until the XHTML tab holds unsaved edits.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("PDF to XHTML & 전처리 툴[*]"));
    EXPECT_FALSE(w.isWindowModified());
    EXPECT_EQ(w.size(), QSize(1100, 800));
    // Stops here on a wrong count, as the lines below ask for tabs by index.
    ASSERT_EQ(w.tabs->count(), 3);
    EXPECT_EQ(w.tabs->tabText(0), QStringLiteral("1. PDF 변환 (단일)"));
    EXPECT_EQ(w.tabs->tabText(1), QStringLiteral("2. XHTML 정리 (LLM)"));
    EXPECT_EQ(w.tabs->tabText(2), QStringLiteral("3. 일괄 처리 (Batch)"));
    EXPECT_EQ(w.tabs->currentIndex(), 0);
    // The cast gives both sides the type QWidget* for the comparison; it needs the full class of
    // each tab, hence their headers above.
    EXPECT_EQ(w.tabs->widget(0), static_cast<QWidget*>(w.pdf_tab));
    EXPECT_EQ(w.tabs->widget(1), static_cast<QWidget*>(w.xhtml_tab));
    EXPECT_EQ(w.tabs->widget(2), static_cast<QWidget*>(w.batch_tab));
    EXPECT_EQ(w.tabs->cornerWidget(Qt::TopRightCorner), w.btn_settings);
    EXPECT_EQ(w.btn_settings->text(), QString::fromUtf8("\xE2\x9A\x99\xEF\xB8\x8F API/프롬프트 설정"));
    EXPECT_EQ(w.btn_settings->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("준비 완료"));
    EXPECT_TRUE(w.acceptDrops());
}

TEST_F(MainWindowTest, ClosingClosesTheTabsInOrderAndIsNeverRefused)
{
    MainWindow w(*config);
    w.show();
    // Has to listen before close(), since the signals come while the window is closing.
    QSignalSpy spy(&w, &MainWindow::tab_closed);
    EXPECT_TRUE(w.close());
    ASSERT_EQ(spy.count(), 3);
    // The first index picks the emission, the second its argument: the tabs report 0, 1, 2, from
    // left to right.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 1);
    EXPECT_EQ(spy.at(2).at(0).toInt(), 2);
}

TEST_F(MainWindowTest, StatusMessagesShowOnlyWhileThePdfTabIsCurrent)
{
    MainWindow w(*config);
    const auto shown = [&] { return w.statusBar()->currentMessage(); };
    // A step of 120 moves the zoom by one notch, from 100 to 110 %; the size of the number does
    // not multiply it.
    w.pdf_tab->apply_zoom_step(120);
    EXPECT_EQ(shown(), QStringLiteral("Zoom: 110%"));
    // Leaving the PDF tab brings the ready text back, and going on from tab 1 to tab 2 keeps it.
    for (int index : {1, 2}) {
        w.tabs->setCurrentIndex(index);
        EXPECT_EQ(shown(), QStringLiteral("준비 완료")) << index;
    }
    // A message of the PDF tab while another tab is current waits for it.
    w.pdf_tab->reset_zoom();
    EXPECT_EQ(shown(), QStringLiteral("준비 완료"));
    w.tabs->setCurrentIndex(0);
    // The message that comes back is the latest one, not the 110 % that stood there when the tab
    // was left.
    EXPECT_EQ(shown(), QStringLiteral("Zoom: 100%"));
}
