// Unsaved edits in the XHTML tab survive every action that would replace the
// editor's text or end the program, unless the user chose "저장 안 함"; the
// review file of a judgement run is not overwritten unasked; closing during a
// run does not wait for the request; files dropped on the editor are opened.

#include "FakeLlmServer.h"
#include "TestUtil.h"
#include "WaitFor.h"
#include "app/MainWindow.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/TextFile.h"
#include "gui/ScriptedDialogs.h"
#include "spacing/LlmClient.h"
#include "spacing/LlmWordCleanThread.h"
#include "tabs/xhtml/LlmCleanRun.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using xp::test::FakeLlmServer;
using xp::test::wait_for;
using Answer = xp::Dialogs::SaveAnswer;

namespace {

// Two lines that the tag merge joins, and one question for the judgement.
const QString kOriginal = QStringLiteral(
    "<html>\n<body>\n"
    "<p><span style=\"font-size:10.0pt;\">hello wor</span></p>\n"
    "<p><span style=\"font-size:10.0pt;\">ld again now</span></p>\n"
    "<p><em class=\"llm_gramma_before\" data-prev=\"x\" data-next=\"y\">a b</em></p>\n"
    "</body>\n</html>");
const QString kOther = QStringLiteral("<html><body><p>other file</p></body></html>");
// This marker occurs in neither sample file, so finding it in a text proves that the edits got
// there.
const QString kEdit = QStringLiteral("<!-- typed -->");

// Imitates a file drag with the enter event first and the drop after it, both at the middle of the
// target. sendEvent handles them before it returns, so the mime data can live on the stack and the
// result can be checked straight after the call.
void drop_on(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint pos = target->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

} // namespace

// Gives each test its own folder, settings, fake model server and shown window with the XHTML tab
// current. Tests queue dialog answers first, trigger an action, then compare the editor, the files
// on disk and the dialogs that were recorded.
class UnsavedEditsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config = std::make_unique<xp::ConfigManager>(dir.filePath(QStringLiteral(".")),
                                                     std::make_shared<xp::MemoryCredentialStore>());
        xp::LlmClient::init(*config);
        // Points the judgement at the local fake server, whose latency and request count the tests
        // use.
        config->set_value("api_url", server.url("/api/generate").toStdString());
        config->set_value("model_name", "test-model");
        window = std::make_unique<MainWindow>(*config);
        window->show();
        // Exposed is enough here, because these tests click buttons and send events directly and
        // do not depend on keyboard focus.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->tabs->setCurrentIndex(1);
        tab = window->xhtml_tab;
        report = dir.filePath(QStringLiteral("report.xhtml"));
        other = dir.filePath(QStringLiteral("other.xhtml"));
        xp::write_text_file(report, kOriginal);
        xp::write_text_file(other, kOther);
    }

    // A judgement thread may still be running when a test ends or fails early. It is told to stop
    // and waited for until its object is gone, and then the window is destroyed. Without a run the
    // pointer is null and the wait is over at once; tab itself is null if SetUp stopped early.
    void TearDown() override
    {
        QPointer<xp::LlmWordCleanThread> worker = tab ? tab->llm_run->thread : nullptr;
        if (worker) worker->stop();
        EXPECT_TRUE(wait_for([&] { return worker.isNull(); }, 10000));
        window.reset();
    }

    QString editor_text() const { return tab->text_preview->toPlainText(); }

    // Members are destroyed in reverse order, so the folder, dialogs, server and config outlive
    // the window that was built from them.
    QTemporaryDir dir;
    xp::test::ScriptedDialogs dialogs;
    FakeLlmServer server;
    std::unique_ptr<xp::ConfigManager> config;
    std::unique_ptr<MainWindow> window;
    QPointer<XhtmlTab> tab;
    QString report;
    QString other;
};

enum class Action { Open, Drop, Merge, Judge, Close };

// One row: whether the text is edited first, what is then done, and the answer queued for the save
// question.
struct UnsavedCase {
    const char* name;
    bool modified;
    Action action;
    Answer answer;
};

class UnsavedEditsTable : public UnsavedEditsTest,
                          public ::testing::WithParamInterface<UnsavedCase> {};

