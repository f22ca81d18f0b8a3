// The PDF tab: loading, export with progress, cancel and the offer to
// continue, reset and closing, driven offscreen with scripted dialogs.
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "app/MainWindow.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "gui/ScriptedDialogs.h"
#include "pdf/ExtractionSettings.h"
#include "pdf/OcrEngine.h"
#include "pdf/PdfDocument.h"
#include "tabs/pdf/ExportDocumentThread.h"
#include "tabs/pdf/PdfExportRun.h"
#include "tabs/pdf/PdfTab.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QSemaphore>
#include <QUrl>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include "gui/PdfWindowFixture.h"
#include <gtest/gtest.h>
#include <memory>

using namespace xp;
using namespace xp::test;

namespace {

// Puts the PDF tab of a main window through loading, exporting, cancelling, resetting and closing,
// and checks the labels, dialogs, status bar, log and files that result. Answers are queued in
// dialogs before the action that asks for them, file names in files and yes/no in questions, and
// the dialogs shown are recorded in dialogs.asked for the checks. An export runs on its own thread
// and its result reaches the tab through the event loop, so a test has to run events before it
// looks for the outcome. The sample PDFs are written once per suite and shared, so a test must not
// change them.
class PdfTabTest : public PdfWindowFixture {
protected:
    static void SetUpTestSuite()
    {
        fixtures = new QTemporaryDir;
        sample = write_sample_document(fixtures->filePath(QStringLiteral("sample.pdf")));
        // With 25 pages this document goes past the 10 pages an export reads when
        // extract_page_limit is not set. The left-out note and the progress total of 20 both
        // depend on that.
        pages25 = write_numbered_pages(fixtures->filePath(QStringLiteral("pages25.pdf")), 25);
        // NothingLoadsWhileAnExportRuns expects 10 list entries for this document, so the page
        // count here and the check there go together.
        dense = write_dense_korean(fixtures->filePath(QStringLiteral("dense.pdf")), 10);
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder with the PDFs in it, so the paths
        // below point nowhere afterwards.
        delete fixtures;
        fixtures = nullptr;
    }

    // The folder exists while a document is loaded and is gone after a reset or a close, so the
    // tests use it as a sign that the tab has cleaned up.
    QString thumbs() const { return base.filePath(QStringLiteral(".thumbs")); }
    QString log_text() const { return QString::fromUtf8(read_file(base.filePath(QStringLiteral("app.log")))); }
    // True needs both buttons on, so a false result shows just that at least one is off.
    // NothingLoadsWhileAnExportRuns checks them one by one for that reason.
    bool buttons_enabled() const { return tab->btn_save_doc->isEnabled() && tab->btn_open->isEnabled(); }

    // Runs an export to out and waits for the job to end.
    void export_to(const QString& out)
    {
        // The name has to be queued first, because the click asks for it before it returns.
        dialogs.files.push_back(out);
        tab->btn_save_doc->click();
        // A failed ASSERT leaves just this helper; the calling test goes on with its next line.
        ASSERT_TRUE(tab->export_run->export_thread);
        // The job object may be deleted once it has ended, so it is watched through a QPointer and
        // a null pointer counts as ended below.
        QPointer<ExportDocumentThread> job = tab->export_run->export_thread;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !job || job->isFinished(); }, 20000));
        // The end of the thread and the handling of its result are two steps. This runs events
        // that are already queued, but callers still wait for the dialog they expect.
        QCoreApplication::processEvents();
    }

    // Inline statics can be defined inside the class; the suite functions fill them before the
    // first test and the tests share them.
    static inline QTemporaryDir* fixtures = nullptr;
    static inline QString sample, pages25, dense;
};

