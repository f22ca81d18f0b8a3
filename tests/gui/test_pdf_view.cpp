// The PDF tab's page list, thumbnails, page view with zoom and frame, and
// the extraction options dialog with its live preview.
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "app/MainWindow.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "gui/ScriptedDialogs.h"
#include "pdf/ExtractionSettings.h"
#include "tabs/pdf/ExtractionSettingsDialog.h"
#include "gui/ExtractionSettingsForm.h"
#include "tabs/pdf/PdfTab.h"
#include "tabs/pdf/PageRenderWorker.h"
#include "tabs/pdf/ThumbnailWorker.h"
#include "pdf/PdfDocument.h"
#include "pdf/PixelBudget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include "gui/PdfWindowFixture.h"
#include <gtest/gtest.h>
#include <memory>

using namespace xp;
using namespace xp::test;

namespace {

// Checks what the PDF tab draws: the page list with its thumbnails, the page view with zoom and
// margin frame, and the options dialog that moves the frame while it is open. Pages and thumbnails
// are rendered by workers off the GUI thread, so the tests start something through the widgets,
// run events until the image arrives, and then compare sizes, pixels or pixmap cache keys. Some
// tests call the workers' static functions or run a worker alone, to check scaling and failures
// without the tab. The PDFs are made once for the suite and shared.
class PdfViewTest : public PdfWindowFixture {
protected:
    static void SetUpTestSuite()
    {
        fixtures = new QTemporaryDir;
        sample = write_sample_document(fixtures->filePath(QStringLiteral("sample.pdf")));
        pages30 = write_numbered_pages(fixtures->filePath(QStringLiteral("pages30.pdf")), 30);
        PdfBuilder b;
        const int ko = b.add_font({korean_font_file(), kKoreanFace, "Square"});
        for (int i = 0; i < 3; ++i) {
            // Pages of 200 × 200 points give square thumbnails, which differ in shape from both A4
            // thumbnails and the 64 × 90 placeholder.
            b.add_page(200, 200);
            b.text(20, 50, QStringLiteral("정사각 %1").arg(i + 1), {ko, 10});
        }
        square = fixtures->filePath(QStringLiteral("square.pdf"));
        b.save(square);
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }


    // Turns the wheel over the middle of the page view; 120 is one notch and a positive value
    // turns it up. sendEvent() returns after the event has been handled, so the new zoom and the
    // status text can be read at once, while the redrawn page still has to arrive.
    void wheel(int dy, Qt::KeyboardModifiers mods = Qt::ControlModifier)
    {
        QWidget* vp = tab->scroll_area->viewport();
        const QPointF pos(vp->width() / 2.0, vp->height() / 2.0);
        QWheelEvent ev(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, mods, Qt::NoScrollPhase,
                       false);
        QApplication::sendEvent(vp, &ev);
    }

    // The rows where the shown page's blue frame runs horizontally (top and
    // bottom edge), found from the pixels.
    static std::pair<int, int> frame_rows(const QPixmap& pixmap)
    {
        // Converts to one fixed pixel format first, so that the colour tests below read the same
        // values whatever the pixmap used.
        const QImage img = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
        int first = -1, last = -1;
        for (int y = 0; y < img.height(); ++y) {
            int blue = 0;
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                if (qBlue(p) > 200 && qRed(p) < 90 && qGreen(p) < 90) ++blue;
            }
            // The upright sides of the frame add just a few blue pixels to a row, while the top
            // and bottom edges run along most of it. At 596 pixels wide a row needs at least 150
            // blue ones, and the default frame is 539 wide.
            if (blue > img.width() / 4) {
                if (first < 0) first = y;
                last = y;
            }
        }
        // Both values stay -1 if no row qualifies. With an edge several pixels thick they are the
        // outermost rows of the frame.
        return {first, last};
    }

    // Runs the options dialog; body acts on it while it is open.
    void with_dialog(const std::function<void(ExtractionSettingsDialog&)>& body)
    {
        bool ran = false;
        // The click further down does not return while the dialog is open, so the body has to be
        // scheduled before it. The timer fires once the dialog's own event loop is running.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<ExtractionSettingsDialog*>(QApplication::activeModalWidget());
            // Another modal widget, or none, leaves ran false, and the helper fails instead of
            // passing without having run the body.
            if (!dlg) return;
            ran = true;
            body(*dlg);
            // A body that leaves the dialog open would keep the click from ever returning, so the
            // dialog is cancelled here.
            if (dlg->isVisible()) dlg->reject();
        });
        tab->btn_extract_settings->click();
        // Reached after the dialog has closed. A failure ends this helper but not the test that
        // called it.
        ASSERT_TRUE(ran);
    }

    static inline QTemporaryDir* fixtures = nullptr;
    static inline QString sample, pages30, square;
};