// Runs one action on a clean or edited report and derives the expected outcome from the row:
// whether the question appears, what report.xhtml holds, and whether the action goes on.
TEST_P(UnsavedEditsTable, KeepsTheEditsUnlessDiscarded)
{
    const UnsavedCase& c = GetParam();
    tab->load_xhtml(report);
    ASSERT_FALSE(tab->is_modified());
    EXPECT_EQ(tab->lbl_file->text(), QStringLiteral("파일: report.xhtml"));
    if (c.modified) {
        tab->text_preview->insertPlainText(kEdit);
        EXPECT_EQ(tab->lbl_file->text(), QStringLiteral("파일: report.xhtml*"));
    }
    // Taken before the action, which may replace the editor's text; for a clean row it equals the
    // file's content.
    const QString edited = editor_text();
    // The question is answered while the action is still running, so its answer has to be queued
    // beforehand.
    dialogs.save_answers.push_back(c.answer);

    bool closed = false;
    switch (c.action) {
    case Action::Open:
        dialogs.files.push_back(other);
        tab->btn_open->click();
        break;
    case Action::Drop:
        drop_on(tab->text_preview->viewport(), {QUrl::fromLocalFile(other)});
        break;
    case Action::Merge:
        tab->combo_option->setCurrentIndex(0);
        tab->btn_run->click();
        break;
    case Action::Judge:
        tab->combo_option->setCurrentIndex(1);
        tab->btn_run->click();
        // A thread exists only if the run was started. After Cancel there is none, and waiting for
        // the closing message would time out.
        if (tab->llm_run->thread) {
            ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("information")) == 1; }));
        }
        break;
    case Action::Close:
        // close() returns false when the window refuses the close event, which is how a cancelled
        // close shows.
        closed = window->close();
        break;
    }

    const bool asked = c.modified;
    EXPECT_EQ(dialogs.count(QStringLiteral("ask_save")), asked ? 1 : 0);
    if (asked) {
        EXPECT_EQ(dialogs.last(QStringLiteral("ask_save"))->text,
                  QStringLiteral("변경 사항을 저장하시겠습니까?"));
    }
    // Only edits answered with Save may change report.xhtml. Discard and Cancel leave kOriginal
    // there, and so do merge and judge, which write to a file of their own.
    const bool saved = c.modified && c.answer == Answer::Save;
    EXPECT_EQ(xp::read_text_file(report), saved ? edited : kOriginal);

    // A clean row goes on although Cancel is queued, because nobody asks for it; an edited row
    // with Cancel must leave the text, path, mark and window as they were.
    const bool goes_on = !c.modified || c.answer != Answer::Cancel;
    if (!goes_on) {
        EXPECT_EQ(editor_text(), edited);
        EXPECT_EQ(tab->xhtml_path, report);
        EXPECT_TRUE(tab->is_modified());
        EXPECT_FALSE(closed);
        EXPECT_TRUE(window->isVisible());
        return;
    }
    // Close is left out because it loads no other text that would reset the mark.
    if (c.action != Action::Close) {
        EXPECT_FALSE(tab->is_modified());
    }
    switch (c.action) {
    case Action::Open:
    case Action::Drop:
        EXPECT_EQ(editor_text(), kOther);
        EXPECT_EQ(tab->xhtml_path, other);
        EXPECT_EQ(tab->lbl_file->text(), QStringLiteral("파일: other.xhtml"));
        break;
    case Action::Merge:
    case Action::Judge: {
        // The output name comes from the input: report.xhtml gives report_merged.xhtml or
        // report_llm_clean.xhtml, and the tab then shows that file.
        const QString out = dir.filePath(c.action == Action::Merge ? QStringLiteral("report_merged.xhtml")
                                                                   : QStringLiteral("report_llm_clean.xhtml"));
        ASSERT_EQ(tab->xhtml_path, out);
        EXPECT_EQ(editor_text(), xp::read_text_file(out));
        // Both actions work on the saved file, so the marker reaches the output after Save but not
        // after Discard.
        EXPECT_EQ(editor_text().contains(kEdit), saved) << "the action read the file on disk";
        EXPECT_NE(editor_text(), kOriginal) << "the action changed the text";
        break;
    }
    case Action::Close:
        EXPECT_TRUE(closed);
        EXPECT_FALSE(window->isVisible());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsavedEditsTable,
    ::testing::ValuesIn([] {
        // Each of the five actions gets one clean row and three edited ones, which makes 20 cases
        // with names such as clean_open and modified_open_save.
        std::vector<UnsavedCase> cases;
        const std::pair<Action, const char*> actions[] = {{Action::Open, "open"},
                                                          {Action::Drop, "drop"},
                                                          {Action::Merge, "merge"},
                                                          {Action::Judge, "judge"},
                                                          {Action::Close, "close"}};
        const std::pair<Answer, const char*> answers[] = {
            {Answer::Save, "save"}, {Answer::Discard, "discard"}, {Answer::Cancel, "cancel"}};
        // The rows keep bare pointers into these strings, so the vector is static to outlive the
        // lambda. The reserve prevents a reallocation, which would move the strings and leave
        // earlier pointers dangling; 20 names fit in 64, and a larger table must stay within the
        // reserve.
        static std::vector<std::string> names;
        names.reserve(64);
        for (const auto& [action, an] : actions) {
            names.push_back(std::string("clean_") + an);
            // Without edits nothing is asked: the queued answer stays unused.
            cases.push_back({names.back().c_str(), false, action, Answer::Cancel});
            for (const auto& [answer, wn] : answers) {
                names.push_back(std::string("modified_") + an + "_" + wn);
                cases.push_back({names.back().c_str(), true, action, answer});
            }
        }
        return cases;
    }()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnsavedEditsTest, TypedTextWithoutAFileIsSavedWhereTheUserSays)
{
    tab->text_preview->insertPlainText(kEdit);
    EXPECT_EQ(tab->lbl_file->text(), QStringLiteral("파일: (파일 없음)*"));
    const QString target = dir.filePath(QStringLiteral("new.xhtml"));
    // Two attempts are scripted: both answer Save, but the first file dialog returns an empty
    // name, meaning cancelled, and the second returns new.xhtml.
    dialogs.save_answers = {Answer::Save, Answer::Save};
    dialogs.files = {QString(), target};

    // A cancelled file dialog keeps everything as it is.
    tab->load_xhtml(other);
    EXPECT_EQ(editor_text(), kEdit);
    EXPECT_FALSE(tab->xhtml_path.has_value());

    // The same call now finds a target, so the typed text is written there before the other file
    // replaces it.
    tab->load_xhtml(other);
    EXPECT_EQ(xp::read_text_file(target), kEdit);
    EXPECT_EQ(editor_text(), kOther);
}

TEST_F(UnsavedEditsTest, FailedSaveKeepsTheEditsAndStopsTheAction)
{
    tab->load_xhtml(report);
    tab->text_preview->insertPlainText(kEdit);
    const QString edited = editor_text();
    // The file's place is taken by a folder, so it cannot be replaced.
    QFile::remove(report);
    // Makes the write fail although the user chose Save. The close must then be refused, since the
    // editor holds the last copy of the edits.
    QDir().mkpath(report);
    dialogs.save_answers.push_back(Answer::Save);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.last(QStringLiteral("critical"))->title, QStringLiteral("저장 실패"));
    EXPECT_EQ(editor_text(), edited);
    EXPECT_TRUE(tab->is_modified());
}