TEST_F(PdfTabTest, StartsEmpty)
{
    EXPECT_EQ(tab->lbl_info->text(), QStringLiteral("파일 없음"));
    EXPECT_EQ(tab->lbl_info->styleSheet(), QStringLiteral("color: gray; padding-left: 10px;"));
    EXPECT_EQ(tab->btn_open->text(), QStringLiteral("PDF 불러오기"));
    EXPECT_EQ(tab->btn_extract_settings->text(), QStringLiteral("추출 옵션"));
    EXPECT_EQ(tab->btn_save_doc->text(), QStringLiteral("XHTML 저장"));
    EXPECT_EQ(tab->btn_reset->text(), QStringLiteral("초기화"));
    EXPECT_EQ(tab->thumb_list->count(), 0);
}

TEST_F(PdfTabTest, OpenDialogLoadsTheChosenFile)
{
    // One name is queued for the two clicks of this test. The first click uses it up, and the
    // second finds none, which counts as a cancelled dialog.
    dialogs.files.push_back(sample);
    tab->btn_open->click();
    const AskedDialog* asked = dialogs.last(QStringLiteral("open_file"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, QStringLiteral("PDF 열기"));
    EXPECT_EQ(asked->text, QStringLiteral("PDF Files (*.pdf)"));
    EXPECT_EQ(tab->pdf_path, sample);
    EXPECT_EQ(tab->lbl_info->text(), QStringLiteral("파일: ") + QDir::toNativeSeparators(sample));
    EXPECT_EQ(tab->lbl_info->styleSheet(), QStringLiteral("color: black; padding-left: 10px; font-weight: bold;"));
    EXPECT_EQ(tab->thumb_list->count(), 3);
    // Rows count from 0 and labels from 1, so row 2 of the three pages reads 3.
    EXPECT_EQ(tab->thumb_list->item(2)->text(), QStringLiteral("3"));
    EXPECT_EQ(status(), QStringLiteral("PDF 로드 완료: sample.pdf"));
    // shown_page() gives the image once rendering has delivered it, whereas pdf_label->pixmap()
    // can still be the earlier one.
    EXPECT_FALSE(shown_page().isNull());
    EXPECT_TRUE(QDir(thumbs()).exists());

    // A cancelled open dialog changes nothing.
    tab->btn_open->click();
    EXPECT_EQ(tab->pdf_path, sample);
}

TEST_F(PdfTabTest, FailedLoadKeepsThePreviousDocument)
{
    // A good document comes first, so that the failed load has something it could wrongly replace.
    tab->load_pdf(sample);
    const QString bad = base.filePath(QStringLiteral("bad.pdf"));
    write_file(bad, "not a pdf at all");
    tab->load_pdf(bad);
    const AskedDialog* box = dialogs.last(QStringLiteral("critical"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, QStringLiteral("오류"));
    // Just the fixed beginning is compared, since the reason that follows comes from the failed
    // load.
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("PDF 로드 실패: "))) << box->text.toStdString();
    EXPECT_TRUE(tab->doc);
    EXPECT_EQ(tab->pdf_path, sample);
    EXPECT_EQ(tab->thumb_list->count(), 3);
    EXPECT_EQ(tab->lbl_info->text(), QStringLiteral("파일: ") + QDir::toNativeSeparators(sample));
}

TEST_F(PdfTabTest, SaveWithoutDocumentWarns)
{
    tab->btn_save_doc->click();
    // A size of 1 also shows that no save dialog was opened before or after the warning.
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("경고"));
    EXPECT_EQ(dialogs.asked[0].text, QStringLiteral("PDF 파일을 먼저 로드해주세요."));
}

TEST_F(PdfTabTest, DefaultExportNames)
{
    // The last suffix is dropped whatever its case, so a.b.pdf keeps a.b. A dot in a folder name
    // is no suffix: /dir.x/noext keeps its whole path and gains _raw.xhtml. The last case holds
    // the same rule for backslashes, on whichever platform the test runs.
    const std::pair<const char*, const char*> cases[] = {
        {"/docs/report.pdf", "/docs/report_raw.xhtml"},
        {"/docs/SCAN.PDF", "/docs/SCAN_raw.xhtml"},
        {"/docs/a.b.pdf", "/docs/a.b_raw.xhtml"},
        {"/dir.x/noext", "/dir.x/noext_raw.xhtml"},
        {"C:\\dir.x\\noext", "C:\\dir.x\\noext_raw.xhtml"},
    };
    for (auto [in, want] : cases)
        EXPECT_EQ(PdfTab::default_export_name(QString::fromUtf8(in)).toStdString(), want);
}

