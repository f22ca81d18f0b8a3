// The batch tab: its table, drops, delete buttons, the run button's states
// and lock, statuses and their colours, end messages, and its settings
// dialog. Runs use scripted stages so the test decides when each one ends.

#include "LlmTestEnv.h"
#include "TestUtil.h"
#include "PdfFixtures.h"
#include "gui/DetachedWorkers.h"
#include "app/MainWindow.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "gui/ScriptedDialogs.h"
#include "batch/BatchPipeline.h"
#include "spacing/LlmClient.h"
#include "tabs/batch/BatchProcessThread.h"
#include "tabs/batch/BatchSettingsDialog.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/pdf/PdfExportRun.h"
#include "tabs/pdf/PdfTab.h"
#include "tabs/xhtml/LlmCleanRun.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "WaitFor.h"
#include "spacing/JudgementRun.h"
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <set>

using xp::test::AskedDialog;
using xp::test::ScriptedDialogs;

namespace {

// What the scripted stages do; shared between the test and its workers.
struct Script {
    std::set<std::pair<int, int>> fail;     // (file, stage 1..3) returns false
    // Stages are numbered 1 to 3, so the default pair {-1, -1} equals no step a worker can take. A
    // test that leaves it alone therefore never blocks, and the same holds for `throw_at`.
    std::pair<int, int> block_at{-1, -1};   // (file, stage) waits for `gate`
    std::pair<int, int> throw_at{-1, -1};   // (file, stage) throws
    std::set<int> partial;                  // files whose stage 3 has failed requests
    std::map<int, xp::JudgeCounts> counts;  // stage 3 of a file in "hybrid" or "local" mode
    std::set<int> unreachable;              // files whose stage 3 reached no server
    bool blocked_stage_sees_stop = false;   // the blocked stage returns false after a stop
    // Starts with no permits, so a stage that reaches it waits until the test releases one. A
    // release that comes before the acquire is kept, which means the test need not know which side
    // arrives first.
    QSemaphore gate;
    bool hold_exit = false;                 // the thread lingers after its last signal
    // Separate from `gate`, so a test can let the stages through and still hold the thread between
    // its last signal and its real end.
    QSemaphore exit_gate;
    // Counts every stage entered, including one that later throws or fails. It is atomic because
    // stages run off the test's thread while the test reads the total.
    std::atomic<int> calls{0};
};

// Replaces only the three stages. The order of files, the look-ahead, the signals and the stop
// handling all stay those of BatchProcessThread, which is what the tests exercise through the tab.
class ScriptedWorker : public BatchProcessThread {
public:
    ScriptedWorker(QStringList files, QString out_dir, xp::ConfigManager& config, QObject* parent,
                   std::shared_ptr<Script> script)
        : BatchProcessThread(std::move(files), std::move(out_dir), config, parent), script_(std::move(script))
    {
    }

    // The output path is ignored in all three stages: nothing is written, and the input path alone
    // tells which file is meant.
    xp::StageResult extract_pdf(const QString& in, const QString&) override { return step(1, in); }
    xp::StageResult merge_tags(const QString& in, const QString&) override { return step(2, in); }
    xp::StageResult llm_clean(const QString& in, const QString&) override { return step(3, in); }

protected:
    // The base run() has already sent its finished or error signal when the exit gate is taken.
    // That widens a moment that is normally very short: the end has been reported, yet isRunning()
    // is still true.
    void run() override
    {
        BatchProcessThread::run();
        if (script_->hold_exit) script_->exit_gate.acquire();
    }

private:
    // Turns a stage's input path back into the row number that the script uses. Stage 1 is given
    // the PDF itself, stage 2 the raw output and stage 3 the merged output, so all three are
    // compared. With files f0.pdf and f1.pdf, the merged path derived from f1.pdf gives 1. An
    // unknown path gives -1, which matches no entry a test writes.
    int file_of(const QString& in) const
    {
        for (int i = 0; i < file_list.size(); ++i) {
            const xp::BatchOutputs o = xp::batch_outputs(out_dir, file_list[i]);
            if (in == file_list[i] || in == o.raw || in == o.merged) return i;
        }
        return -1;
    }

    // One body for all three stages. The order matters: a step is counted first, then may throw,
    // then may block, and only after that is its result built. A step that is both blocked and
    // listed in `fail` thus reports its failure once the gate opens.
    xp::StageResult step(int stage, const QString& in)
    {
        ++script_->calls;
        const std::pair<int, int> at{file_of(in), stage};
        if (at == script_->throw_at) throw xp::AppError(QStringLiteral("스크립트 실패"));
        if (at == script_->block_at) {
            // A stop request does not wake this wait; only the test's release does. That lets a
            // test look at the tab while a stop is pending.
            script_->gate.acquire();
            // Imitates a stage that gives up when stopped. With the flag off, the stage finishes
            // successfully in spite of the stop, and the worker itself has to notice the request
            // before it begins the next stage.
            if (script_->blocked_stage_sees_stop && is_stop_requested()) return false;
        }
        xp::StageResult r(!script_->fail.count(at));
        // The result stays a success here; only the note and the detail are added. The tab has to
        // turn that into a done row with a remark, and count the file among the failed ones.
        if (stage == 3 && script_->partial.count(at.first)) {
            r.done_note = QStringLiteral("LLM 요청 2/5개 실패");
            r.detail = QStringLiteral("요청 5개 중 2개 실패");
        }
        // Files without an entry keep the counts a fresh StageResult has.
        if (stage == 3 && script_->counts.count(at.first)) r.counts = script_->counts.at(at.first);
        if (stage == 3 && script_->unreachable.count(at.first)) r.unreachable = true;
        return r;
    }

    // Shared ownership matters for a detached worker: it can outlive the tab and still needs the
    // gates in here.
    std::shared_ptr<Script> script_;
};

// A BatchTab with two openings for tests: the protected drag and drop handlers can be called
// directly, and the worker factory hands out scripted workers. Everything else is the real tab.
class TestBatchTab : public BatchTab {
public:
    using BatchTab::BatchTab;
    // One script serves every worker of this tab, so a test changes it between two runs to give
    // the second run another course.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Counts calls of the factory. A value of 0 after a click shows that the run was refused
    // before any thread object existed.
    int workers_created = 0;