TEST_F(PdfViewTest, PageListSettings)
{
    QListWidget* list = tab->thumb_list;
    EXPECT_EQ(list->minimumWidth(), 100);
    EXPECT_EQ(list->maximumWidth(), 250);
    EXPECT_EQ(list->viewMode(), QListView::IconMode);
    EXPECT_EQ(list->resizeMode(), QListView::Adjust);
    EXPECT_EQ(list->spacing(), 10);
    EXPECT_EQ(list->movement(), QListView::Static);
    EXPECT_EQ(list->flow(), QListView::TopToBottom);
    // Icon mode wraps items in some layouts; top to bottom without wrapping keeps the pages in a
    // single column.
    EXPECT_FALSE(list->isWrapping());
    tab->load_pdf(sample);
    const QListWidgetItem* item = list->item(0);
    EXPECT_EQ(item->text(), QStringLiteral("1"));
    EXPECT_EQ(item->textAlignment(), int(Qt::AlignHCenter | Qt::AlignTop));
    EXPECT_TRUE(tab->scroll_area->widgetResizable());
    EXPECT_EQ(tab->pdf_label->alignment(), Qt::AlignCenter);
}

TEST_F(PdfViewTest, ResizeRuleForThePageList)
{
    QWidget* vp = tab->thumb_list->viewport();
    const QSize icon_before = tab->thumb_list->iconSize(), grid_before = tab->thumb_list->gridSize();
    // The event is sent by hand, so the rule is tested on the width the event carries and not on
    // the real width of the list. At 50 the sizes stay as they were.
    QResizeEvent narrow(QSize(50, 300), vp->size());
    QApplication::sendEvent(vp, &narrow);
    EXPECT_EQ(tab->thumb_list->iconSize(), icon_before);
    EXPECT_EQ(tab->thumb_list->gridSize(), grid_before);
    QResizeEvent wide(QSize(130, 300), vp->size());
    QApplication::sendEvent(vp, &wide);
    // A width of 130 gives icons 100 wide and 141 high, the proportions of an A4 page, and grid
    // cells 30 higher than the icon.
    EXPECT_EQ(tab->thumb_list->iconSize(), QSize(100, 141));
    EXPECT_EQ(tab->thumb_list->gridSize(), QSize(100, 171));

    // A thumbnail that arrives gets a cell of the icon size (a list that kept
    // the item size measured on the small placeholder drew it empty).
    window->show();
    tab->load_pdf(sample);
    // Showing the window lays the list out at its real width, so the event is sent again to bring
    // the icons back to 100 × 141.
    QApplication::sendEvent(vp, &wide);
    // 64 × 90 is the size of the placeholder, so a different size means that the thumbnail has
    // replaced it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tab->thumb_list->item(0)->icon().availableSizes().value(0) != QSize(64, 90); }, 10000));
    QCoreApplication::processEvents();
    const QRect cell = tab->thumb_list->visualItemRect(tab->thumb_list->item(0));
    EXPECT_GE(cell.height(), 141);
    EXPECT_GE(cell.width(), 100);
}