TEST_F(PdfTabTest, ExportAndContinueInXhtmlTab)
{
    tab->load_pdf(sample);
    // Queued before the export starts, because the question may already come up while export_to()
    // runs events.
    dialogs.questions.push_back(true);
    const QString out = base.filePath(QStringLiteral("sample_raw.xhtml"));
    export_to(out);
    const AskedDialog* save = dialogs.last(QStringLiteral("save_file"));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->title, QStringLiteral("XHTML 추출 저장"));
    // For a save dialog the recorded text is the suggested path, a bar and the file filters, so
    // one comparison covers both.
    EXPECT_EQ(save->text, PdfTab::default_export_name(sample) +
                              QStringLiteral("|XHTML Files (*.xhtml);;HTML Files (*.html)"));
    // export_to() returns when the job has ended, which can be before the question is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("question")) == 1; }, 5000));
    const AskedDialog* q = dialogs.last(QStringLiteral("question"));
    EXPECT_EQ(q->title, QStringLiteral("추출 완료"));
    EXPECT_EQ(q->text, QStringLiteral("XHTML 문서가 추출되었습니다.\n") + out +
                           QStringLiteral("\n\n지금 바로 LLM 전처리를 진행하시겠습니까?"));
    EXPECT_TRUE(QFile::exists(out));
    EXPECT_TRUE(QString::fromUtf8(read_file(out)).contains(QStringLiteral("문서 제목")));
    // Index 1 is the tab that the yes leads to; ExportAnsweredNoStaysHere expects 0 for the PDF
    // tab.
    EXPECT_EQ(window->tabs->currentIndex(), 1);
    EXPECT_TRUE(buttons_enabled());
    EXPECT_FALSE(tab->export_run->progress_dialog);
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);   // no cancellation message
}

TEST_F(PdfTabTest, CompletionSaysWhenPagesWereLeftOut)
{
    // A limit of -1 is this table's mark for leaving the setting alone and is not stored. The
    // order matters: the first case needs the untouched default of 10 pages, and the 0 set by the
    // second, which means no limit, is still in force for the third.
    for (const auto& [pdf, limit, note] :
         {std::tuple{pages25, -1, QStringLiteral("\n처음 10쪽만 추출 (전체 25쪽)")},
          std::tuple{pages25, 0, QString()}, std::tuple{sample, -1, QString()}}) {
        if (limit >= 0) config->set_value("extract_page_limit", limit);
        tab->load_pdf(pdf);
        dialogs.questions.push_back(false);
        const QString out = base.filePath(QStringLiteral("cut.xhtml"));
        export_to(out);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("question")) == 1; }, 20000));
        EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text,
                  QStringLiteral("XHTML 문서가 추출되었습니다.\n") + out + note +
                      QStringLiteral("\n\n지금 바로 LLM 전처리를 진행하시겠습니까?"));
        // Without this the next round would find the old question at once and check its text
        // instead of the new one.
        dialogs.asked.clear();
    }
}

TEST_F(PdfTabTest, ExportAnsweredNoStaysHere)
{
    tab->load_pdf(sample);
    dialogs.questions.push_back(false);
    export_to(base.filePath(QStringLiteral("x.xhtml")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("question")) == 1; }, 5000));
    EXPECT_EQ(window->tabs->currentIndex(), 0);
    EXPECT_TRUE(buttons_enabled());
    // Cancelling after the job has ended does nothing.
    tab->cancel_export();
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
}