    void drag_enter(QDragEnterEvent* e) { dragEnterEvent(e); }
    void drop(QDropEvent* e) { dropEvent(e); }

protected:
    // The tab is the worker's parent and so owns it until the worker is detached. `script` is
    // passed as a shared pointer, so both sides see the same gates.
    BatchProcessThread* create_worker(const QStringList& files) override
    {
        ++workers_created;
        return new ScriptedWorker(files, out_dir, config_manager, this, script);
    }
};

// Runs `act` on the next modal dialog once it is showing, then closes it.
void on_next_modal(std::function<void(QWidget*)> act)
{
    // A modal dialog blocks its caller in a nested event loop, so this has to be called before the
    // click that opens the dialog. The timer then fires inside that nested loop. It has no parent
    // and deletes itself after it has found a dialog.
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Null until a dialog is really showing. Such a tick does nothing and the next one, 10 ms
        // later, looks again.
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        // Stopped before `act` runs, so no further tick can call `act` a second time if it lets
        // events through. Deletion is deferred because this code runs inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

// The caller owns the result. Drag and drop events only point to their mime data, so it has to
// live longer than the events built on it.
QMimeData* urls_mime(const QStringList& paths)
{
    auto* mime = new QMimeData();
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

// Column 2 holds a widget rather than an item. The result is null when the cell has no button, and
// a button belongs to a row only until rows above it are removed, so tests fetch it anew for each
// click.
QPushButton* delete_button(QTableWidget* t, int row) { return qobject_cast<QPushButton*>(t->cellWidget(row, 2)); }

// Reads the full path kept under UserRole. The visible text is only the file name, which cannot
// tell a/x.pdf from b/x.pdf.
QStringList row_paths(QTableWidget* t)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, 0)->data(Qt::UserRole).toString();
    return out;
}

// Members are destroyed in reverse order, so the tab, which holds a reference to the config, would
// go before it even without TearDown. The temporary folder comes first and therefore outlives
// everything that uses it.
class BatchTabTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The settings live in the test's temporary folder and credentials in a memory store, so a
    // test starts from defaults and leaves the user's own settings alone.
    std::unique_ptr<xp::ConfigManager> config =
        std::make_unique<xp::ConfigManager>(dir.path(), std::make_shared<xp::MemoryCredentialStore>());
    ScriptedDialogs dialogs;
    std::unique_ptr<TestBatchTab> tab;

    void SetUp() override
    {
        // The log goes into the temporary folder so that a test can read back what a run wrote.
        xp::log::open(QDir(dir.path()).filePath(QStringLiteral("app.log")));
        tab = std::make_unique<TestBatchTab>(*config, nullptr);
    }

    void TearDown() override
    {
        // Never destroy a running worker.
        if (tab && tab->worker) {
            // A test that ended early may have left a stage waiting at the gate, and wait() would
            // then never return. The permits are far more than the stages one test can block.
            tab->script->gate.release(100);
            tab->worker->wait();
        }
        tab.reset();
        xp::log::close();
    }

    QString path(const char* name) const { return QDir(dir.path()).filePath(QString::fromUtf8(name)); }

    // The PDFs are never created: scripted stages do not open them, and the tab does not ask for
    // them before a run. The output folder has to exist, because a missing one is refused. A
    // failed ASSERT in here leaves only this helper, not the calling test.
    void ready_to_run(int files)
    {
        // The number is added as a single character, so this works for up to ten files: in/f0.pdf
        // to in/f9.pdf.
        for (int i = 0; i < files; ++i) tab->append_file_to_table(path(QByteArray("in/f") + char('0' + i) + ".pdf"));
        tab->out_dir = path("out");
        ASSERT_TRUE(QDir().mkpath(tab->out_dir));
        config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    }

    QString status(int row) const { return tab->table->item(row, 1)->text(); }
    QColor colour(int row) const { return tab->table->item(row, 1)->foreground().color(); }
    // Asks for the stored role instead of the colour. An item without a foreground reports a
    // default brush whose colour is black, so colour() alone cannot tell "never set" from "set to
    // black".
    bool default_colour(int row) const { return !tab->table->item(row, 1)->data(Qt::ForegroundRole).isValid(); }

    // Needs a worker that has been started and is still attached to the tab. Afterwards the end
    // message has been handled, so the recorded dialogs and the row statuses can be checked at
    // once.
    void wait_for_end()
    {
        ASSERT_TRUE(tab->worker);
        // The worker sends its finished or error signal at the end of run(), so
        // its thread having ended is the whole wait. (A signal spy made here
        // would connect while the worker may already be emitting.)
        ASSERT_TRUE(xp::test::wait_for([&] { return !tab->worker->isRunning(); }, 10000));
        tab->worker->wait();
        // Signals sent from the worker's thread arrive as events on this one. Those sent just
        // before the thread ended may still be queued, and without this call the last status and
        // the closing box could be absent.
        QCoreApplication::processEvents();   // deliver the queued signals
    }

    // The state before a run, after a run and after a refused run is the same, so one check serves
    // all three.
    void expect_idle() const
    {
        EXPECT_TRUE(tab->btn_add_files->isEnabled());
        EXPECT_TRUE(tab->btn_out_dir->isEnabled());
        EXPECT_TRUE(tab->btn_settings->isEnabled());
        EXPECT_TRUE(tab->btn_run->isEnabled());
        EXPECT_EQ(tab->btn_run->text(), QStringLiteral("실행"));
        EXPECT_EQ(tab->btn_run->styleSheet(), QStringLiteral("font-weight: bold; color: blue;"));
    }
};