TEST_F(PdfViewTest, ZoomSteps)
{
    tab->load_pdf(sample);
    // Returns the status text after each notch, so a run of steps can be compared as a list.
    auto steps = [&](int n, int dy) {
        QStringList shown;
        for (int i = 0; i < n; ++i) {
            wheel(dy);
            shown << status();
        }
        return shown;
    };
    // Each notch up multiplies the zoom by 1.1, giving 1.1, 1.21 and 1.331.
    EXPECT_EQ(steps(3, 120), (QStringList{QStringLiteral("Zoom: 110%"), QStringLiteral("Zoom: 121%"), QStringLiteral("Zoom: 133%")}));
    tab->zoom_level = 1.0;
    // Down the factor is 0.9, so the third notch gives 0.729. The text reads 72%, which shows that
    // the percentage is cut off and not rounded.
    EXPECT_EQ(steps(3, -120), (QStringList{QStringLiteral("Zoom: 90%"), QStringLiteral("Zoom: 81%"), QStringLiteral("Zoom: 72%")}));
    tab->zoom_level = 1.0;
    // Seven notches reach 1.1^7 = 1.949, and the eighth would be 2.14 but stops at 2.0. mid(7)
    // keeps the eighth to the tenth.
    EXPECT_EQ(steps(10, 120).mid(7), (QStringList{QStringLiteral("Zoom: 200%"), QStringLiteral("Zoom: 200%"), QStringLiteral("Zoom: 200%")}));
    tab->zoom_level = 1.0;
    // After 15 notches the zoom is 0.206. The 16th would give 0.185 and is held at 0.2, so mid(15)
    // starts where the lower limit takes effect.
    EXPECT_EQ(steps(18, -120).mid(15), (QStringList{QStringLiteral("Zoom: 20%"), QStringLiteral("Zoom: 20%"), QStringLiteral("Zoom: 20%")}));
    // A purely horizontal turn zooms out.
    tab->zoom_level = 1.0;
    // Only a vertical turn above zero zooms in, so zero falls on the side of zooming out.
    wheel(0);
    EXPECT_EQ(status(), QStringLiteral("Zoom: 90%"));
    // The page is redrawn at the new zoom: 596 pixels wide at 1.0.
    tab->zoom_level = 1.0;
    wheel(120);
    EXPECT_EQ(shown_page().width(), 655);   // 595.3 × 1.1 = 654.8, rounded out
}

TEST_F(PdfViewTest, ZoomWithoutDocumentOnlyChangesTheLevel)
{
    wheel(120);
    EXPECT_EQ(status(), QStringLiteral("Zoom: 110%"));
    // The level still changes, ready for the next document, but without a document there is
    // nothing to draw.
    EXPECT_TRUE(tab->pdf_label->pixmap().isNull());
}

TEST_F(PdfViewTest, WheelWithoutCtrlScrolls)
{
    window->resize(900, 500);
    window->show();
    // At zoom 2.0 an A4 page is about 1684 pixels high, well beyond a window of 500, so there is
    // something to scroll.
    tab->zoom_level = 2.0;
    tab->load_pdf(sample);
    ASSERT_TRUE(wait_page_view());
    // The scroll bar gets its range when the new image has been laid out, which takes another turn
    // of events.
    QCoreApplication::processEvents();
    QScrollBar* bar = tab->scroll_area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const int before = bar->value();
    wheel(-120, Qt::NoModifier);
    EXPECT_GT(bar->value(), before);
    EXPECT_EQ(tab->zoom_level, 2.0);
}

TEST_F(PdfViewTest, FrameGeometry)
{
    const QSize img(596, 842);
    // Points in one millimetre, 72 / 25.4. The margins are passed in millimetres in the order top,
    // bottom, left, right.
    const double f = 2.83465;
    EXPECT_EQ(PageRenderWorker::frame_rect(img, 10, 25, 10, 10, 1.0),
              QRect(28, 28, int(596 - 20 * f), int(842 - 35 * f)));
    // The same case in plain numbers: 596 - 56.69 = 539.31 and 842 - 99.21 = 742.79, both cut to
    // whole pixels. The corner is at 28.35, cut to 28.
    EXPECT_EQ(PageRenderWorker::frame_rect(img, 10, 25, 10, 10, 1.0), QRect(28, 28, 539, 742));
    // Zoom scales the margins; margins beyond the page give negative sizes,
    // truncated toward zero.
    EXPECT_EQ(PageRenderWorker::frame_rect(QSize(1192, 1684), 10, 25, 10, 10, 2.0), QRect(56, 56, 1078, 1485));
    // A left margin of 300 mm puts the corner at 850.4. The width is 100 - 310 × 2.83465 = -778.7,
    // which becomes -778 and not -779, and the height of 0.79 becomes 0.
    EXPECT_EQ(PageRenderWorker::frame_rect(QSize(100, 100), 10, 25, 300, 10, 1.0), QRect(850, 28, -778, 0));
    EXPECT_EQ(PageRenderWorker::frame_rect(QSize(100, 100), 10, 40, 10, 10, 1.0).height(), int(100 - 50 * f));

    // The frame is drawn where it is computed.
    tab->load_pdf(sample);
    const auto [top, bottom] = frame_rows(shown_page());
    // The rows are found from the drawn pixels, so one pixel of play is left for the thickness of
    // the line.
    EXPECT_NEAR(top, 28, 1);
    EXPECT_NEAR(bottom, 28 + 742, 1);
}