TEST_F(PdfTabTest, SaveDialogCancelledStartsNothing)
{
    tab->load_pdf(sample);
    tab->btn_save_doc->click();   // no scripted file name: cancelled
    // A cancelled file dialog has to be noticed before the job and the progress dialog are made,
    // otherwise the buttons would stay off with nothing to turn them on again.
    EXPECT_FALSE(tab->export_run->export_thread);
    EXPECT_FALSE(tab->export_run->progress_dialog);
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(PdfTabTest, ProgressRangeFollowsPageTotal)
{
    // Two steps per page read: the extraction reports both of its passes.
    for (const auto& [pdf, total] : {std::pair{sample, 6}, std::pair{pages25, 20}}) {
        tab->load_pdf(pdf);
        dialogs.files.push_back(base.filePath(QStringLiteral("p.xhtml")));
        tab->btn_save_doc->click();
        // The progress dialog object exists when the click returns, so its range can be read
        // before the job has reported anything.
        ASSERT_TRUE(tab->export_run->progress_dialog);
        EXPECT_EQ(tab->export_run->progress_dialog->minimum(), 0);
        EXPECT_EQ(tab->export_run->progress_dialog->maximum(), total);
        EXPECT_EQ(tab->export_run->progress_dialog->windowTitle(), QStringLiteral("진행 중"));
        EXPECT_EQ(tab->export_run->progress_dialog->labelText(), QStringLiteral("XHTML 추출 중..."));
        // Not modal: a close request for a blocked window would be dropped.
        EXPECT_EQ(tab->export_run->progress_dialog->windowModality(), Qt::NonModal);
        EXPECT_FALSE(buttons_enabled());
        EXPECT_TRUE(tab->btn_reset->isEnabled() && tab->btn_extract_settings->isEnabled());
        QPointer<ExportDocumentThread> job = tab->export_run->export_thread;
        // The export has to end before the next round starts another one. No answer is queued,
        // which counts as No and keeps the PDF tab in front.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("question")) >= 1; }, 20000));
        dialogs.asked.clear();
    }
}

TEST_F(PdfTabTest, ExportFailureShowsAndLogs)
{
    tab->load_pdf(sample);
    // The folders in this path do not exist, so the export starts normally and fails when it comes
    // to writing.
    export_to(base.filePath(QStringLiteral("missing/folder/out.xhtml")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("critical")) == 1; }, 5000));
    const AskedDialog* box = dialogs.last(QStringLiteral("critical"));
    EXPECT_EQ(box->title, QStringLiteral("오류"));
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("문서 저장 중 문제가 발생했습니다:\n파일을")))
        << box->text.toStdString();
    EXPECT_TRUE(buttons_enabled());
    EXPECT_EQ(dialogs.count(QStringLiteral("question")), 0);
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
    // "저장 오류: " with the trace, then the kind and message.
    const QString text = log_text();
    EXPECT_TRUE(text.contains(xp::test::platform_text(QStringLiteral(" - ERROR - 저장 오류: Traceback (most recent call last):\n"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("xp::AppError: 파일을")));
}

// Nothing to extract: a warning with the reason instead of an empty
// document; no file, no offer to continue, the buttons back.
TEST_F(PdfTabTest, NothingToExtractWarnsAndWritesNothing)
{
    // A page without text or pictures says so whatever the OCR setting.
    const QString blank = base.filePath(QStringLiteral("blank.pdf"));
    {
        // The page gets no text and no picture, which is the case the last two messages describe.
        PdfBuilder b;
        b.add_page();
        b.save(blank);
    }
    // The blank page appears with OCR on auto and off and has to give the same reason both times,
    // while the damaged file must be reported as damaged and not as blank.
    const struct {
        QString pdf;
        const char* ocr;
        QString message;
    } cases[] = {
        {fixture(QStringLiteral("damaged/truncated.pdf")), "auto", QStringLiteral("추출할 글자가 없습니다: PDF 파일이 손상되어")},
        {blank, "auto", QStringLiteral("추출할 글자가 없습니다: 쪽에 글자도 그림도 없습니다")},
        {blank, "off", QStringLiteral("추출할 글자가 없습니다: 쪽에 글자도 그림도 없습니다")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pdf.toStdString() + " " + c.ocr);
        // The records of the case before would otherwise satisfy or upset the count of exactly one
        // warning.
        dialogs.asked.clear();
        // The setting lasts from one case to the next, so each case sets its own mode.
        config->set_value(xp::kOcrModeKey, c.ocr);
        tab->load_pdf(c.pdf);
        const QString out = base.filePath(QStringLiteral("nothing.xhtml"));
        // export_to() insists that a job was started, so the lack of text is found by the running
        // export and not by a check before it.
        export_to(out);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("warning")) == 1; }, 5000));
        const AskedDialog* box = dialogs.last(QStringLiteral("warning"));
        EXPECT_EQ(box->title, QStringLiteral("경고"));
        EXPECT_TRUE(box->text.startsWith(c.message)) << box->text.toStdString();
        // The cases share one output name, so a file left behind by an earlier case would fail a
        // later one too.
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(dialogs.count(QStringLiteral("question")), 0);
        EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
        EXPECT_TRUE(buttons_enabled());
        EXPECT_FALSE(tab->export_run->progress_dialog);
    }
}