TEST_F(UnsavedEditsTest, UndoingEveryEditClearsTheMark)
{
    tab->load_xhtml(report);
    tab->text_preview->insertPlainText(kEdit);
    EXPECT_TRUE(tab->is_modified());
    // The insertion is one undo step, so a single undo returns to the loaded state; both the mark
    // and the asterisk must go, and closing then asks nothing.
    tab->text_preview->undo();
    EXPECT_FALSE(tab->is_modified());
    EXPECT_EQ(tab->lbl_file->text(), QStringLiteral("파일: report.xhtml"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.count(QStringLiteral("ask_save")), 0);
}

// The answer is what the user replies when asked whether the existing review file may be replaced.
struct OverwriteCase {
    const char* name;
    bool answer;
};

class OverwriteReviewFile : public UnsavedEditsTest,
                            public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteReviewFile, AsksBeforeReplacingIt)
{
    const QString review = dir.filePath(QStringLiteral("report_llm_clean.xhtml"));
    const QString work = QStringLiteral("<p>restored by hand</p>");
    // Puts a review file with other content where the judgement would write its result, so that a
    // replacement can be seen.
    xp::write_text_file(review, work);
    tab->load_xhtml(report);
    tab->combo_option->setCurrentIndex(1);
    dialogs.questions.push_back(GetParam().answer);
    tab->btn_run->click();

    const auto* q = dialogs.last(QStringLiteral("question"));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->text.contains(QStringLiteral("report_llm_clean.xhtml"))) << q->text.toStdString();
    // On refusal nothing may have started: no thread, no request to the server, the same file on
    // disk and the report still in the tab.
    if (!GetParam().answer) {
        EXPECT_TRUE(tab->llm_run->thread.isNull()) << "아니요 starts nothing";
        EXPECT_EQ(xp::read_text_file(review), work);
        EXPECT_EQ(tab->xhtml_path, report);
        EXPECT_EQ(server.request_count(), 0);
        return;
    }
    // On consent the run works in the background, so the files are compared after its closing
    // message.
    ASSERT_TRUE(wait_for([&] { return dialogs.count(QStringLiteral("information")) == 1; }));
    EXPECT_NE(xp::read_text_file(review), work);
    EXPECT_EQ(tab->xhtml_path, review);
}