TEST_F(PdfViewTest, PageSelectionAndCache)
{
    tab->load_pdf(sample);
    // Copies of a pixmap share its cache key and a newly made one has another, so equal keys mean
    // that no new image was made.
    const qint64 first = shown_page().cacheKey();
    tab->thumb_list->setCurrentRow(2);
    EXPECT_EQ(tab->current_page_idx, 2);
    const qint64 third = shown_page().cacheKey();
    ASSERT_TRUE(tab->_last_rendered.page_idx);
    EXPECT_EQ(*tab->_last_rendered.page_idx, 2);
    EXPECT_NE(third, first);
    // The shown page again: the cached image at once, no rendering.
    tab->render_main_view();
    EXPECT_FALSE(tab->render_pending());
    EXPECT_EQ(tab->pdf_label->pixmap().cacheKey(), third);
    // 3 -> 1 -> 3 renders page 3 anew (the cache holds one page).
    tab->thumb_list->setCurrentRow(0);
    // Page 1 has to arrive before page 3 is asked for again. Otherwise the request for page 1
    // could be overtaken and the cache would still hold the old page 3.
    EXPECT_TRUE(wait_page_view());
    tab->thumb_list->setCurrentRow(2);
    EXPECT_NE(shown_page().cacheKey(), third);
    // Rows outside the document are ignored.
    tab->change_page(7);
    tab->change_page(-1);
    EXPECT_EQ(tab->current_page_idx, 2);
}

// Rendering runs off the GUI thread: until the new image arrives the label
// keeps the one it shows.
TEST_F(PdfViewTest, LabelKeepsItsImageUntilTheNewOneArrives)
{
    tab->load_pdf(sample);
    const QPixmap before = shown_page();
    ASSERT_FALSE(before.isNull());
    wheel(120);
    // No events have run since the wheel turn, so even a finished rendering cannot have reached
    // the label yet. That makes this check and the next one independent of the worker's speed.
    EXPECT_TRUE(tab->render_pending());
    EXPECT_EQ(tab->pdf_label->pixmap().cacheKey(), before.cacheKey());
    EXPECT_EQ(status(), QStringLiteral("Zoom: 110%"));
    const QPixmap after = shown_page();
    EXPECT_NE(after.cacheKey(), before.cacheKey());
    EXPECT_EQ(after.width(), 655);
}

// Requests made faster than pages render: only the last one is shown, and
// an outdated result never replaces it.
TEST_F(PdfViewTest, OutdatedRendersAreDropped)
{
    tab->load_pdf(square);
    ASSERT_TRUE(wait_page_view());
    // The spy starts after the first page has been shown, so it counts just the updates caused by
    // the four requests that follow.
    QSignalSpy updated(tab, &PdfTab::page_view_updated);
    // The requests are page 2 at 1.0, 1.1 and 1.21, then page 3 at 1.21. They come without events
    // in between, and one single update has to result, for the last.
    tab->thumb_list->setCurrentRow(1);
    wheel(120);
    wheel(120);
    tab->thumb_list->setCurrentRow(2);
    const QImage shown = shown_page().toImage();
    EXPECT_EQ(updated.count(), 1);
    ASSERT_TRUE(tab->_last_rendered.page_idx);
    EXPECT_EQ(*tab->_last_rendered.page_idx, 2);

    // Renders the expected page directly, without worker or tab. The zoom is the result of two
    // notches, 1.1 × 1.1, and the margins are the request's own defaults.
    PageRenderWorker::Request r;
    r.page_idx = 2;
    r.zoom = 1.21;
    const PdfDocument doc(square);
    const QImage expected = PageRenderWorker::render_page(doc, r).image;
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), expected);
    // Page 2 at the same zoom has to differ, which proves that the comparison above can tell the
    // pages apart.
    r.page_idx = 1;
    EXPECT_NE(shown.convertToFormat(QImage::Format_RGB32), PageRenderWorker::render_page(doc, r).image);
}

// The renderer reports a document it cannot open, under the request's job
// number (the tab logs it and shows it in the status bar).
TEST_F(PdfViewTest, RendererFailureIsReported)
{
    // Nothing creates this file. Making the worker with the path is no error yet; the failure is
    // reported after the request has been made.
    PageRenderWorker worker(base.filePath(QStringLiteral("gone.pdf")));
    QSignalSpy failed(&worker, &PageRenderWorker::error_signal);
    worker.start();
    PageRenderWorker::Request r;
    r.job = 7;
    r.page_idx = 0;
    worker.request(r);
    ASSERT_TRUE(wait_for([&] { return failed.count() == 1; }, 10000));
    EXPECT_EQ(failed.at(0).at(0).toULongLong(), 7u);
    EXPECT_FALSE(failed.at(0).at(2).toString().isEmpty());
    // A QThread must not be destroyed while it runs, so the worker is told to stop and waited for
    // before it goes out of scope.
    worker.stop();
    ASSERT_TRUE(worker.wait(10000));
}