TEST_F(PdfTabTest, CompletionNamesPagesWithABrokenTextLayer)
{
    tab->load_pdf(fixture(QStringLiteral("textlayer/unmapped.pdf")));
    dialogs.questions.push_back(false);
    const QString out = base.filePath(QStringLiteral("broken.xhtml"));
    export_to(out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("question")) == 1; }, 5000));
    // The note names the affected pages, 1 and 3, in one line with a single glyph count of 294,
    // and stands between the path and the offer to continue.
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text,
              QStringLiteral("XHTML 문서가 추출되었습니다.\n") + out +
                  QStringLiteral("\n1쪽, 3쪽: 글자 정보가 없는 글리프 294개 — PDF의 글자 정보가 손상되었습니다"
                                 "\n\n지금 바로 LLM 전처리를 진행하시겠습니까?"));
}

TEST_F(PdfTabTest, CompletionSaysHowManyPagesOcrRead)
{
    // An empty reason means that OCR can run here. Otherwise the test is skipped, since the page
    // could not be read and the note would be missing.
    if (!xp::ocr_unavailable_reason().isEmpty()) GTEST_SKIP() << xp::ocr_unavailable_reason().toStdString();
    tab->load_pdf(fixture(QStringLiteral("ocr/mixed.pdf")));
    dialogs.questions.push_back(false);
    const QString out = base.filePath(QStringLiteral("mixed.xhtml"));
    export_to(out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count(QStringLiteral("question")) == 1; }, 20000));
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text,
              QStringLiteral("XHTML 문서가 추출되었습니다.\n") + out +
                  QStringLiteral("\n3쪽 중 1쪽은 글자 인식(OCR)으로 읽었습니다\n\n지금 바로 LLM 전처리를 진행하시겠습니까?"));
}

TEST_F(PdfTabTest, CancelWritesNothing)
{
    tab->load_pdf(dense);
    const QString out = base.filePath(QStringLiteral("cancelled.xhtml"));
    dialogs.files.push_back(out);
    tab->btn_save_doc->click();
    ASSERT_TRUE(tab->export_run->progress_dialog);
    // A QProgressDialog has a single push button, its cancel button, so searching by type is
    // enough.
    QPushButton* cancel = tab->export_run->progress_dialog->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("취소"));
    cancel->click();
    // No events are run after the click, so the message has to come from the click itself and not
    // from the job when it ends.
    ASSERT_EQ(dialogs.count(QStringLiteral("information")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->title, QStringLiteral("취소됨"));
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text, QStringLiteral("파일 저장이 취소되었습니다."));
    EXPECT_TRUE(buttons_enabled());
    // Gives a late result of the cancelled job time to arrive. It must bring neither a question
    // nor a second message.
    QTest::qWait(50);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(dialogs.count(QStringLiteral("question")), 0);
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 1);
}