TEST_F(BatchTabTest, FaceOfTheTab)
{
    EXPECT_EQ(tab->btn_add_files->text(), QStringLiteral("파일 추가"));
    EXPECT_EQ(tab->btn_out_dir->text(), QStringLiteral("출력 폴더"));
    EXPECT_EQ(tab->btn_settings->text(), QStringLiteral("배치 설정"));
    EXPECT_TRUE(tab->line_out_dir->isReadOnly());
    EXPECT_EQ(tab->line_out_dir->placeholderText(), QStringLiteral("출력 폴더를 선택하세요..."));
    expect_idle();
    ASSERT_EQ(tab->table->columnCount(), 3);
    EXPECT_EQ(tab->table->rowCount(), 0);
    EXPECT_EQ(tab->table->horizontalHeaderItem(0)->text(), QStringLiteral("PDF 파일명"));
    EXPECT_EQ(tab->table->horizontalHeaderItem(1)->text(), QStringLiteral("상태"));
    EXPECT_EQ(tab->table->horizontalHeaderItem(2)->text(), QStringLiteral("관리"));
    EXPECT_EQ(tab->table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(tab->table->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
    EXPECT_EQ(tab->table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(tab->acceptDrops());
}

TEST_F(BatchTabTest, RowsAreAddedOncePerPath)
{
    const QString a = path("a/x.pdf"), b = path("b/x.pdf");
    // A single scripted answer that names the first path twice. The list {a, a, b} gives the rows
    // a and b, and the append that follows repeats b and must add nothing.
    dialogs.file_lists.push_back({a, a, b});
    tab->add_files();
    tab->append_file_to_table(b);

    const AskedDialog* asked = dialogs.last(QStringLiteral("open_files"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->title, QStringLiteral("PDF 파일 추가"));
    EXPECT_EQ(asked->text, QStringLiteral("PDF Files (*.pdf)"));

    // Same name from two folders: two rows.
    EXPECT_EQ(row_paths(tab->table), (QStringList{a, b}));
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(tab->table->item(r, 0)->text(), QStringLiteral("x.pdf"));
        EXPECT_FALSE(tab->table->item(r, 0)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(status(r), QStringLiteral("대기"));
        EXPECT_EQ(tab->table->item(r, 1)->textAlignment(), int(Qt::AlignCenter));
        EXPECT_FALSE(tab->table->item(r, 1)->flags() & Qt::ItemIsEditable);
        ASSERT_NE(delete_button(tab->table, r), nullptr);
        EXPECT_EQ(delete_button(tab->table, r)->text(), QStringLiteral("삭제"));
        EXPECT_TRUE(delete_button(tab->table, r)->isEnabled());
    }

    // The one scripted answer has been used up, so the dialog now answers as if the user had
    // cancelled, and the rows stay as they are.
    tab->add_files();   // cancelled
    EXPECT_EQ(tab->table->rowCount(), 2);
}

// A button has to find its row at the time of the click. After a is removed, d sits in row 2
// although it was added as row 3; a button that remembered its first number would then point past
// the end of the table.
TEST_F(BatchTabTest, DeleteButtonsRemoveTheirOwnRows)
{
    const QString a = path("a.pdf"), b = path("b.pdf"), c = path("c.pdf"), d = path("d.pdf");
    for (const QString& p : {a, b, c, d}) tab->append_file_to_table(p);

    QTest::mouseClick(delete_button(tab->table, 0), Qt::LeftButton);
    EXPECT_EQ(row_paths(tab->table), (QStringList{b, c, d}));
    QTest::mouseClick(delete_button(tab->table, 2), Qt::LeftButton);
    EXPECT_EQ(row_paths(tab->table), (QStringList{b, c}));
    QTest::mouseClick(delete_button(tab->table, 1), Qt::LeftButton);
    EXPECT_EQ(row_paths(tab->table), (QStringList{b}));
    QTest::mouseClick(delete_button(tab->table, 0), Qt::LeftButton);
    EXPECT_EQ(tab->table->rowCount(), 0);
}

TEST_F(BatchTabTest, DropsOnTheTabAddOnlyPdfs)
{
    // The extension is in capitals to show that the PDF filter does not depend on letter case.
    const QString pdf = path("REPORT.PDF"), txt = path("notes.txt"), other = path("b.pdf");
    // Mixes a text file and a repeated PDF into one drop. Of the four paths only REPORT.PDF and
    // b.pdf become rows, in the order in which they were dropped.
    std::unique_ptr<QMimeData> mime(urls_mime({txt, pdf, other, pdf}));

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    tab->drag_enter(&enter);
    EXPECT_TRUE(enter.isAccepted());

    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    tab->drop(&drop);
    EXPECT_EQ(row_paths(tab->table), (QStringList{pdf, other}));

    QMimeData text_only;
    text_only.setText(QStringLiteral("no urls"));
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so an accepted state afterwards could only have come from the handler.
    refused.ignore();
    tab->drag_enter(&refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(BatchTabTest, OutputFolderFromTheDialog)
{
    // Only one answer is queued, so the second call of select_out_dir() is a cancelled one. It
    // must keep the earlier folder and not replace it with an empty path.
    dialogs.files.push_back(path("out"));
    tab->select_out_dir();
    EXPECT_EQ(dialogs.last(QStringLiteral("existing_directory"))->title, QStringLiteral("출력 폴더 선택"));
    EXPECT_EQ(tab->out_dir, path("out"));
    // `out_dir` keeps the path as the dialog gave it; only the text shown is converted to the
    // platform's separators.
    EXPECT_EQ(tab->line_out_dir->text(), QDir::toNativeSeparators(path("out")));

    tab->select_out_dir();   // cancelled
    EXPECT_EQ(tab->out_dir, path("out"));
    EXPECT_EQ(tab->line_out_dir->text(), QDir::toNativeSeparators(path("out")));
}

// `rows`, `out_dir` and `prompt` say what is present before the click. The remaining fields
// describe the box that must appear, and whether the settings dialog opens after it.
struct MissingCase {
    const char* name;
    bool rows;
    bool out_dir;
    bool prompt;
    const char* kind;
    const char* title;
    const char* text;
    bool opens_settings;
};

class BatchTabMissing : public BatchTabTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(BatchTabMissing, NoRunStarts)
{
    const MissingCase& c = GetParam();
    if (c.rows) tab->append_file_to_table(path("a.pdf"));
    if (c.out_dir) {
        tab->out_dir = path("out");
        ASSERT_TRUE(QDir().mkpath(tab->out_dir));
    }
    config->set_value("batch_prompt_key", c.prompt ? "기본 프롬프트" : "");

    QString opened;
    // Armed only where a dialog is expected. The callback writes to the local `opened` by
    // reference, and a timer that found no dialog would stay alive after this test and act on a
    // later one.
    if (c.opens_settings) {
        on_next_modal([&opened](QWidget* w) {
            opened = w->windowTitle();
            // Ends the dialog's nested event loop. Until then the mouse click below does not
            // return.
            static_cast<QDialog*>(w)->reject();
        });
    }
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);

    const AskedDialog* asked = dialogs.last(QString::fromUtf8(c.kind));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->title, QString::fromUtf8(c.title));
    EXPECT_EQ(asked->text, QString::fromUtf8(c.text));
    EXPECT_EQ(opened, c.opens_settings ? QStringLiteral("일괄 배치 설정") : QString());
    EXPECT_EQ(tab->workers_created, 0);
    EXPECT_FALSE(tab->worker);
    expect_idle();
}

// Each case lacks exactly one of the three things a run needs, so the box that appears can be put
// down to that one. The last argument names the tests after the cases, which is why the names use
// only letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchTabMissing,
    ::testing::Values(
        MissingCase{"no_rows", false, true, true, "warning", "경고", "처리할 PDF 파일을 추가해주세요.", false},
        MissingCase{"no_out_dir", true, false, true, "warning", "경고", "출력 폴더를 지정해주세요.", false},
        MissingCase{"no_prompt", true, true, false, "information", "안내",
                    "[배치 설정]에서 LLM 프롬프트를 먼저 선택해주세요.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTabTest, NoPromptRunDoesNotStartEvenWhenOneIsChosen)
{
    ready_to_run(1);
    config->set_value("batch_prompt_key", "");
    // Accepting the dialog fills in the prompt while the click is still being handled. Even so
    // that click must not go on to start a run; the user has to press the button again.
    on_next_modal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });   // stores the first prompt
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    EXPECT_EQ(config->text("batch_prompt_key"), xp::kDefaultPromptName);
    EXPECT_EQ(tab->workers_created, 0);
}

TEST_F(BatchTabTest, RunLocksStopsAndUnlocks)
{
    ready_to_run(3);
    // Holds row 0 in its second stage, which gives the test a fixed moment at which to look at the
    // locked controls, drop a file and press stop.
    tab->script->block_at = {0, 2};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);

    // Running: the run button became the stop button, everything else locked.
    EXPECT_EQ(tab->btn_run->text(), QStringLiteral("중지"));
    EXPECT_EQ(tab->btn_run->styleSheet(), QStringLiteral("font-weight: bold; color: red;"));
    EXPECT_TRUE(tab->btn_run->isEnabled());
    EXPECT_FALSE(tab->btn_add_files->isEnabled());
    EXPECT_FALSE(tab->btn_out_dir->isEnabled());
    EXPECT_FALSE(tab->btn_settings->isEnabled());
    for (int r = 0; r < 3; ++r) EXPECT_FALSE(delete_button(tab->table, r)->isEnabled());
    // The status comes from the worker's thread, so it has to be awaited; right after the click
    // the row may still show that it is waiting.
    ASSERT_TRUE(xp::test::wait_for([&] { return status(0) == xp::kBatchStage2; }, 5000));
    EXPECT_EQ(colour(0), QColor(Qt::black));

    // A file dropped during the run is listed but not part of it.
    const QString late = path("late.pdf");
    std::unique_ptr<QMimeData> mime(urls_mime({late}));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    tab->drop(&drop);
    ASSERT_EQ(tab->table->rowCount(), 4);
    // The new row is not used by the running worker, so it may be removed at once, unlike the
    // three rows above it.
    EXPECT_TRUE(delete_button(tab->table, 3)->isEnabled());
    // The worker took its list of files when it was created, and the table can grow without
    // changing it.
    EXPECT_EQ(tab->worker->file_list.size(), 3);

    // Stop: the button waits, disabled, for the worker to end.
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    // The stop request is set at once, while the blocked stage knows nothing of it. The closing
    // box must not appear until the worker has really ended, hence the count of 0 a few lines on.
    EXPECT_TRUE(tab->worker->is_stop_requested());
    EXPECT_EQ(tab->btn_run->text(), QStringLiteral("실행 취소 중..."));
    EXPECT_FALSE(tab->btn_run->isEnabled());
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);

    // The blocked stage now returns success, because the script does not tell it to heed the stop.
    // The worker has to see the request by itself between stages 2 and 3.
    tab->script->gate.release();
    wait_for_end();
    expect_idle();
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(delete_button(tab->table, r)->isEnabled());
    // The interrupted row says so, in grey; rows not begun still wait.
    EXPECT_EQ(status(0), xp::kBatchStopped);
    EXPECT_EQ(colour(0), QColor(Qt::gray));
    EXPECT_EQ(status(1), QStringLiteral("대기"));
    EXPECT_EQ(status(2), QStringLiteral("대기"));
    EXPECT_EQ(status(3), QStringLiteral("대기"));
    const AskedDialog* done = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->title, QStringLiteral("중지"));
    EXPECT_EQ(done->text, QStringLiteral("일괄 처리를 중지했습니다."));
    // The two calls are stages 1 and 2 of the first file. A third would mean that work was begun
    // after the stop.
    EXPECT_EQ(tab->script->calls.load(), 2);
}

TEST_F(BatchTabTest, StatusColoursAndASecondRunResetsThem)
{
    ready_to_run(3);
    // Row 1 fails in its first stage and row 2 must still finish: a failed file does not end the
    // batch.
    tab->script->fail = {{1, 1}};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    wait_for_end();

    EXPECT_EQ(status(0), xp::kBatchDone);
    EXPECT_EQ(status(1), xp::kBatchStage1Failed);
    EXPECT_EQ(status(2), xp::kBatchDone);
    EXPECT_EQ(colour(0), QColor(Qt::blue));
    EXPECT_EQ(colour(1), QColor(Qt::red));
    EXPECT_EQ(colour(2), QColor(Qt::blue));
    const AskedDialog* summary = dialogs.last(QStringLiteral("warning"));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->title, QStringLiteral("완료"));
    EXPECT_EQ(summary->text, QStringLiteral("일괄 처리 완료: 3개 중 1개 실패"));
    // One failure turns the closing box into a warning, and the user gets that box instead of the
    // usual one, not as well as it.
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
    expect_idle();

    // Second run, held in its first stage: every row waits again, plain.
    tab->script->fail.clear();
    tab->script->block_at = {0, 1};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    EXPECT_EQ(tab->workers_created, 2);
    // Checked before events are processed again, so no status from the new worker has reached the
    // table. What is seen here is the tab's own reset, done within the click.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(status(r), QStringLiteral("대기"));
        // The red and blue of the first run have to be removed, not painted over with black, so
        // the stored role is tested.
        EXPECT_TRUE(default_colour(r)) << r;
        EXPECT_EQ(tab->table->item(r, 1)->textAlignment(), int(Qt::AlignCenter));
        EXPECT_FALSE(tab->table->item(r, 1)->flags() & Qt::ItemIsEditable);
    }
    tab->script->gate.release();
    wait_for_end();
    for (int r = 0; r < 3; ++r) EXPECT_EQ(status(r), xp::kBatchDone);
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text, QStringLiteral("모든 일괄 처리가 완료되었습니다."));
}