INSTANTIATE_TEST_SUITE_P(Table, OverwriteReviewFile,
                         ::testing::Values(OverwriteCase{"no", false}, OverwriteCase{"yes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnsavedEditsTest, ClosingDuringARunStopsItWithoutWaitingForTheRequest)
{
    // Five seconds keep the first request open during both close attempts, so a close that waited
    // for it would exceed the two-second limit below.
    server.set_latency_ms(5000);
    // Two chunks: the stop comes before the second, so the run writes nothing.
    QStringList lines;
    // arg() replaces every %1 in the line, so i = 3 gives "p3", "n3" and "a3 b3", and each
    // question is distinct.
    for (int i = 0; i < 25; ++i)
        lines << QStringLiteral("<p><em class=\"llm_gramma_before\" data-prev=\"p%1\" "
                                "data-next=\"n%1\">a%1 b%1</em></p>").arg(i);
    xp::write_text_file(report, lines.join(QLatin1Char('\n')));
    tab->load_xhtml(report);
    tab->combo_option->setCurrentIndex(1);
    tab->btn_run->click();
    // Closing starts once the server has received a request, so the thread is certain to be in the
    // middle of one.
    ASSERT_TRUE(wait_for([&] { return server.request_count() >= 1; }));
    // A QPointer turns null when the thread object is deleted, which the test later uses to see
    // that the run has ended.
    QPointer<xp::LlmWordCleanThread> worker = tab->llm_run->thread;
    ASSERT_TRUE(worker);
    QPointer<QProgressDialog> progress = tab->llm_run->progress;
    progress->show();   // as it is once the run has lasted a while
    // Qt drops a title-bar close while a modal window blocks the main window,
    // which a direct close() below would not show.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "the progress dialog blocks closing";

    // Asked first; 아니요 keeps the run going.
    dialogs.questions.push_back(false);
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.count(QStringLiteral("question")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text, QStringLiteral("작업이 진행 중입니다. 중지하고 닫을까요?"));
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->is_running_flag_set());
    EXPECT_TRUE(progress->isVisible());

    // The second attempt is answered with yes, so the close must go through while the request is
    // still open.
    dialogs.questions.push_back(true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(window->close());
    // A hang check, not a speed figure: the request itself takes 5 s.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(progress.isNull() || !progress->isVisible());
    // The thread may end after the window has closed. The file check has to wait for that, or it
    // would pass before the thread had a chance to write.
    ASSERT_TRUE(wait_for([&] { return worker.isNull(); }, 15000));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("report_llm_clean.xhtml"))))
        << "a stopped run writes nothing";
    EXPECT_EQ(dialogs.count(QStringLiteral("ask_save")), 0);
}

TEST_F(UnsavedEditsTest, FileDroppedOnTheEditorIsOpenedNotInsertedAsText)
{
    tab->load_xhtml(report);
    const QList<QUrl> urls{QUrl::fromLocalFile(other)};
    // The events go to the viewport, the part of a scrolling editor that receives drops. By
    // default the editor would insert the file's URL as text.
    drop_on(tab->text_preview->viewport(), urls);
    EXPECT_EQ(editor_text(), kOther);
    EXPECT_EQ(tab->xhtml_path, other);

    // A file the tab does not open is not inserted either.
    const QString pdf = dir.filePath(QStringLiteral("x.pdf"));
    // This path ends in .pdf and no such file is created; the text from the first drop must stay
    // as it is.
    drop_on(tab->text_preview->viewport(), {QUrl::fromLocalFile(pdf)});
    EXPECT_EQ(editor_text(), kOther);
    EXPECT_FALSE(editor_text().contains(QStringLiteral("file:")));
}

TEST_F(UnsavedEditsTest, JsonlExportIncludesEditsStillWaitingForTheTable)
{
    tab->load_xhtml(report);
    // The new element goes after the whole document, so it does not split existing markup.
    tab->text_preview->moveCursor(QTextCursor::End);
    tab->text_preview->insertPlainText(QStringLiteral(
        "<em class=\"llm_gramma_after\" data-prev=\"p\" data-next=\"n\" data-before=\"c d\" "
        "data-result=\"nospaced\">cd</em>"));
    // An active timer means that the table has not caught up with the typing. No events are
    // processed between this check and the click, so the export has to bring in the pending edit
    // itself.
    ASSERT_TRUE(tab->update_timer->isActive());
    const QString out = dir.filePath(QStringLiteral("pairs.jsonl"));
    dialogs.files.push_back(out);
    tab->btn_export_jsonl->click();
    // One record is expected: data-before gives "c d", the element's text gives "cd" and nospaced
    // becomes [nsp]. The report's own llm_gramma_before element is still an open question and
    // yields no line.
    EXPECT_EQ(xp::test::read_file(out),
              xp::test::platform_bytes("{\"Before\": \"c d\", \"After\": \"cd\", \"Result\": \"[nsp]\"}\n"));
}