TEST_F(PdfTabTest, ResetAsksAndClears)
{
    tab->reset_pdf();   // nothing loaded: nothing asked
    EXPECT_TRUE(dialogs.asked.isEmpty());

    tab->load_pdf(sample);
    // A value other than the starting zoom of 1.0, so that the check below can tell a kept zoom
    // from a reset one.
    tab->zoom_level = 1.5;
    // Nothing is queued in questions, and that counts as No.
    tab->reset_pdf();   // answered No
    ASSERT_EQ(dialogs.count(QStringLiteral("question")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->title, QStringLiteral("초기화"));
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text, QStringLiteral("PDF 문서를 닫으시겠습니까?"));
    EXPECT_TRUE(tab->doc);
    EXPECT_EQ(tab->thumb_list->count(), 3);

    dialogs.questions.push_back(true);
    tab->reset_pdf();
    EXPECT_FALSE(tab->doc);
    EXPECT_EQ(tab->lbl_info->text(), QStringLiteral("파일 없음"));
    EXPECT_EQ(tab->lbl_info->styleSheet(), QStringLiteral("color: gray; padding-left: 10px;"));
    EXPECT_EQ(tab->thumb_list->count(), 0);
    EXPECT_TRUE(tab->pdf_label->pixmap().isNull());
    EXPECT_EQ(status(), QStringLiteral("초기화됨"));
    EXPECT_FALSE(QDir(thumbs()).exists());
    EXPECT_EQ(tab->pdf_path, sample);   // kept, as the zoom
    EXPECT_EQ(tab->zoom_level, 1.5);
    // An empty page_idx means that the cache holds no page, so an image of the closed document
    // cannot be taken for a page of the next one.
    EXPECT_FALSE(tab->_last_rendered.page_idx);

    tab->load_pdf(sample);   // loading again creates the folder
    EXPECT_TRUE(QDir(thumbs()).exists());
}

// A reset while an export runs, and a reset after the export has ended but
// before its result reached the tab: either way the closed document's export
// asks nothing afterwards and the buttons come back.
TEST_F(PdfTabTest, ResetDuringExportGivesTheButtonsBack)
{
    // The first round resets while the job may still be working. The second lets the thread end
    // first, so that its result is already waiting in the event queue when the reset comes.
    for (const bool let_it_finish : {false, true}) {
        SCOPED_TRACE(let_it_finish ? "result already posted" : "still running");
        dialogs.asked.clear();
        tab->load_pdf(dense);
        const QString out = base.filePath(QStringLiteral("reset.xhtml"));
        // A job that ran to its end may have written this file, and both rounds use the same name.
        QFile::remove(out);
        dialogs.files.push_back(out);
        tab->btn_save_doc->click();
        ASSERT_TRUE(tab->export_run->export_thread);
        // Waiting on the thread itself runs no events: its result stays queued.
        if (let_it_finish) {
            ASSERT_TRUE(tab->export_run->export_thread->wait(30000));
        }
        dialogs.questions.push_back(true);
        tab->reset_pdf();
        EXPECT_TRUE(buttons_enabled());
        EXPECT_FALSE(tab->export_run->progress_dialog);
        // Runs events long enough for a queued or late result to be delivered, which the tab then
        // has to ignore.
        QTest::qWait(300);
        EXPECT_EQ(dialogs.count(QStringLiteral("question")), 1);   // only the reset question
        EXPECT_EQ(dialogs.count(QStringLiteral("critical")), 0);
        EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
        EXPECT_EQ(window->tabs->currentIndex(), 0);
    }
}