TEST_F(BatchTabTest, FileWithFailedRequestsIsDoneInOrangeAndCountsAsFailed)
{
    ready_to_run(2);
    // Row 1 is judged, but with failed requests. Its status is built as "완료 (" plus the stage's
    // note plus ")", its tooltip is the detail, and the summary counts it: 1 failed out of 2.
    tab->script->partial = {1};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    wait_for_end();
    EXPECT_EQ(status(0), xp::kBatchDone);
    EXPECT_EQ(status(1), QStringLiteral("완료 (LLM 요청 2/5개 실패)"));
    EXPECT_EQ(colour(1), QColor(0xff, 0x8c, 0x00));
    EXPECT_EQ(tab->table->item(1, 1)->toolTip(), QStringLiteral("요청 5개 중 2개 실패"));
    EXPECT_EQ(dialogs.last(QStringLiteral("warning"))->text, QStringLiteral("일괄 처리 완료: 2개 중 1개 실패"));
}

TEST_F(BatchTabTest, StopDuringTheJudgementStageReadsStopped)
{
    ready_to_run(5);
    tab->script->block_at = {1, 3};
    // The stopped stage returns false, which by itself would look like a failed third stage. The
    // row must read as stopped all the same, because the stop request takes precedence.
    tab->script->blocked_stage_sees_stop = true;
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    // While file 2 is judged, the two files behind it are extracted and
    // merged; the fifth waits (two files ahead at most).
    ASSERT_TRUE(xp::test::wait_for([&] { return status(1) == xp::kBatchStage3 && status(3) == xp::kBatchStage2; }, 5000));
    EXPECT_EQ(status(2), xp::kBatchStage2);
    EXPECT_EQ(status(4), QStringLiteral("대기"));
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    tab->script->gate.release();
    wait_for_end();
    // Every file in flight stops; the one not begun still waits.
    EXPECT_EQ(status(0), xp::kBatchDone);
    // Row 1 was interrupted while being judged, and rows 2 and 3 had been merged and were waiting
    // for their turn. All three had been begun, so all three are marked.
    for (int r = 1; r < 4; ++r) {
        EXPECT_EQ(status(r), xp::kBatchStopped) << r;
        EXPECT_EQ(colour(r), QColor(Qt::gray)) << r;
    }
    EXPECT_EQ(status(4), QStringLiteral("대기"));
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text, QStringLiteral("일괄 처리를 중지했습니다."));
}