// A page far beyond the pixel budget is shown scaled down, the status bar
// says so, and its thumbnail stays within the thumbnail budget.
TEST_F(PdfViewTest, HugePagesStayWithinThePixelBudget)
{
    PdfBuilder b;
    // At zoom 1.0 this page would need 14400 × 14400, about 207 million pixels.
    b.add_page(14400, 14400);
    b.raw("0 0 1 rg 1000 1000 2000 2000 re f\n");
    // Just 28,800 pixels in all, but 14400 on one side, so this page tests the limit on the longer
    // side and not the one on the area.
    b.add_page(2, 14400);
    const QString path = base.filePath(QStringLiteral("huge.pdf"));
    b.save(path);
    tab->load_pdf(path);
    const QPixmap shown = shown_page();
    ASSERT_FALSE(shown.isNull());
    const PixelBudget view = PixelBudget::page_view();
    // The product is worked out in 64 bits, so a page that wrongly came out at full size could not
    // overflow the check meant to catch it.
    EXPECT_LE(qint64(shown.width()) * shown.height(), view.max_pixels);
    EXPECT_LE(std::max(shown.width(), shown.height()), view.max_side);
    EXPECT_TRUE(status().contains(QStringLiteral("100% 대신"))) << status().toStdString();
    EXPECT_TRUE(status().contains(QStringLiteral("줄여 표시합니다"))) << status().toStdString();

    auto thumbs_done = [&] {
        for (int i = 0; i < 2; ++i)
            if (tab->thumb_list->item(i)->icon().availableSizes().value(0) == QSize(64, 90)) return false;
        return true;
    };
    ASSERT_TRUE(wait_for(thumbs_done, 30000));
    const PixelBudget thumb = PixelBudget::thumbnail();
    for (int i = 0; i < 2; ++i) {
        // The files count from 0, so page 1 is page_0.png. They are read from disk, because the
        // icon in the list does not show how large the stored image is.
        const QImage png(base.filePath(QStringLiteral(".thumbs/page_%1.png").arg(i)));
        ASSERT_FALSE(png.isNull()) << i;
        EXPECT_LE(qint64(png.width()) * png.height(), thumb.max_pixels) << i;
        EXPECT_LE(std::max(png.width(), png.height()), thumb.max_side) << i;
    }
    // A page of ordinary size says nothing of the kind.
    tab->load_pdf(sample);
    ASSERT_TRUE(wait_page_view());
    EXPECT_EQ(status(), QStringLiteral("PDF 로드 완료: sample.pdf"));
}

// The page is rendered at the screen's pixel density: sharp on a 2x screen
// and shown at the page's logical size. (Run again under QT_SCALE_FACTOR=2 by
// the test_pdf_view_hidpi test.)
TEST_F(PdfViewTest, HighDensityScreens)
{
    // The window is shown first, since the pixel density of the label depends on the screen it is
    // on.
    window->show();
    const double dpr = tab->pdf_label->devicePixelRatioF();
    // Makes sure that the run meant for 2x really has that density; otherwise the checks below
    // would pass at 1x and prove nothing new.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
        EXPECT_EQ(dpr, 2.0);
    }
    tab->load_pdf(sample);
    const QPixmap shown = shown_page();
    EXPECT_EQ(shown.devicePixelRatio(), dpr);
    // An A4 page is 595.276 points wide, so the image has about 595 pixels at 1x and 1191 at 2x,
    // while its logical width stays the same.
    EXPECT_NEAR(shown.width(), 595.276 * dpr, 1.5);
    EXPECT_NEAR(shown.deviceIndependentSize().width(), 595.276, 1.0);
    // The frame lies where it does at 1x, in logical pixels.
    const auto [top, bottom] = frame_rows(shown);
    EXPECT_NEAR(top / dpr, 28, 1.5);
    EXPECT_NEAR(bottom / dpr, 28 + 742, 1.5);

    // The renderer itself, at 2x.
    PageRenderWorker::Request r;
    r.device_pixel_ratio = 2.0;
    const PdfDocument doc(sample);
    const PageRenderWorker::Result big = PageRenderWorker::render_page(doc, r);
    // The size is rounded up after scaling: 595.276 × 2 = 1190.55 gives 1191, not twice the 596 of
    // the 1x image.
    EXPECT_EQ(big.image.size(), QSize(1191, 1684));
    EXPECT_EQ(big.image.devicePixelRatio(), 2.0);
    // The density does not count as zoom, so the renderer still reports 1.0 and the status bar has
    // no reason to speak of a reduced page.
    EXPECT_EQ(big.shown_zoom, 1.0);
    EXPECT_NEAR(frame_rows(QPixmap::fromImage(big.image)).first, 56, 2);
}