TEST_F(PdfTabTest, CloseReleasesEverythingEvenWithJobsRunning)
{
    tab->load_pdf(dense);
    const QString out = base.filePath(QStringLiteral("closing.xhtml"));
    dialogs.files.push_back(out);
    tab->btn_save_doc->click();
    // The job can outlive the tab and its export_run, so the test keeps its own QPointer, which
    // turns null when the job object is deleted.
    QPointer<ExportDocumentThread> job = tab->export_run->export_thread;
    dialogs.questions.push_back(true);   // 중지하고 닫을까요? 예 (asked while the job runs)
    window->close();
    EXPECT_FALSE(tab->doc);
    EXPECT_FALSE(QDir(thumbs()).exists());
    EXPECT_FALSE(tab->_last_rendered.page_idx);
    EXPECT_TRUE(tab->_last_rendered.pixmap.isNull());
    window.reset();   // the tab goes; a job still busy must not take the process down
    // Waits for the job object to be deleted and not just for the window to go, so the check of
    // the file below sees a final state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job; }, 20000));
    // Stopped in time, the job writes nothing; a job that got to the end
    // first wrote the whole document. Never a part of one.
    if (QFile::exists(out)) {
        EXPECT_TRUE(read_file(out).endsWith("</html>"));
    }
}

// Holds an export at its first progress report until released, so that it
// is certainly still running when the test acts. Released on scope exit
// whatever happens, so a failed check never leaves the job blocked.
class ExportGate {
public:
    // The job is already running when a gate is attached, so the report it holds is the first one
    // sent after this connection is made.
    explicit ExportGate(ExportDocumentThread* job)
    {
        // The direct connection runs the lambda in the job's own thread, and that is what holds
        // the job. A queued one would run in the test's thread and block the test instead. The
        // context object ends the connection when the gate goes.
        QObject::connect(job, &ExportDocumentThread::progress_signal, &context,
                         [this](int, int) {
                             reached.release();
                             // Taking the permit and giving it back leaves the gate open for later
                             // reports. Before release() the count is 0 and the job waits here;
                             // afterwards it goes 1, 0, 1 with each report that passes.
                             open.acquire();
                             open.release();
                         },
                         Qt::DirectConnection);
    }
    ~ExportGate() { release(); }
    // Blocks without running events, so nothing the job has queued reaches the tab meanwhile. It
    // gives up with false after 20 seconds.
    bool wait_reached() { return reached.tryAcquire(1, 20000); }
    void release()
    {
        // The destructor calls this again after an explicit release, so the flag keeps it to one
        // permit.
        if (!released) open.release();
        released = true;
    }

private:
    QObject context;
    // Both start without permits: reached counts the reports that have come in, and open lets them
    // go on.
    QSemaphore reached, open;
    bool released = false;
};