TEST_F(BatchTabTest, CollidingNamesAndAnUnusableOutputFolderAreRefusedBeforeAnyWork)
{
    ASSERT_TRUE(QDir().mkpath(path("a")));
    ASSERT_TRUE(QDir().mkpath(path("b")));
    ASSERT_TRUE(QDir().mkpath(path("out")));
    // An ordinary file used as the output folder in the last case. The path exists, so a test for
    // existence alone would let it through.
    xp::test::write_file(path("plain-file"), "x");
    config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    // The second case differs only in letter case and has an unrelated file between the two names:
    // Report.pdf and REPORT.pdf collide, and other.pdf must not be listed in the message.
    struct Case {
        QStringList rows;
        QString out_dir;
        QString text;
    } cases[] = {
        {{path("a/report.pdf"), path("b/report.pdf")}, path("out"),
         QStringLiteral("같은 이름의 PDF가 있어 결과 파일이 서로 덮어써집니다:\n") +
             QDir::toNativeSeparators(path("a/report.pdf")) + QLatin1Char('\n') + QDir::toNativeSeparators(path("b/report.pdf"))},
        {{path("a/Report.pdf"), path("a/other.pdf"), path("b/REPORT.pdf")}, path("out"),
         QStringLiteral("같은 이름의 PDF가 있어 결과 파일이 서로 덮어써집니다:\n") +
             QDir::toNativeSeparators(path("a/Report.pdf")) + QLatin1Char('\n') + QDir::toNativeSeparators(path("b/REPORT.pdf"))},
        {{path("a/x.pdf")}, path("missing"), QStringLiteral("출력 폴더가 없습니다: ") + QDir::toNativeSeparators(path("missing"))},
        {{path("a/x.pdf")}, path("plain-file"), QStringLiteral("출력 폴더가 폴더가 아닙니다: ") + QDir::toNativeSeparators(path("plain-file"))},
    };
    for (const Case& c : cases) {
        while (tab->table->rowCount() > 0) tab->remove_file(0);
        for (const QString& r : c.rows) tab->append_file_to_table(r);
        // Set directly and not through the dialog, so that a folder that does not exist can be
        // given.
        tab->out_dir = c.out_dir;
        QTest::mouseClick(tab->btn_run, Qt::LeftButton);
        // Earlier boxes are not cleared between the cases. Since the four expected texts all
        // differ, a leftover box from the case before cannot satisfy the check.
        const AskedDialog* asked = dialogs.last(QStringLiteral("warning"));
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(asked->title, QStringLiteral("경고"));
        EXPECT_EQ(asked->text, c.text);
        EXPECT_EQ(tab->workers_created, 0);
        expect_idle();
    }
    // The refusals come before any output, so the folder has to be as empty as it was made.
    EXPECT_TRUE(QDir(path("out")).isEmpty());
}