TEST_F(PdfViewTest, ThumbnailsForEveryPage)
{
    tab->load_pdf(pages30);
    const QDir thumbs(base.filePath(QStringLiteral(".thumbs")));
    auto done = [&] {
        for (int i = 0; i < 30; ++i)
            if (tab->thumb_list->item(i)->icon().availableSizes().value(0) == QSize(64, 90)) return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(done, 30000));
    QStringList expected;
    for (int i = 0; i < 30; ++i) expected << QStringLiteral("page_%1.png").arg(i);
    QStringList files = thumbs.entryList({QStringLiteral("page_*.png")}, QDir::Files);
    // Both lists are put in the same plain text order, in which page_10 comes before page_2,
    // unlike the counting order of the loop.
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    // A4: 220 pixels wide, RGB without alpha.
    const QImage png(thumbs.filePath(QStringLiteral("page_29.png")));
    EXPECT_EQ(png.width(), 220);
    EXPECT_FALSE(png.hasAlphaChannel());
    EXPECT_EQ(tab->thumb_list->item(29)->icon().availableSizes().value(0).width(), 220);
}

TEST_F(PdfViewTest, ThumbnailScale)
{
    EXPECT_NEAR(ThumbnailWorker::thumb_scale(595.276, 220) * 595.276, 220, 1e-9);
    // A narrow page is enlarged to reach the wanted width: 220 / 100 = 2.2.
    EXPECT_DOUBLE_EQ(ThumbnailWorker::thumb_scale(100, 220), 2.2);
    // 220 / 3000 would be 0.073, so the lower limit of 0.1 applies and the thumbnail becomes 300
    // pixels wide.
    EXPECT_DOUBLE_EQ(ThumbnailWorker::thumb_scale(3000, 220), 0.1);
    EXPECT_DOUBLE_EQ(ThumbnailWorker::thumb_scale(0, 220), 220.0);   // width taken as at least 1 pt
}

TEST_F(PdfViewTest, SupersededThumbnailsAreIgnored)
{
    tab->load_pdf(pages30);
    // The tab may delete the old worker when the next document loads, so the pointer has to be
    // able to turn null.
    QPointer<ThumbnailWorker> old = tab->thumb_worker;
    tab->load_pdf(square);
    ASSERT_NE(tab->thumb_worker.data(), old.data());
    // Whatever the old job still sends never reaches the new list.
    if (old) Q_EMIT old->thumb_ready(0, base.filePath(QStringLiteral(".thumbs/page_0.png")));
    auto done = [&] {
        for (int i = 0; i < 3; ++i)
            if (tab->thumb_list->item(i)->icon().availableSizes().value(0) == QSize(64, 90)) return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(done, 20000));
    // Leaves time for signals of the old job that are still queued, which must not change the
    // list.
    QTest::qWait(100);
    EXPECT_EQ(tab->thumb_list->count(), 3);
    for (int i = 0; i < 3; ++i) {
        // Square pages come out at 220 × 220, while a leftover A4 thumbnail would be higher than
        // it is wide.
        EXPECT_EQ(tab->thumb_list->item(i)->icon().availableSizes().value(0), QSize(220, 220)) << i;
        // The files of the current document are its own.
        EXPECT_EQ(QImage(base.filePath(QStringLiteral(".thumbs/page_%1.png").arg(i))).size(), QSize(220, 220)) << i;
    }
}

TEST_F(PdfViewTest, UnreadableThumbnailIsLogged)
{
    tab->load_pdf(square);
    const QString bogus = base.filePath(QStringLiteral("bogus.png"));
    write_file(bogus, "not a png");
    // The slot is called directly with a file that exists but holds no image, so the reading fails
    // and not the search for the file.
    tab->_on_thumb_ready(1, bogus);
    tab->_on_thumb_ready(99, bogus);   // no such row: ignored
    EXPECT_TRUE(QString::fromUtf8(read_file(base.filePath(QStringLiteral("app.log"))))
                    .contains(QStringLiteral(" - ERROR - _on_thumb_ready 오류: ")));
}