// Closing the window during an export: nothing modal may block the close
// request (Qt drops it for a window under a modal dialog); the window asks
// first, and 아니요 leaves the export running. Answered 예, the job is told
// to stop and left behind after the short wait, and it writes nothing.
TEST_F(PdfTabTest, ClosingDuringAnExportClosesTheWindowAndWritesNothing)
{
    window->show();
    tab->load_pdf(dense);
    // The export gets a folder of its own, so that the listing at the end shows what the export
    // left and nothing else.
    QTemporaryDir out_dir;
    const QString out = out_dir.filePath(QStringLiteral("closing.xhtml"));
    dialogs.files.push_back(out);
    tab->btn_save_doc->click();
    QPointer<ExportDocumentThread> job = tab->export_run->export_thread;
    ASSERT_TRUE(job);
    ExportGate gate(job);
    // From here on the job stands in its progress report, so the checks that it is still running
    // do not depend on speed.
    ASSERT_TRUE(gate.wait_reached());
    QPointer<QProgressDialog> progress = tab->export_run->progress_dialog;
    ASSERT_TRUE(progress);
    progress->show();   // as it is once the export has lasted a while
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "the main window would ignore its close request";

    dialogs.questions.push_back(false);
    // close() returns false when the window turns the close request down, which is what answering
    // No has to lead to.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.count(QStringLiteral("question")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text, QStringLiteral("작업이 진행 중입니다. 중지하고 닫을까요?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(job->stop_requested());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(tab->export_run->export_thread, job);

    dialogs.questions.push_back(true);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.count(QStringLiteral("question")), 2);
    EXPECT_FALSE(window->isVisible());
    // The progress dialog may be deleted or merely hidden; either way it must not stay on screen
    // without its window.
    EXPECT_TRUE(progress.isNull() || !progress->isVisible());
    ASSERT_TRUE(job);   // held at the gate: detached, not destroyed
    // The request is set while the job is still held, so the job can act on it no earlier than the
    // release below.
    EXPECT_TRUE(job->stop_requested());
    EXPECT_TRUE(job->isRunning());
    EXPECT_FALSE(tab->export_run->export_thread);

    gate.release();
    ASSERT_TRUE(wait_for([&] { return job.isNull(); }, 20000));
    // Hidden files are listed too, since a temporary file could have a name that a plain listing
    // leaves out.
    EXPECT_TRUE(QDir(out_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "a stopped export leaves no file, not even a temporary one";
    EXPECT_EQ(dialogs.count(QStringLiteral("question")), 2);   // only the two closing questions
    EXPECT_EQ(dialogs.count(QStringLiteral("critical")), 0);
}

// While an export runs, nothing may load another document into the tab: the
// two buttons are off and a dropped PDF is refused with a warning. Reset and
// the options stay usable.
TEST_F(PdfTabTest, NothingLoadsWhileAnExportRuns)
{
    tab->load_pdf(dense);
    dialogs.files.push_back(base.filePath(QStringLiteral("busy.xhtml")));
    tab->btn_save_doc->click();
    QPointer<ExportDocumentThread> job = tab->export_run->export_thread;
    ASSERT_TRUE(job);
    ExportGate gate(job);
    ASSERT_TRUE(gate.wait_reached());
    EXPECT_FALSE(tab->btn_save_doc->isEnabled());
    EXPECT_FALSE(tab->btn_open->isEnabled());
    EXPECT_TRUE(tab->btn_reset->isEnabled());
    EXPECT_TRUE(tab->btn_extract_settings->isEnabled());

    // The return value is true although the drop is refused: the window has dealt with it, and the
    // warning tells the user why.
    EXPECT_TRUE(window->route_drop({QUrl::fromLocalFile(sample)}));
    EXPECT_EQ(tab->pdf_path.toStdString(), dense.toStdString());
    EXPECT_EQ(tab->thumb_list->count(), 10);
    const AskedDialog* box = dialogs.last(QStringLiteral("warning"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, QStringLiteral("경고"));

    gate.release();
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("question")) == 1; }, 20000));
    EXPECT_TRUE(buttons_enabled());
    // Once it has ended, a drop loads again.
    window->route_drop({QUrl::fromLocalFile(sample)});
    EXPECT_EQ(tab->pdf_path.toStdString(), sample.toStdString());
}

TEST_F(PdfTabTest, SecondDocumentShowsItsOwnFirstPage)
{
    // A page of 300 × 400 points gives an image that cannot be confused with the A4 sample, so the
    // size alone tells which document is shown.
    PdfBuilder b;
    const int ko = b.add_font({korean_font_file(), kKoreanFace, "Small"});
    b.add_page(300, 400);
    b.text(20, 50, QStringLiteral("작은 쪽"), {ko, 10});
    const QString small_path = base.filePath(QStringLiteral("small.pdf"));
    b.save(small_path);
    tab->load_pdf(sample);
    // A4 (595.3 × 841.9 pt) covers 596 × 842 pixels at zoom 1.0.
    EXPECT_EQ(shown_page().size(), QSize(596, 842));
    tab->load_pdf(small_path);
    EXPECT_EQ(tab->current_page_idx, 0);
    // Whole points need no rounding at zoom 1.0. An image left over from the first document would
    // still measure 596 × 842.
    EXPECT_EQ(shown_page().size(), QSize(300, 400));
}

} // namespace