TEST_F(BatchTabTest, OneFileThroughAnotherSpellingOfItsPathAddsNoRow)
{
    ASSERT_TRUE(QDir().mkpath(path("in")));
    xp::test::write_file(path("in/a.pdf"), "%PDF-1.7\n");
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut on Windows, a file of its own; there the
    // same file is also reached in other letter cases and with backslashes.
    const QString other = QDir::toNativeSeparators(path("in/a.pdf")).toUpper();
#else
    // Reaches the file by another name and not only by another way of writing the same path, so
    // cleaning up dots and slashes is not enough to see that they are one.
    const QString other = path("link.pdf");
    ASSERT_TRUE(QFile::link(path("in/a.pdf"), other));
#endif
    // Four spellings of one file. The first is the one kept in the table; the others must be
    // recognised as the same file and add nothing.
    for (const QString& p : {path("in/a.pdf"), dir.path() + QStringLiteral("/./in/a.pdf"),
                             dir.path() + QStringLiteral("/in/../in/a.pdf"), other})
        tab->append_file_to_table(p);
    EXPECT_EQ(row_paths(tab->table), QStringList{path("in/a.pdf")});
}

TEST_F(BatchTabTest, RunButtonRightAfterTheEndStartsANewRun)
{
    // The worker's thread may still be returning from run() when its end is
    // reported; the next click must start a run, not "stop" the old one.
    ready_to_run(1);
    tab->script->hold_exit = true;
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    // The closing box is the sign that the end was reported, and the thread is at that time held
    // by the exit gate. wait_for_end() cannot be used here, since it waits for the thread itself.
    ASSERT_TRUE(xp::test::wait_for([&] { return dialogs.count(QStringLiteral("information")) == 1; }, 10000));
    // A QPointer becomes null when its object is deleted. That is how the test later learns that
    // the first worker has gone, although `tab->worker` points to the second one by then.
    QPointer<BatchProcessThread> first = tab->worker;
    // Makes sure that the situation under test exists: a worker that has reported its end and is
    // still running.
    ASSERT_TRUE(first->isRunning());

    tab->script->hold_exit = false;
    tab->script->block_at = {0, 1};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    EXPECT_EQ(tab->workers_created, 2);
    // The click must not have been taken for a stop of the old worker.
    EXPECT_FALSE(first->is_stop_requested());
    EXPECT_EQ(tab->btn_run->text(), QStringLiteral("중지"));
    EXPECT_TRUE(tab->btn_run->isEnabled());

    // The first worker is not destroyed while its thread runs; it goes once
    // it has ended.
    tab->script->exit_gate.release();
    ASSERT_TRUE(xp::test::wait_for([&] { return first.isNull(); }, 10000));
}

TEST_F(BatchTabTest, FatalErrorUnlocksAndShowsTheMessage)
{
    ready_to_run(2);
    // An exception is different from a stage that returns false: it ends the whole batch, so row 1
    // is never begun and no summary is shown.
    tab->script->throw_at = {0, 2};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    QSignalSpy finished(tab->worker.data(), &BatchProcessThread::finished_signal);
    wait_for_end();

    const AskedDialog* critical = dialogs.last(QStringLiteral("critical"));
    ASSERT_NE(critical, nullptr);
    EXPECT_EQ(critical->title, QStringLiteral("오류"));
    EXPECT_EQ(critical->text, QStringLiteral("일괄 처리 중 치명적인 오류가 발생했습니다:\n스크립트 실패"));
    EXPECT_EQ(dialogs.count(QStringLiteral("information")), 0);
    // A worker reports either an error or a normal end. Both together would show two closing boxes
    // and unlock the tab twice.
    EXPECT_EQ(finished.count(), 0);
    expect_idle();
    // Rows keep what they had.
    EXPECT_EQ(status(0), xp::kBatchStage2);
    EXPECT_EQ(status(1), QStringLiteral("대기"));

    QFile log(path("app.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const qsizetype at = text.indexOf(QStringLiteral(" - ERROR - 일괄 처리 오류: "));
    ASSERT_GE(at, 0) << text.toStdString();
    // The stack trace follows the prefix directly, and names the failure.
    const QString record = text.mid(at);
    EXPECT_FALSE(record.startsWith(QStringLiteral(" - ERROR - 일괄 처리 오류: 스크립트 실패\n")));
    EXPECT_TRUE(record.contains(QStringLiteral("스크립트 실패")));
}

TEST_F(BatchTabTest, CloseTabWithoutAWorkerOrAfterTheRun)
{
    tab->close_tab();   // nothing to stop
    ready_to_run(1);
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    wait_for_end();
    // Taken before closing, so the test can tell that the very same object is still there and
    // still owned by the tab. Only a worker that is still running needs to be detached.
    BatchProcessThread* w = tab->worker.data();
    tab->close_tab();
    EXPECT_EQ(tab->worker.data(), w);   // an ended worker stays with the tab
    EXPECT_EQ(w->parent(), tab.get());
}

TEST_F(BatchTabTest, CloseTabDetachesAWorkerThatDoesNotEndInTime)
{
    ready_to_run(2);
    // The third stage stays at the gate and does not react to the stop, so close_tab() runs out of
    // patience and has to let go of the worker.
    tab->script->block_at = {0, 3};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    ASSERT_TRUE(xp::test::wait_for([&] { return status(0) == xp::kBatchStage3; }, 5000));
    QPointer<BatchProcessThread> w = tab->worker;

    tab->close_tab();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isRunning());
    EXPECT_TRUE(w->is_stop_requested());
    // With no parent, the worker is not destroyed along with the tab. Qt ends the program when a
    // QThread object is destroyed while its thread is running.
    EXPECT_EQ(w->parent(), nullptr);
    EXPECT_FALSE(tab->worker);

    // The tab may go now; the worker ends on its own and deletes itself.
    std::shared_ptr<Script> script = tab->script;
    tab.reset();
    EXPECT_EQ(xp::running_detached_workers(), 1);
    script->gate.release();
    EXPECT_TRUE(xp::wait_for_detached_workers(10000));
    // The end of the thread and the deletion of its object are two steps. The deletion needs this
    // thread's event loop, so it is awaited separately.
    ASSERT_TRUE(xp::test::wait_for([&] { return w.isNull(); }, 5000));
}

TEST(BatchTabRealRun, TimeLeftWhileJudgingAndTokensInTheClosingBox)
{
    xp::test::LlmTestEnv env;
    ScriptedDialogs dialogs;
    env.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    // The token usage reported with each reply. Five files with one request each add up to 5 ×
    // 1200 = 6,000 for input and 5 × 34 = 170 for output, the totals in the closing box.
    env.server.set_usage(1200, 34);
    // Three requests are answered; the fourth waits until the test has read
    // the time left.
    std::mutex mutex;
    std::condition_variable go_cv;
    bool go = false;
    env.server.set_handler([&](const xp::test::FakeLlmServer::Request&) -> std::optional<xp::test::FakeLlmServer::Reply> {
        // The time limit keeps the server from hanging for good if the test never sets `go`.
        // Returning nullopt leaves the reply to the server's own default.
        if (env.server.judgement_count() == 4) {
            std::unique_lock lock(mutex);
            go_cv.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
        }
        return std::nullopt;
    });
    const QString sample = xp::test::write_sample_document(env.path(QStringLiteral("sample.pdf")));
    BatchTab tab(*env.config, nullptr);
    for (int i = 0; i < 5; ++i) {
        const QString pdf = env.path(QStringLiteral("doc%1.pdf").arg(i));
        ASSERT_TRUE(QFile::copy(sample, pdf));
        tab.append_file_to_table(pdf);
    }
    tab.out_dir = env.path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(tab.out_dir));
    EXPECT_TRUE(tab.lbl_progress->text().isEmpty());
    tab.toggle_execution();
    // The result is only stored here and asserted after `go` is set. An ASSERT at this point could
    // leave the test while the fourth request was still held back.
    const bool shown = xp::test::wait_for([&] { return !tab.lbl_progress->text().isEmpty(); }, 20000);
    const QString left = tab.lbl_progress->text();
    {
        // `go` is changed under the same mutex as the handler's wait, so the wake-up cannot fall
        // between its check and its sleep.
        std::lock_guard lock(mutex);
        go = true;
    }
    go_cv.notify_all();
    ASSERT_TRUE(shown);
    EXPECT_EQ(left, QStringLiteral("남은 시간 약 1분 미만"));
    ASSERT_TRUE(xp::test::wait_for([&] { return dialogs.count(QStringLiteral("information")) == 1; }, 20000));
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text,
              QStringLiteral("모든 일괄 처리가 완료되었습니다.\n토큰: 입력 6,000 · 출력 170"));
    EXPECT_TRUE(tab.lbl_progress->text().isEmpty());
    EXPECT_EQ(env.log_count(QStringLiteral(" - INFO - 일괄 처리 끝 (파일 5개): 토큰: 입력 6,000 · 출력 170")), 1);
    // The box appears when the end is reported, which can be just before the thread returns. The
    // tab is a local object and would otherwise destroy a running worker.
    if (tab.worker) tab.worker->wait();
}