TEST_F(PdfViewTest, DialogShowsStoredValues)
{
    // 400 is more than the box allows, so the dialog shows its maximum of 300. Accepting stores
    // what is shown, which is why 300.0 is expected afterwards.
    config->set_value("margin_bottom", 400);
    config->set_value("extract_style_color", false);
    with_dialog([&](ExtractionSettingsDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("추출 옵션"));
        EXPECT_DOUBLE_EQ(d.spin_top->value(), 10.0);
        EXPECT_DOUBLE_EQ(d.spin_bottom->value(), 300.0);
        EXPECT_DOUBLE_EQ(d.spin_left->value(), 10.0);
        EXPECT_DOUBLE_EQ(d.spin_right->value(), 10.0);
        EXPECT_EQ(d.spin_top->suffix(), QStringLiteral(" mm"));
        EXPECT_EQ(d.spin_top->decimals(), 1);
        EXPECT_TRUE(d.chk_font->isChecked() && d.chk_size->isChecked() && d.chk_italic->isChecked() &&
                    d.chk_bold->isChecked() && d.chk_script->isChecked());
        EXPECT_FALSE(d.chk_color->isChecked());
        d.accept();
    });
    EXPECT_EQ(config->value("margin_bottom"), Json(300.0));
    // The number has to keep its decimal in the file, so that it is read back as a floating-point
    // value.
    EXPECT_TRUE(QString::fromUtf8(read_file(config->settings_path())).contains(QStringLiteral("\"margin_bottom\": 300.0")));
}

TEST_F(PdfViewTest, DialogPreviewMovesTheFrameAndCancelRestoresIt)
{
    tab->load_pdf(sample);
    const int stored_bottom = frame_rows(shown_page()).second;
    QList<int> bottoms;
    with_dialog([&](ExtractionSettingsDialog& d) {
        // The preview is in force as soon as the dialog opens, before a value has been changed.
        EXPECT_TRUE(tab->preview_margins);
        for (double mm : {30.0, 35.0, 40.0}) {
            d.spin_bottom->setValue(mm);
            // The new frame is rendered and shown while the dialog is still open. A larger bottom
            // margin moves the edge up, so the collected rows have to fall.
            bottoms << frame_rows(shown_page()).second;
        }
        EXPECT_DOUBLE_EQ(tab->preview_margins->value(QStringLiteral("margin_bottom")).toDouble(), 40.0);
        d.reject();
    });
    ASSERT_EQ(bottoms.size(), 3);
    EXPECT_LT(bottoms[0], stored_bottom);
    EXPECT_LT(bottoms[1], bottoms[0]);
    EXPECT_LT(bottoms[2], bottoms[1]);
    // 40 mm are 113.4 points, so the bottom edge is expected near row 842 - 113 = 729.
    EXPECT_NEAR(bottoms[2], 842 - int(40 * 2.83465), 2);
    EXPECT_FALSE(tab->preview_margins);
    EXPECT_EQ(frame_rows(shown_page()).second, stored_bottom);
    EXPECT_EQ(config->value("margin_bottom"), Json(25.0));
    // The settings file may be missing, which is fine; if it is there, it must not hold the value
    // that was just tried out.
    EXPECT_FALSE(QFile::exists(config->settings_path()) &&
                 QString::fromUtf8(read_file(config->settings_path())).contains(QStringLiteral("40.0")));
}

TEST_F(PdfViewTest, DialogOkStoresAllTenAndKeepsTheFrame)
{
    tab->load_pdf(sample);
    with_dialog([&](ExtractionSettingsDialog& d) {
        // The box keeps one decimal, so 12.34 becomes 12.3, and that is the value stored.
        d.spin_top->setValue(12.34);   // one decimal
        d.spin_bottom->setValue(40);
        d.spin_left->setValue(5);
        d.spin_right->setValue(6);
        d.chk_font->setChecked(false);
        d.chk_size->setChecked(false);
        d.chk_italic->setChecked(false);
        d.chk_bold->setChecked(false);
        d.chk_color->setChecked(false);
        d.chk_script->setChecked(false);
        // Presses the real OK button, found by its label, so its connection to the dialog is
        // tested as well.
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("확인")) b->click();
    });
    EXPECT_EQ(config->value("margin_top"), Json(12.3));
    EXPECT_EQ(config->value("margin_bottom"), Json(40.0));
    EXPECT_EQ(config->value("margin_left"), Json(5.0));
    EXPECT_EQ(config->value("margin_right"), Json(6.0));
    for (const char* key : {"extract_style_font", "extract_style_size", "extract_style_italic", "extract_style_bold",
                            "extract_style_color", "extract_style_script"})
        EXPECT_EQ(config->value(key), Json(false)) << key;
    const QString saved = QString::fromUtf8(read_file(config->settings_path()));
    EXPECT_TRUE(saved.contains(QStringLiteral("\"margin_bottom\": 40.0")));
    EXPECT_TRUE(saved.contains(QStringLiteral("\"extract_style_script\": false")));
    // The preview ends here too. The frame stays at row 729 because the stored margin is now the
    // same 40 mm.
    EXPECT_FALSE(tab->preview_margins);
    EXPECT_NEAR(frame_rows(shown_page()).second, 842 - int(40 * 2.83465), 2);
    // An export started now uses them.
    EXPECT_EQ(ExtractionSettings::from(*config).margin_bottom, 40.0);
    EXPECT_FALSE(ExtractionSettings::from(*config).font);
}

TEST_F(PdfViewTest, DialogSaveFailureKeepsEverything)
{
    // A folder where the settings file should be: the save cannot replace it.
    QFile::remove(config->settings_path());   // written when the window was built
    ASSERT_TRUE(QDir().mkpath(config->settings_path()));
    with_dialog([&](ExtractionSettingsDialog& d) {
        d.spin_bottom->setValue(40);
        // Accepting tries to save first and must not close the dialog when that fails.
        // with_dialog() cancels it afterwards, because it is still visible.
        d.accept();
        EXPECT_TRUE(d.isVisible());                        // still open with the entered value
        EXPECT_DOUBLE_EQ(d.spin_bottom->value(), 40.0);
    });
    const AskedDialog* box = dialogs.last(QStringLiteral("critical"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, QStringLiteral("저장 실패"));
    EXPECT_TRUE(box->text.contains(QDir::toNativeSeparators(config->settings_path()))) << box->text.toStdString();
    EXPECT_EQ(config->value("margin_bottom"), Json(25.0));   // stored settings unchanged
}

TEST_F(PdfViewTest, FormIsReusable)
{
    ExtractionSettingsForm form;
    // Text where a number belongs must not upset the form, which shows 10.0 instead.
    config->set_value("margin_left", "odd");   // wrong type: default shown
    form.load_from(*config);
    EXPECT_DOUBLE_EQ(form.spin_left->value(), 10.0);
    QVariantMap last;
    QObject::connect(&form, &ExtractionSettingsForm::margins_changed, [&](const QVariantMap& m) { last = m; });
    form.spin_right->setValue(20);
    EXPECT_DOUBLE_EQ(last.value(QStringLiteral("margin_right")).toDouble(), 20.0);
    // The signal carries all four margins and not just the changed one, so a receiver can draw the
    // frame from a single signal.
    EXPECT_EQ(last.size(), 4);
    form.store_into(*config);
    // Storing writes the values shown, so the unusable text is replaced by a proper number.
    EXPECT_EQ(config->value("margin_left"), Json(10.0));
    EXPECT_EQ(config->value("margin_right"), Json(20.0));
}

} // namespace

namespace {

TEST_F(PdfViewTest, ThumbnailJobFailureIsLogged)
{
    // The arguments are the PDF, the folder for the images, the page count and the width in
    // pixels. The count of 3 is simply claimed here, since the file does not exist.
    ThumbnailWorker worker(base.filePath(QStringLiteral("gone.pdf")), base.path(), 3, 220);
    QSignalSpy ready(&worker, &ThumbnailWorker::thumb_ready);
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(ready.count(), 0);
    EXPECT_TRUE(QString::fromUtf8(read_file(base.filePath(QStringLiteral("app.log"))))
                    .contains(QStringLiteral(" - ERROR - ThumbnailWorker 오류: ")));
}

TEST_F(PdfViewTest, StoppedThumbnailJobWritesNoMore)
{
    QTemporaryDir out;
    ThumbnailWorker worker(pages30, out.path(), 30, 220);
    QSignalSpy ready(&worker, &ThumbnailWorker::thumb_ready);
    worker.start();
    // At least one thumbnail has to be done, so that the job is stopped in the middle of its work
    // and not before it has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() >= 1; }, 10000));
    worker.stop();
    // Counted once stop() has returned and again after the thread has ended, so an image added in
    // between would show as a difference.
    const int files = int(QDir(out.path()).entryList(QDir::Files).size());
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), files);
}

} // namespace