TEST(BatchTabRealRun, SkipBoxSkipsFinishedFilesAndIsSavedOnlyOnceChanged)
{
    xp::test::LlmTestEnv env;
    ScriptedDialogs dialogs;
    env.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    const QString sample = xp::test::write_sample_document(env.path(QStringLiteral("sample.pdf")));
    BatchTab tab(*env.config, nullptr);
    for (int i = 0; i < 2; ++i) {
        const QString pdf = env.path(QStringLiteral("doc%1.pdf").arg(i));
        ASSERT_TRUE(QFile::copy(sample, pdf));
        tab.append_file_to_table(pdf);
    }
    tab.out_dir = env.path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(tab.out_dir));
    EXPECT_EQ(tab.chk_skip_done->text(), QStringLiteral("완료된 파일 건너뛰기"));
    EXPECT_TRUE(tab.chk_skip_done->isChecked());

    // Takes the number of boxes shown so far and waits for one more, which marks the end of this
    // run. The worker is then joined, so the next run starts with no thread left over.
    auto run_once = [&](int dialogs_before) {
        tab.toggle_execution();
        EXPECT_FALSE(tab.chk_skip_done->isEnabled());   // locked with the other controls
        EXPECT_TRUE(xp::test::wait_for([&] { return int(dialogs.asked.size()) > dialogs_before; }, 20000));
        if (tab.worker) tab.worker->wait();
        EXPECT_TRUE(tab.chk_skip_done->isEnabled());
    };
    run_once(0);
    EXPECT_EQ(env.server.judgement_count(), 2u);
    EXPECT_EQ(tab.table->item(0, 1)->text(), QStringLiteral("완료"));

    // Empties the server's records, so the count that follows belongs to the second run alone.
    env.server.clear_records();
    // Both files have results from the first run and the box is still ticked. No request may be
    // sent, and the summary reads 2 skipped and 0 done.
    run_once(1);
    EXPECT_EQ(env.server.judgement_count(), 0u);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(tab.table->item(r, 1)->text(), QStringLiteral("건너뜀 (이미 완료)"));
        EXPECT_EQ(tab.table->item(r, 1)->foreground().color(), QColor(Qt::blue));
    }
    EXPECT_EQ(dialogs.last(QStringLiteral("information"))->text, QStringLiteral("일괄 처리 완료: 2개 중 2개 건너뜀, 0개 완료"));
    // Untouched, the box writes nothing to the settings file.
    const auto settings_file = [&] {
        // A settings file that has not been written yet counts as empty, so the check works
        // whether or not something else has caused a save.
        const QString p = env.config->settings_path();
        return QFile::exists(p) ? xp::test::read_file(p) : QByteArray();
    };
    EXPECT_FALSE(settings_file().contains("batch_skip_done"));

    // A real change is saved at once, without waiting for a run. The next run then judges both
    // files again although their results are there.
    tab.chk_skip_done->setChecked(false);
    EXPECT_TRUE(settings_file().contains("\"batch_skip_done\": false"));
    env.server.clear_records();
    run_once(2);
    EXPECT_EQ(env.server.judgement_count(), 2u);
    EXPECT_EQ(tab.table->item(1, 1)->text(), QStringLiteral("완료"));
}

TEST(BatchTabWindow, ClosingTheWindowDuringARunEndsWithoutWaitingForIt)
{
    // Real stages; the judgement request hangs far longer than closing waits.
    xp::test::LlmTestEnv env;
    ScriptedDialogs dialogs;
    env.server.set_latency_ms(3000);
    env.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    const QString pdf = xp::test::write_sample_document(env.path(QStringLiteral("doc.pdf")));

    auto window = std::make_unique<MainWindow>(*env.config);
    BatchTab* tab = window->batch_tab;
    tab->append_file_to_table(pdf);
    tab->out_dir = env.dir.path();
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    // Waits until the request is really on its way, so that closing meets a worker stuck in a
    // transfer and not one in an earlier stage.
    ASSERT_TRUE(xp::test::wait_for([&] { return env.server.request_count() == 1u; }, 20000));
    QPointer<BatchProcessThread> worker = tab->worker;
    ASSERT_TRUE(worker);

    QSignalSpy closed(window.get(), &MainWindow::tab_closed);
    // Asked first: 아니요 keeps the run going, nothing is stopped.
    dialogs.questions.push_back(false);
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.count(QStringLiteral("question")), 1);
    EXPECT_EQ(dialogs.last(QStringLiteral("question"))->text, QStringLiteral("작업이 진행 중입니다. 중지하고 닫을까요?"));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(worker->is_stop_requested());
    EXPECT_EQ(tab->btn_run->text(), QStringLiteral("중지"));

    dialogs.questions.push_back(true);
    EXPECT_TRUE(window->close());
    // The count was still 0 after the declined close, so all three signals come from the accepted
    // one.
    EXPECT_EQ(closed.count(), 3);
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->isRunning());   // closing did not wait for the request
    // Detached from the tab, so destroying the window on the next line leaves the running worker
    // alone.
    EXPECT_EQ(worker->parent(), nullptr);
    window.reset();

    // What the entry point does once the event loop has ended: transfers in
    // flight abort, and the detached worker ends before the store goes away.
    xp::LlmClient::shutdown();
    EXPECT_TRUE(xp::wait_for_detached_workers(5000));
    // The shutdown state belongs to the process and not to this test; left set, it would affect
    // the LLM requests of tests that run later.
    xp::LlmClient::reset_shutdown();
    EXPECT_EQ(dialogs.count(QStringLiteral("critical")), 0);
}

// A tab's closing message that is already on its way when the window closes
// (a stopped batch's "일괄 처리를 중지했습니다", an export's or an LLM run's
// failure) is not shown: the window it belongs to is gone.
TEST(BatchTabWindow, NoBoxOfATabOnceTheWindowIsClosing)
{
    QTemporaryDir dir;
    xp::ConfigManager config(dir.path(), std::make_shared<xp::MemoryCredentialStore>());
    ScriptedDialogs dialogs;
    // Four ways for a closing message to be on its way. Each entry only queues the call, so it is
    // delivered after the window has begun to close. The last goes through a lambda with the
    // export run as context, and its reference to the window holds because the window lives until
    // the events have been processed.
    const std::function<void(MainWindow&)> ends[] = {
        [](MainWindow& w) { QMetaObject::invokeMethod(w.batch_tab, &BatchTab::on_batch_finished, Qt::QueuedConnection); },
        [](MainWindow& w) {
            QMetaObject::invokeMethod(w.batch_tab, "on_batch_error", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("x")));
        },
        [](MainWindow& w) {
            QMetaObject::invokeMethod(w.xhtml_tab->llm_run, "on_error", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("x")));
        },
        [](MainWindow& w) {
            QMetaObject::invokeMethod(w.pdf_tab->export_run, [&w] { w.pdf_tab->export_run->on_export_error(QStringLiteral("x")); },
                                      Qt::QueuedConnection);
        },
    };
    for (const auto& end : ends) {
        auto window = std::make_unique<MainWindow>(config);
        window->show();
        end(*window);
        EXPECT_TRUE(window->close());
        // Delivers the queued message while the window object still exists. Destroying the window
        // first would discard the call and prove nothing.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialogs.asked.isEmpty()) << dialogs.asked.value(0).text.toStdString();
        window.reset();
        dialogs.asked.clear();
    }
    // A new window asks and tells again.
    MainWindow again(config);
    again.batch_tab->on_batch_finished();
    EXPECT_EQ(dialogs.asked.size(), 1);
}

} // namespace

// "hybrid" and "local": the closing box adds up what each source answered;
// "local" needs no batch prompt, and a run that reached no server names the
// mode that needs none.
TEST_F(BatchTabTest, ClosingBoxCountsTheSourcesAndLocalModeNeedsNoPrompt)
{
    ready_to_run(2);
    config->set_value("batch_prompt_key", "");
    config->set_value("judge_mode", "local");
    // The two files are added up per source: documents 3 + 1 = 4, dictionary 1 + 0 = 1, rules 2 +
    // 0 = 2, together 7. The four questions without a judgement come from the first file alone.
    tab->script->counts[0] = xp::JudgeCounts{3, 1, 2, 0, 4, false, true};
    tab->script->counts[1] = xp::JudgeCounts{1, 0, 0, 0, 0, false, true};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    ASSERT_EQ(tab->workers_created, 1) << "no prompt asked for";
    wait_for_end();
    // Questions left without a judgement do not make the file a failed one: the row is blue and
    // the box is the plain one.
    EXPECT_EQ(colour(0), QColor(Qt::blue));
    const AskedDialog* summary = dialogs.last(QStringLiteral("information"));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text, QStringLiteral("모든 일괄 처리가 완료되었습니다.\n"
                                            "문서·사전 판정 7개 (문서 4 · 사전 1 · 규칙 2) · 판정이 없는 질문 4개"));

    // "llm" again: the prompt is asked for as before.
    config->set_value("judge_mode", "llm");
    // The dialog is rejected, so the prompt stays empty and the number of workers stays at 1.
    on_next_modal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    EXPECT_EQ(tab->workers_created, 1);

    config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    // With the counts gone, the next closing box has no line about sources, and the whole text can
    // be compared.
    tab->script->counts.clear();
    // Row 1 is in both sets: `partial` makes it count as failed, and `unreachable` brings the hint
    // after the blank line of the summary.
    tab->script->unreachable = {1};
    tab->script->partial = {1};
    QTest::mouseClick(tab->btn_run, Qt::LeftButton);
    wait_for_end();
    EXPECT_EQ(dialogs.last(QStringLiteral("warning"))->text,
              QStringLiteral("일괄 처리 완료: 2개 중 1개 실패\n\n") + xp::server_unreachable_hint());
}
