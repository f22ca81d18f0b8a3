// The batch pipeline: output names, the order of stages and statuses, where a
// stop is seen, failed stages, and whole runs with the real stages on small
// generated PDFs against the fake LLM server.

#include "LlmTestEnv.h"
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "core/TextFile.h"
#include "batch/BatchManifest.h"
#include "batch/BatchPipeline.h"
#include "spacing/FinalDocument.h"
#include "spacing/LlmClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include "pdf/OcrEngine.h"
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using xp::BatchPipeline;
using xp::BatchStages;

namespace {

using StatusLog = std::vector<std::pair<int, QString>>;

// ---------------------------------------------------------------- names

struct NameCase {
    const char* pdf;
    // The expected name without folder and extension, which is also the stem of the three outputs.
    const char* base;
};

class BatchOutputNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BatchOutputNames, BaseNameAndThreeOutputs)
{
    const NameCase& c = GetParam();
    const QString base = QString::fromUtf8(c.base);
    EXPECT_EQ(xp::batch_base_name(QString::fromUtf8(c.pdf)), base);

    const xp::BatchOutputs out = xp::batch_outputs(QStringLiteral("/out/dir"), QString::fromUtf8(c.pdf));
    EXPECT_EQ(out.raw, QStringLiteral("/out/dir/") + base + QStringLiteral("_raw.xhtml"));
    EXPECT_EQ(out.merged, QStringLiteral("/out/dir/") + base + QStringLiteral("_raw_merged.xhtml"));
    EXPECT_EQ(out.final_, QStringLiteral("/out/dir/") + base + QStringLiteral("_raw_merged_llm.xhtml"));
    EXPECT_EQ(out.final_document, QStringLiteral("/out/dir/") + base + QStringLiteral("_final.xhtml"));
}

// The name is cut at its last dot, whatever the extension is: annual.report.pdf keeps
// annual.report, and "trailing." loses only its dot. Names such as .pdf and ..pdf stay whole,
// since a cut would leave nothing or just a dot.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchOutputNames,
    ::testing::Values(NameCase{"/in/report.pdf", "report"},
                      NameCase{"/in/annual.report.pdf", "annual.report"},
                      NameCase{"/in/REPORT.PDF", "REPORT"},
                      NameCase{"/in/.hidden.pdf", ".hidden"},
                      NameCase{"/in/.pdf", ".pdf"},
                      NameCase{"/in/..pdf", "..pdf"},
                      NameCase{"/in/noext", "noext"},
                      NameCase{"/in/trailing.", "trailing"},
                      NameCase{"/in.d/plain", "plain"},          // a dot in the folder is not the extension
                      NameCase{"/in/보고서 최종.pdf", "보고서 최종"},
                      NameCase{"relative.pdf", "relative"}));

// Short names for the row texts, because the tables below spell out whole status sequences. S1 to
// S3 are set when a stage begins, OK when the final file is written.
const QString S1 = xp::kBatchStage1, S2 = xp::kBatchStage2, S3 = xp::kBatchStage3, OK = xp::kBatchDone;
// A failed row ends with the text of the stage that failed; F1, for one, reads "오류 (PDF 변환 실패)".
const QString F1 = xp::kBatchStage1Failed, F2 = xp::kBatchStage2Failed, F3 = xp::kBatchStage3Failed;
const QString STOP = xp::kBatchStopped, WAIT = xp::kBatchWaiting;

// ---------------------------------------------------------------- checks before a run

TEST(BatchInputs, NamesWhoseOutputsWouldCollideAreFoundIgnoringCase)
{
    struct Case {
        QStringList paths;
        QStringList colliding;
    } cases[] = {
        {{"/a/report.pdf", "/b/report.pdf"}, {"/a/report.pdf", "/b/report.pdf"}},
        {{"/a/Report.pdf", "/c/other.pdf", "/b/REPORT.PDF"}, {"/a/Report.pdf", "/b/REPORT.PDF"}},
        {{"/a/report.pdf", "/a/report.v2.pdf", "/a/report"}, {"/a/report.pdf", "/a/report"}},
        {{"/a/x.pdf", "/b/y.pdf", "/c/x.PDF", "/d/y.pdf"}, {"/a/x.pdf", "/c/x.PDF", "/b/y.pdf", "/d/y.pdf"}},
        {{"/a/보고서.pdf", "/a/보고서 2.pdf"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(xp::colliding_batch_inputs(c.paths), c.colliding) << c.paths.join(' ').toStdString();
    EXPECT_EQ(xp::collision_message({"/a/report.pdf", "/b/report.pdf"}),
              QStringLiteral("같은 이름의 PDF가 있어 결과 파일이 서로 덮어써집니다:\n") +
                  QDir::toNativeSeparators(QStringLiteral("/a/report.pdf\n/b/report.pdf")));
}

TEST(BatchInputs, OneFileThroughSeveralSpellingsOfItsPathIsOneInput)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.pdf"));
    xp::test::write_file(a, "%PDF-1.7\n");
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut on Windows, a file of its own; there the
    // same file is also reached in other letter cases and with backslashes.
    const QString other = QDir::toNativeSeparators(a).toUpper();
#else
    const QString other = dir.filePath(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(a, other));
#endif
    const QStringList spellings{a, dir.path() + QStringLiteral("/./a.pdf"), dir.path() + QStringLiteral("/sub/../a.pdf"),
                                other};
    for (const QString& p : spellings) EXPECT_EQ(xp::batch_input_key(p), xp::batch_input_key(a)) << p.toStdString();
    EXPECT_EQ(xp::unique_batch_inputs(spellings + QStringList{dir.filePath(QStringLiteral("b.pdf"))}),
              (QStringList{a, dir.filePath(QStringLiteral("b.pdf"))}));
    // A missing file still compares by its clean path.
    EXPECT_EQ(xp::batch_input_key(dir.path() + QStringLiteral("/./none.pdf")),
              xp::batch_input_key(dir.filePath(QStringLiteral("none.pdf"))));
    EXPECT_NE(xp::batch_input_key(dir.filePath(QStringLiteral("none.pdf"))), xp::batch_input_key(a));
}

TEST(BatchInputs, OutputFolderThatCannotTakeTheOutputsIsNamed)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain"));
    xp::test::write_file(file, "x");
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
#ifdef Q_OS_WIN
    const bool writes_anyway = true;   // Windows ignores a folder's read-only attribute
#else
    const bool writes_anyway = ::geteuid() == 0;   // root writes anyway
#endif
    struct Case {
        QString dir;
        QString problem_starts;
    } cases[] = {
        {dir.path(), QString()},
        {dir.filePath(QStringLiteral("missing")), QStringLiteral("출력 폴더가 없습니다: ")},
        {QString(), QStringLiteral("출력 폴더가 없습니다: ")},
        {file, QStringLiteral("출력 폴더가 폴더가 아닙니다: ")},
        {locked, writes_anyway ? QString() : QStringLiteral("출력 폴더에 쓸 수 없습니다: ")},
    };
    for (const Case& c : cases) {
        const QString problem = xp::output_folder_problem(c.dir);
        if (c.problem_starts.isEmpty())
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.startsWith(c.problem_starts) && problem.endsWith(QDir::toNativeSeparators(c.dir))) << problem.toStdString();
    }
    // The probe leaves nothing behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plain")});
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A row that was stopped or is still waiting decides the result before failures are counted, so
// {F1, OK, WAIT} counts as stopped. In a finished run a row with some failed requests counts as
// failed although its file was written: {OK, F1, partial} gives 2 of 3.
TEST(BatchSummary, ClosingMessageFromTheFinalStatuses)
{
    const QString partial = QStringLiteral("완료 (LLM 요청 1/3개 실패)");
    struct Case {
        QStringList statuses;
        xp::BatchEnd end;
        QString text;
    } cases[] = {
        {{OK, OK}, xp::BatchEnd::AllDone, QStringLiteral("모든 일괄 처리가 완료되었습니다.")},
        {{OK, F1, partial}, xp::BatchEnd::SomeFailed, QStringLiteral("일괄 처리 완료: 3개 중 2개 실패")},
        {{F3, F2}, xp::BatchEnd::SomeFailed, QStringLiteral("일괄 처리 완료: 2개 중 2개 실패")},
        {{OK, STOP, WAIT}, xp::BatchEnd::Stopped, QStringLiteral("일괄 처리를 중지했습니다.")},
        {{F1, OK, WAIT}, xp::BatchEnd::Stopped, QStringLiteral("일괄 처리를 중지했습니다.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xp::batch_end(c.statuses), c.end) << c.statuses.join(',').toStdString();
        EXPECT_EQ(xp::batch_summary_text(c.statuses), c.text) << c.statuses.join(',').toStdString();
    }
}

// ---------------------------------------------------------------- order with scripted stages

// Stages that record their calls, fail where told, and can clear the running
// flag while they run (a stop arriving during that stage).
struct ScriptedStages {
    // An atomic cannot be copied, so the pipeline works on this very flag: clearing it here is how
    // a stage stops the run.
    std::atomic<bool> running{true};
    // The stage comes first here, while fail and stop_in put the file index first.
    std::vector<std::pair<int, QString>> calls;   // (stage 1..3, input)
    // Files count from 0 and stages from 1, so {1, 2} makes the merge of the second file fail.
    std::set<std::pair<int, int>> fail;           // (file index, stage)
    std::set<int> partial;                        // files whose stage 3 has failed requests
    // The default matches no call, because a stage is never -1.
    std::pair<int, int> stop_in{-1, -1};          // (file index, stage)
    bool stop_stage_succeeds = false;             // the stopped stage still writes its file
    QStringList files;
    std::mutex mutex;

    // One file after the other, so the order of all calls is fixed.
    BatchStages stages()
    {
        // The lambdas hold this object's address, so it must stay alive and in place until the run
        // is over.
        BatchStages s;
        s.extract_pdf = [this](const QString& in, const QString&) { return step(1, in); };
        s.merge_tags = [this](const QString& in, const QString&) { return step(2, in); };
        s.llm_clean = [this](const QString& in, const QString&) { return step(3, in); };
        s.look_ahead = 0;
        return s;
    }

    // Finds the file a stage input belongs to. Stage 1 gets the PDF path itself; later stages get
    // an output, known by its "<base>_raw" part: "/out/b_raw_merged.xhtml" contains "b_raw" and
    // gives 1. The first match wins, so no base name in the list may be the ending of a later one,
    // as "a" is of "ba".
    int file_of(const QString& in) const
    {
        for (int i = 0; i < files.size(); ++i)
            if (in == files[i] || in.contains(xp::batch_base_name(files[i]) + QStringLiteral("_raw"))) return i;
        return -1;
    }

    // Records the call first, so failed and stopped stages count as calls too. The stop is looked
    // at before the failure, so a stage named in both stop_in and fail acts as the stopped one and
    // returns stop_stage_succeeds.
    xp::StageResult step(int stage, const QString& in)
    {
        std::lock_guard lock(mutex);   // stage 3 runs on threads of its own
        calls.emplace_back(stage, in);
        const int file = file_of(in);
        if (stop_in == std::make_pair(file, stage)) {
            // Cleared before the stage returns, so the pipeline already finds the stop when it
            // handles the result.
            running = false;
            return stop_stage_succeeds;
        }
        // Built from "was the output written": a (file, stage) pair listed in fail gives false.
        xp::StageResult r(!fail.count({file, stage}));
        if (stage == 3 && partial.count(file)) {
            // The pipeline adds this note to the done text in parentheses, which makes the row "완료
            // (LLM 요청 1/3개 실패)".
            r.done_note = QStringLiteral("LLM 요청 1/3개 실패");
        }
        return r;
    }
};

struct OrderCase {
    const char* name;
    std::set<std::pair<int, int>> fail;
    std::set<int> partial;
    std::pair<int, int> stop_in;
    bool stop_stage_succeeds;
    // The whole log as (row, text) pairs; a missing, additional or misplaced status fails the
    // case.
    StatusLog expected;
    // Calls of the three stages together, with failed and stopped ones included.
    int stage_calls;
};


class BatchOrder : public ::testing::TestWithParam<OrderCase> {};

// Runs three files strictly one after the other, so one fixed sequence can be expected. The
// scripted stages open no files, so the paths need not exist.
TEST_P(BatchOrder, StatusesAndStageCalls)
{
    const OrderCase& c = GetParam();
    ScriptedStages s;
    s.files = {QStringLiteral("/in/a.pdf"), QStringLiteral("/in/b.pdf"), QStringLiteral("/in/c.pdf")};
    s.fail = c.fail;
    s.partial = c.partial;
    s.stop_in = c.stop_in;
    s.stop_stage_succeeds = c.stop_stage_succeeds;

    StatusLog log;
    BatchPipeline pipeline(s.files, QStringLiteral("/out"), s.stages(), s.running);
    // The sink needs no lock here, since a look-ahead of 0 keeps the files from overlapping.
    pipeline.run([&](int row, const QString& text) { log.emplace_back(row, text); });

    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(int(s.calls.size()), c.stage_calls);
}

// A failure skips the later stages of its own file only: with file 1 failing in stage 1 the calls
// are 3 + 1 + 3 = 7. With one failure in stage 3, one in 2 and one in 1 they are 3 + 2 + 1 = 6. A
// stop also ends the run for the files behind it, which get no status at all: stopped in stage 2
// of the second file, the calls are 3 + 2 = 5. The pair {-1, -1} means no stop.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchOrder,
    ::testing::Values(
        OrderCase{"all_done", {}, {}, {-1, -1}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, S2}, {1, S3}, {1, OK},
                   {2, S1}, {2, S2}, {2, S3}, {2, OK}},
                  9},
        OrderCase{"second_fails_in_stage_1", {{1, 1}}, {}, {-1, -1}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, F1},
                   {2, S1}, {2, S2}, {2, S3}, {2, OK}},
                  7},
        OrderCase{"failures_in_each_stage", {{0, 3}, {1, 2}, {2, 1}}, {}, {-1, -1}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, F3}, {1, S1}, {1, S2}, {1, F2}, {2, S1}, {2, F1}},
                  6},
        // Written with failed requests: done, and the row says how many failed.
        OrderCase{"second_with_failed_requests", {}, {1}, {-1, -1}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, S2}, {1, S3},
                   {1, QStringLiteral("완료 (LLM 요청 1/3개 실패)")}, {2, S1}, {2, S2}, {2, S3}, {2, OK}},
                  9},
        // The row a stop interrupts reads "중지됨", whatever its stage.
        OrderCase{"stop_in_stage_2_of_second", {}, {}, {1, 2}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, S2}, {1, STOP}},
                  5},
        OrderCase{"stop_after_stage_1_wrote", {}, {}, {1, 1}, true,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, STOP}},
                  4},
        // A stop during the last stage that still wrote the final file: done.
        OrderCase{"stop_in_last_stage_that_wrote", {}, {}, {2, 3}, true,
                  {{0, S1}, {0, S2}, {0, S3}, {0, OK}, {1, S1}, {1, S2}, {1, S3}, {1, OK},
                   {2, S1}, {2, S2}, {2, S3}, {2, OK}},
                  9},
        // A stage that fails because of the stop reports no failure either.
        OrderCase{"stop_in_failing_stage", {{0, 3}}, {}, {0, 3}, false,
                  {{0, S1}, {0, S2}, {0, S3}, {0, STOP}},
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

// With the flag already cleared not even the first row gets a status, so a display that starts out
// with waiting rows stays as it was.
TEST(BatchPipelineStop, ClearedBeforeTheStartRunsNothing)
{
    ScriptedStages s;
    s.files = {QStringLiteral("/in/a.pdf")};
    s.running = false;
    StatusLog log;
    BatchPipeline(s.files, QStringLiteral("/out"), s.stages(), s.running)
        .run([&](int row, const QString& text) { log.emplace_back(row, text); });
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(s.calls.empty());
}

TEST(BatchPipelineStages, EachStageReadsThePreviousOutput)
{
    ScriptedStages s;
    s.files = {QStringLiteral("/in/annual.report.pdf")};
    std::vector<std::pair<QString, QString>> io;
    BatchStages st;
    // Records both paths and reports success without writing anything. The three stages get copies
    // of this lambda, which all append to the same io.
    auto rec = [&io](const QString& in, const QString& out) {
        io.emplace_back(in, out);
        return true;
    };
    st.extract_pdf = st.merge_tags = st.llm_clean = rec;
    BatchPipeline(s.files, QStringLiteral("/out"), st, s.running).run([](int, const QString&) {});
    // Every input is the output of the line above it. The inner dot of annual.report survives in
    // all three names.
    const std::vector<std::pair<QString, QString>> expected{
        {"/in/annual.report.pdf", "/out/annual.report_raw.xhtml"},
        {"/out/annual.report_raw.xhtml", "/out/annual.report_raw_merged.xhtml"},
        {"/out/annual.report_raw_merged.xhtml", "/out/annual.report_raw_merged_llm.xhtml"}};
    EXPECT_EQ(io, expected);
}

// An exception is not turned into a failed row: it leaves run() after the first status, and the
// second file is not begun.
TEST(BatchPipelineStages, AThrowingStageReachesTheCaller)
{
    std::atomic<bool> running{true};
    BatchStages st;
    // The return type has to be written out, because a body that only throws would be deduced as
    // void and not fit a stage.
    st.extract_pdf = [](const QString&, const QString&) -> bool { throw std::runtime_error("boom"); };
    st.merge_tags = st.llm_clean = [](const QString&, const QString&) { return true; };
    StatusLog log;
    BatchPipeline p({QStringLiteral("/in/a.pdf"), QStringLiteral("/in/b.pdf")}, QStringLiteral("/out"), st,
                    running);
    EXPECT_THROW(p.run([&](int row, const QString& text) { log.emplace_back(row, text); }), std::runtime_error);
    EXPECT_EQ(log, (StatusLog{{0, S1}}));
}

// ---------------------------------------------------------------- overlapped files

// Stages on several threads: every call is recorded, stage 3 can wait for a
// condition of the test (never longer than ten seconds, so a pipeline that
// does not overlap fails the test instead of hanging it).
struct OverlapStages {
    // Guards the bookkeeping below. A step holds it for its whole length, except while it waits on
    // changed, which lets the steps of other files in.
    std::mutex mutex;
    // Signalled whenever a stage 3 begins and whenever any stage ends, so waiting conditions are
    // checked again.
    std::condition_variable changed;
    std::atomic<bool> running{true};
    QStringList files;
    std::vector<std::pair<int, int>> begun;   // (file, stage) in the order begun
    // Stages that have returned, whether or not they wrote their output.
    std::set<std::pair<int, int>> ended;
    // Files inside stage 3 at this moment, and the highest such number of the run.
    int in_stage3 = 0, max_in_stage3 = 0;
    int max_ahead = 0;   // files begun and not yet handed to stage 3, by their statuses
    // Called with the lock held. It has to wait through wait_until, which releases the lock;
    // blocking in another way would hold up every other step.
    std::function<bool(int file, std::unique_lock<std::mutex>&)> stage3;   // returns written

    // The PDF path stands for stage 1 and the "<base>_raw" part for the later stages, so
    // "/out/f2_raw.xhtml" gives 2.
    int file_of(const QString& in) const
    {
        for (int i = 0; i < files.size(); ++i)
            if (in == files[i] || in.contains(xp::batch_base_name(files[i]) + QStringLiteral("_raw"))) return i;
        return -1;
    }
    // Returns what the condition says at the end: false means that ten seconds passed without it.
    // The lock is held again on return.
    bool wait_until(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred)
    {
        return changed.wait_for(lock, std::chrono::seconds(10), pred);
    }
    // Reads ended without locking, so the caller must hold the mutex, as conditions run by
    // wait_until do.
    bool has_ended(int file, int stage) { return ended.count({file, stage}) > 0; }

    xp::StageResult step(int stage, const QString& in)
    {
        std::unique_lock lock(mutex);
        const int file = file_of(in);
        begun.emplace_back(file, stage);
        bool written = true;
        if (stage == 3) {
            // Counts this file in before taking the maximum, so a single file in stage 3 already
            // gives 1.
            max_in_stage3 = std::max(max_in_stage3, ++in_stage3);
            changed.notify_all();
            if (stage3) written = stage3(file, lock);
            // Still under the lock, and only after the hook has returned, so a file waiting in the
            // hook counts as being in stage 3.
            --in_stage3;
        }
        ended.insert({file, stage});
        changed.notify_all();
        return written;
    }

    // judging limits how many files may be in stage 3 at once, look_ahead how many may be prepared
    // in front of it.
    BatchStages stages(std::size_t judging, std::size_t look_ahead)
    {
        BatchStages s;
        s.extract_pdf = [this](const QString& in, const QString&) { return step(1, in); };
        s.merge_tags = [this](const QString& in, const QString&) { return step(2, in); };
        s.llm_clean = [this](const QString& in, const QString&) { return step(3, in); };
        s.judging = judging;
        s.look_ahead = look_ahead;
        return s;
    }

    // Runs n made-up files and returns the last status of each. The names are appended to files,
    // so use a fresh object for each run.
    QStringList run(std::size_t judging, std::size_t look_ahead, int n, StatusLog* log = nullptr)
    {
        for (int i = 0; i < n; ++i) files << QStringLiteral("/in/f%1.pdf").arg(i);
        // A row that gets no status keeps the waiting text.
        QStringList last(n, WAIT);
        // Statuses can come from several threads. This lock is separate from the one the stages
        // hold, so reporting a status does not wait for a stage.
        std::mutex log_mutex;
        std::set<int> ahead;
        BatchPipeline(files, QStringLiteral("/out"), stages(judging, look_ahead), running)
            .run([&](int row, const QString& text) {
                std::lock_guard lock(log_mutex);
                last[row] = text;
                if (log) log->emplace_back(row, text);
                // A row is ahead from its first status until it reaches stage 3, fails or is
                // stopped. A merged file waiting for a slot still shows S2 and therefore still
                // counts.
                if (text == S1 || text == S2)
                    ahead.insert(row);
                else
                    ahead.erase(row);
                max_ahead = std::max(max_ahead, int(ahead.size()));
            });
        return last;
    }
};

// One judging slot and a look-ahead of two: the first file refuses to finish until two more are
// merged, which a pipeline without overlap could not deliver.
TEST(BatchOverlap, NextFilesAreExtractedWhileOneWaitsForItsJudgementAtMostTwoAhead)
{
    OverlapStages s;
    bool saw_two_prepared = false;
    s.stage3 = [&](int file, std::unique_lock<std::mutex>& lock) {
        // File 0 is judged only once files 1 and 2 are merged behind it.
        if (file == 0) saw_two_prepared = s.wait_until(lock, [&] { return s.has_ended(2, 2); });
        return true;
    };
    EXPECT_EQ(s.run(1, 2, 6), QStringList(6, OK));
    // False here means that the wait ran out, so files 1 and 2 were not prepared behind file 0.
    EXPECT_TRUE(saw_two_prepared);
    // Exactly two: less would show no look-ahead, more would break its limit.
    EXPECT_EQ(s.max_ahead, 2);
    EXPECT_EQ(s.max_in_stage3, 1);   // one judging slot: one file judged at a time
}

TEST(BatchOverlap, JudgementsOfSeveralFilesRunTogetherUpToTheSlots)
{
    OverlapStages s;
    bool three_at_once = false;
    s.stage3 = [&](int file, std::unique_lock<std::mutex>& lock) {
        // The first three files end their judgement only once all three are in it.
        if (file < 3) s.wait_until(lock, [&] { return three_at_once = three_at_once || s.in_stage3 == 3; });
        return true;
    };
    EXPECT_EQ(s.run(3, 2, 8), QStringList(8, OK));
    EXPECT_TRUE(three_at_once);
    EXPECT_EQ(s.max_in_stage3, 3);
    // With three slots the number of files waiting in front depends on timing, so only the upper
    // limit is checked.
    EXPECT_LE(s.max_ahead, 2);
}

// Two files are being judged and two are merged behind them when the stop comes. Each of these
// four must end with a status of its own, and the last two files must stay untouched.
TEST(BatchOverlap, AStopStopsEveryFileInFlight)
{
    OverlapStages s;
    s.stage3 = [&](int file, std::unique_lock<std::mutex>& lock) {
        if (file == 0) {
            // Its final file gets written although the stop comes meanwhile.
            s.wait_until(lock, [&] { return !s.running.load(); });
            return true;
        }
        // File 1: the stop arrives once files 2 and 3 wait merged behind it.
        EXPECT_TRUE(s.wait_until(lock, [&] { return s.has_ended(3, 2); }));
        // Set with the lock held, so file 0 cannot miss the change between its check and its
        // sleep.
        s.running = false;
        // Wakes file 0, whose wait depends on the flag just cleared.
        s.changed.notify_all();
        return false;
    };
    StatusLog log;
    // File 0 still wrote its output and is done. File 1 was stopped while judged, files 2 and 3
    // while waiting for a slot, and files 4 and 5 were not begun.
    EXPECT_EQ(s.run(2, 2, 6, &log), (QStringList{OK, STOP, STOP, STOP, WAIT, WAIT}));
    // Rows 4 and 5 must get no status at all, not even a stopped one.
    for (const auto& [row, text] : log) EXPECT_LT(row, 4) << text.toStdString();
    // File 2 was merged but must not enter stage 3 after the stop.
    EXPECT_FALSE(std::count(s.begun.begin(), s.begun.end(), std::make_pair(2, 3)));
}

struct SameOutcomeCase {
    const char* name;
    // Pairs of file index and stage, read by ScriptedStages just as in the order table.
    std::set<std::pair<int, int>> fail;
    std::set<int> partial;
};

class BatchOverlapSameOutcome : public ::testing::TestWithParam<SameOutcomeCase> {};

// Each row goes through the same statuses, in the same order, whether the
// files overlap or run one after the other.
TEST_P(BatchOverlapSameOutcome, RowByRowAsOneAfterTheOther)
{
    // Splits one log into a status list per row. The order between rows is dropped on purpose,
    // since it differs from run to run once files overlap.
    auto per_row = [](const StatusLog& log, int n) {
        std::vector<QStringList> rows(n);
        for (const auto& [row, text] : log) rows[row] << text;
        return rows;
    };
    std::vector<std::vector<QStringList>> runs;
    // The first pair, one slot and no look-ahead, is the reference. The other two overlap the
    // files, with one slot and with five.
    for (auto [judging, ahead] : {std::pair<std::size_t, std::size_t>{1, 0}, {1, 2}, {5, 2}}) {
        ScriptedStages s;
        for (int i = 0; i < 7; ++i) s.files << QStringLiteral("/in/f%1.pdf").arg(i);
        s.fail = GetParam().fail;
        s.partial = GetParam().partial;
        BatchStages st = s.stages();
        // Replaces the one-after-the-other settings that stages() hands out.
        st.judging = judging;
        st.look_ahead = ahead;
        StatusLog log;
        std::mutex m;
        BatchPipeline(s.files, QStringLiteral("/out"), st, s.running).run([&](int row, const QString& text) {
            // With overlapping files the sink can be called from several threads, and the log is a
            // plain vector.
            std::lock_guard lock(m);
            log.emplace_back(row, text);
        });
        runs.push_back(per_row(log, 7));
    }
    // Compared with the sequential run, so the test needs no list of expected statuses.
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

// The second case puts a failure into each of the three stages, with untouched files between them.
// The third mixes one failed file with three that are done but had failed requests.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchOverlapSameOutcome,
    ::testing::Values(SameOutcomeCase{"all_done", {}, {}},
                      SameOutcomeCase{"failures_in_each_stage", {{0, 3}, {2, 2}, {3, 1}, {6, 3}}, {}},
                      SameOutcomeCase{"failed_requests", {{1, 1}}, {0, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- real stages

// Three PDFs in an input folder (the middle one optionally broken), an output
// folder, and the fake LLM server answering every pair "spaced".
class BatchRealRun : public ::testing::Test {
protected:
    // Declared first, because the folder members below are initialised from it.
    xp::test::LlmTestEnv env;
    QString in_dir = env.path(QStringLiteral("in"));
    QString out_dir = env.path(QStringLiteral("out"));
    QStringList pdfs;
    // Handed to the stages and to the pipeline alike, so clearing it reaches both.
    std::atomic<bool> running{true};

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(in_dir));
        ASSERT_TRUE(QDir().mkpath(out_dir));
        // A batch needs a prompt chosen: the command line refuses to start when this setting is
        // empty.
        env.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
            pdfs << QDir(in_dir).filePath(QString::fromUtf8(name));
            // Each file is a copy of its own, so a test can break one without touching the others
            // or the shared sample.
            ASSERT_TRUE(QFile::copy(sample_pdf(), pdfs.back()));
        }
    }

    // One generated document, copied for every file (embedding the fonts
    // takes a moment).
    static QString sample_pdf()
    {
        // Both are static: the document is generated on the first call, and its folder has to live
        // as long as the path is used, which is until the process ends.
        static QTemporaryDir dir;
        static const QString path = xp::test::write_sample_document(dir.filePath(QStringLiteral("sample.pdf")));
        return path;
    }

    // Keeps a valid-looking first line, so the file fails on its content. Call it before the run
    // starts.
    void break_pdf(int i) { xp::test::write_file(pdfs[i], "%PDF-1.7\nthis is not a PDF document\n"); }

    xp::BatchOutputs outputs(int i) const { return xp::batch_outputs(out_dir, pdfs[i]); }

    // Final status per row, and the whole sequence.
    QStringList run(BatchStages stages, const BatchPipeline::StatusSink& also = {})
    {
        // Rows that the pipeline never reports keep the waiting text.
        QStringList last(pdfs.size(), xp::kBatchWaiting);
        BatchPipeline(pdfs, out_dir, std::move(stages), running).run([&](int row, const QString& text) {
            // Each status overwrites the one before it, so the last one remains; also sees the
            // full sequence.
            last[row] = text;
            if (also) also(row, text);
        });
        return last;
    }
    QStringList run() { return run(BatchStages::real(*env.config, running)); }

    // Checks in both directions: a file that should not be there fails the test just as a missing
    // one does.
    void expect_outputs(int i, bool raw, bool merged, bool final_) const
    {
        const xp::BatchOutputs o = outputs(i);
        EXPECT_EQ(QFile::exists(o.raw), raw) << o.raw.toStdString();
        EXPECT_EQ(QFile::exists(o.merged), merged) << o.merged.toStdString();
        EXPECT_EQ(QFile::exists(o.final_), final_) << o.final_.toStdString();
    }

    // Every entry of the output folder.
    QStringList out_files() const { return QDir(out_dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

// A PDF that cannot be read costs its own row only. The files before and after it run to the end.
TEST_F(BatchRealRun, BrokenPdfInTheMiddleFailsOnlyItsRow)
{
    break_pdf(1);
    const QStringList last = run();
    EXPECT_EQ(last, (QStringList{OK, F1, OK}));
    expect_outputs(0, true, true, true);
    expect_outputs(1, false, false, false);
    expect_outputs(2, true, true, true);
    // Two good files with three outputs each; the broken one leaves nothing, not even a hidden
    // file.
    EXPECT_EQ(out_files().size(), 6);
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - Batch PDF Error: ")), 1);

    // Each file went through all three stages: the judged file carries the
    // verdicts of the fake server for the words joined at the line breaks.
    const QString final_text = xp::read_text_file(outputs(0).final_);
    // The merge marks a doubtful join as "before", and the last stage turns the mark into its
    // verdict. The mark must therefore be in the merged file and be gone from the final one.
    EXPECT_TRUE(final_text.contains(QStringLiteral("llm_gramma_after"))) << final_text.toStdString();
    EXPECT_FALSE(final_text.contains(QStringLiteral("llm_gramma_before")));
    EXPECT_TRUE(xp::read_text_file(outputs(0).merged).contains(QStringLiteral("llm_gramma_before")));
    // One request for each of the two good files; the broken one does not get as far as the
    // server.
    EXPECT_EQ(env.server.judgement_count(), 2u);
}

// A failed row says why (the batch tab shows it as the row's tool tip), and
// the log record names the file.
TEST_F(BatchRealRun, AFailedRowTellsWhyAndTheLogNamesTheFile)
{
    break_pdf(1);
    QDir().mkpath(outputs(2).merged);   // the merged file's place is a folder
    std::map<int, QString> details;
    QStringList last(pdfs.size(), xp::kBatchWaiting);
    BatchPipeline pipeline(pdfs, out_dir, BatchStages::real(*env.config, running), running);
    pipeline.set_detail_sink([&](int row, const QString& d) { details[row] = d; });
    pipeline.run([&](int row, const QString& text) { last[row] = text; });
    EXPECT_EQ(last, (QStringList{OK, F1, F2}));
    EXPECT_EQ(details.count(0), 0u);
    ASSERT_EQ(details.count(1), 1u);
    EXPECT_FALSE(details[1].isEmpty());
    ASSERT_EQ(details.count(2), 1u);
    EXPECT_FALSE(details[2].isEmpty());
    const QString log = QString::fromUtf8(xp::test::read_file(env.path(QStringLiteral("app.log"))));
    for (const QString& prefix : {QStringLiteral("Batch PDF Error: "), QStringLiteral("Batch Merge Error: ")}) {
        const qsizetype at = log.indexOf(prefix);
        ASSERT_GE(at, 0) << prefix.toStdString();
        const QString first_line = log.mid(at, log.indexOf(xp::test::platform_text(QStringLiteral("\n")), at) - at);
        const QString file = prefix.startsWith(QLatin1String("Batch PDF")) ? pdfs[1] : outputs(2).raw;
        EXPECT_TRUE(first_line.endsWith(QStringLiteral(" (") + QDir::toNativeSeparators(file) + QLatin1Char(')'))) << first_line.toStdString();
    }
}

// "최종본도 저장": each judged file also gives <base>_final.xhtml; one that
// cannot be written only says so in its row.
TEST_F(BatchRealRun, FinalDocumentsWhenAskedFor)
{
    env.config->set_value("batch_write_final", true);
    ASSERT_TRUE(QDir().mkpath(outputs(2).final_document));   // its place is a folder
    const QStringList last = run();
    EXPECT_EQ(last, (QStringList{OK, OK, OK + QStringLiteral(" (최종본 저장 실패)")}));
    for (int i : {0, 1}) {
        const QString final_text = xp::read_text_file(outputs(i).final_document);
        // Titled by its name: NAME_final.xhtml is titled NAME.
        const QString name = QFileInfo(outputs(i).final_document).fileName().chopped(12);
        EXPECT_EQ(final_text, xp::finalize_document(xp::read_text_file(outputs(i).final_), name).text);
        EXPECT_TRUE(final_text.contains(QStringLiteral("<title>") + name + QStringLiteral("</title>")));
        EXPECT_FALSE(final_text.contains(QStringLiteral("llm_gramma")));
        EXPECT_TRUE(final_text.contains(QStringLiteral("lang=\"ko\"")));
    }
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - Batch Final Error: ")), 1);
}

// A page limit that leaves pages out is said in the row: the three-page
// sample read up to its second page.
TEST_F(BatchRealRun, PagesLeftOutAreSaidInTheRow)
{
    env.config->set_value("extract_page_limit", 2);
    // The row still begins with the done text, because leaving out pages by the limit is no
    // failure.
    const QString cut = OK + QStringLiteral(" (처음 2쪽만 추출 (전체 3쪽))");
    EXPECT_EQ(run(), (QStringList{cut, cut, cut}));
    EXPECT_FALSE(xp::read_text_file(outputs(0).raw).contains(QStringLiteral("셋째 쪽")));
    // Zero means no limit. The second run writes to the same names, so the third page now appears
    // in the same raw file.
    env.config->set_value("extract_page_limit", 0);
    EXPECT_EQ(run(), (QStringList{OK, OK, OK}));
    EXPECT_TRUE(xp::read_text_file(outputs(0).raw).contains(QStringLiteral("셋째 쪽")));
}

// A PDF with nothing to extract fails its row (red), says why in the row's
// detail (its tool tip) and in a WARNING record, and writes nothing.
TEST_F(BatchRealRun, NothingToExtractFailsItsRowAndABrokenTextLayerIsTold)
{
    // A page without text or pictures: its row says so as well.
    {
        xp::test::PdfBuilder blank;
        blank.add_page();
        blank.save(pdfs[0]);
    }
    QFile::remove(pdfs[1]);
    ASSERT_TRUE(QFile::copy(xp::test::fixture(QStringLiteral("damaged/truncated.pdf")), pdfs[1]));
    // A broken text layer is done, and its row's tool tip names the pages.
    QFile::remove(pdfs[2]);
    ASSERT_TRUE(QFile::copy(xp::test::fixture(QStringLiteral("textlayer/unmapped.pdf")), pdfs[2]));
    QStringList details(pdfs.size());
    BatchPipeline pipeline(pdfs, out_dir, BatchStages::real(*env.config, running), running);
    pipeline.set_detail_sink([&](int row, const QString& d) { details[row] = d; });
    QStringList last(pdfs.size());
    pipeline.run([&](int row, const QString& text) { last[row] = text; });
    EXPECT_EQ(last, (QStringList{F1, F1, OK}));
    EXPECT_TRUE(details[1].startsWith(QStringLiteral("추출할 글자가 없습니다: PDF 파일이 손상되어")))
        << details[1].toStdString();
    EXPECT_EQ(details[0], QStringLiteral("추출할 글자가 없습니다: 쪽에 글자도 그림도 없습니다"));
    EXPECT_EQ(details[2], QStringLiteral("1쪽, 3쪽: 글자 정보가 없는 글리프 294개 — PDF의 글자 정보가 손상되었습니다"));
    expect_outputs(1, false, false, false);
    EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - 추출할 글자가 없습니다: ")), 2);
    EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - 추출할 글자가 없습니다: 쪽에 글자도 그림도 없습니다 (")), 1);
    EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - 1쪽, 3쪽: 글자 정보가 없는 글리프 294개")), 1);
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - ")), 0);
}

// A scanned PDF goes through all three stages, and its row says that OCR
// read it.
TEST_F(BatchRealRun, ScannedPdfIsReadByOcrAndSaysSo)
{
    if (!xp::ocr_unavailable_reason().isEmpty()) GTEST_SKIP() << xp::ocr_unavailable_reason().toStdString();
    QFile::remove(pdfs[1]);
    ASSERT_TRUE(QFile::copy(xp::test::fixture(QStringLiteral("ocr/scan-300.pdf")), pdfs[1]));
    EXPECT_EQ(run(), (QStringList{OK, OK + QStringLiteral(" (1쪽 중 1쪽은 글자 인식(OCR)으로 읽었습니다)"), OK}));
    expect_outputs(1, true, true, true);
    EXPECT_TRUE(xp::read_text_file(outputs(1).raw).contains(QStringLiteral("보고서")));
}

TEST_F(BatchRealRun, EndpointDownFailsStageThreeOfEveryFileAndWritesNoFinalFile)
{
    {
        // The server ends with this block while its address stays in the settings, so every
        // request finds the port closed.
        xp::test::FakeLlmServer gone;   // a loopback port that nobody listens on any more
        env.config->set_value("api_url", gone.url("/api/generate").toStdString());
    }
    // A prompt name the library lacks is no error either.
    env.config->set_value("batch_prompt_key", "없는 프롬프트");
    QStringList details;
    BatchPipeline pipeline(pdfs, out_dir, BatchStages::real(*env.config, running), running);
    // Details travel apart from the statuses: the row keeps its short text, and the reason for the
    // failure comes through here. Set it before run().
    pipeline.set_detail_sink([&](int, const QString& d) { details << d; });
    QStringList last(pdfs.size(), WAIT);
    pipeline.run([&](int row, const QString& text) { last[row] = text; });
    // Extraction and merge need no server, so their outputs stay and only the last stage fails.
    EXPECT_EQ(last, (QStringList{F3, F3, F3}));
    for (int i = 0; i < 3; ++i) expect_outputs(i, true, true, false);
    ASSERT_EQ(details.size(), 3);
    // The sample leads to a single request, so one failure already means that all of them failed.
    EXPECT_TRUE(details[0].startsWith(QStringLiteral("요청 1개가 모두 실패했습니다.\n"))) << details[0].toStdString();
    EXPECT_EQ(env.log_count(QStringLiteral("LLM API 실패: ")), 3);
}

// A request that waits for its retry (a 429 with Retry-After) shows the wait
// in its file's row, and the row reads on as usual once the request is sent
// again.
TEST_F(BatchRealRun, ARetryWaitIsShownInTheRow)
{
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel);
        env.config->set_value("use_llm_parallel", parallel);
        env.server.clear_records();
        env.server.set_handler(xp::test::FakeLlmServer::first_judgements(
            1, xp::test::FakeLlmServer::Reply::rate_limited(4)));
        std::vector<QStringList> seen(std::size_t(pdfs.size()));
        const QStringList last =
            run(BatchStages::real(*env.config, running), [&](int row, const QString& text) { seen[std::size_t(row)] << text; });
        EXPECT_EQ(last, (QStringList{OK, OK, OK}));
        const QString waiting = QStringLiteral("작업중 (3/3: LLM 교정, 재시도 대기 4초)");
        // The first request refused: one row (the first file's, unless files
        // overlap) waited once.
        const QStringList plain{xp::kBatchStage1, xp::kBatchStage2, xp::kBatchStage3, OK};
        const QStringList with_wait{xp::kBatchStage1, xp::kBatchStage2, xp::kBatchStage3, waiting, xp::kBatchStage3, OK};
        int waited = 0;
        for (const QStringList& row : seen) {
            if (row.contains(waiting)) {
                ++waited;
                EXPECT_EQ(row, with_wait);
            } else {
                EXPECT_EQ(row, plain);
            }
        }
        EXPECT_EQ(waited, 1);
    }
    EXPECT_EQ(xp::batch_retry_status(std::chrono::milliseconds(500)),
              QStringLiteral("작업중 (3/3: LLM 교정, 재시도 대기 1초)"));
    EXPECT_EQ(xp::batch_retry_status(std::chrono::milliseconds(60000)),
              QStringLiteral("작업중 (3/3: LLM 교정, 재시도 대기 60초)"));
}

// Stage 3 names what it does: the LLM's correction, or in "local" mode the
// document and the dictionary (no request is sent, so no "LLM" in the row).
TEST_F(BatchRealRun, TheStage3RowSaysWhoJudges)
{
    for (const auto& [mode, stage3] : {std::pair{"llm", xp::kBatchStage3}, std::pair{"hybrid", xp::kBatchStage3},
                                       std::pair{"local", xp::kBatchStage3Local}}) {
        SCOPED_TRACE(mode);
        env.config->set_value("judge_mode", mode);
        std::vector<QStringList> seen(std::size_t(pdfs.size()));
        run(BatchStages::real(*env.config, running), [&](int row, const QString& text) { seen[std::size_t(row)] << text; });
        for (const QStringList& row : seen) {
            ASSERT_EQ(row.size(), 4) << row.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(row[2], stage3);
            EXPECT_TRUE(row[3].startsWith(OK)) << row[3].toStdString();
        }
        QDir(out_dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out_dir));
    }
}

TEST_F(BatchRealRun, StopDuringStage2OfTheSecondFile)
{
    // One file after the other: the first file is done before the stop.
    BatchStages stages = BatchStages::real(*env.config, running);
    stages.look_ahead = 0;
    // The original stage is copied out first and captured by value, since merge_tags is about to
    // be replaced by the lambda that calls it.
    const BatchStages::Stage merge = stages.merge_tags;
    stages.merge_tags = [&, merge](const QString& in, const QString& out) {
        // The raw output of the second file is the input of its merge, which tells this call from
        // the others.
        if (in == outputs(1).raw) running = false;   // the stop arrives while the merge runs
        return merge(in, out);
    };
    StatusLog log;
    const QStringList last = run(stages, [&](int row, const QString& text) { log.emplace_back(row, text); });

    EXPECT_EQ(last, (QStringList{OK, STOP, WAIT}));
    // No status may follow the stop, neither for this row nor for the third file.
    EXPECT_EQ(log.back(), std::make_pair(1, STOP));
    // No partial files: the merge of file 2 wrote nothing, file 3 was never begun.
    expect_outputs(0, true, true, true);
    // What was finished before the stop is kept: the raw file stays.
    expect_outputs(1, true, false, false);
    expect_outputs(2, false, false, false);
    // Three outputs of the first file and the raw one of the second make four. Hidden files are
    // listed too, so a leftover temporary file would show up.
    EXPECT_EQ(out_files().size(), 4);
    // The first file was complete before the stop, down to its closing tag.
    EXPECT_TRUE(xp::read_text_file(outputs(0).final_).endsWith(QStringLiteral("</html>")));
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - ")), 0);   // a stop is no failure
}

// Runs the same files twice, overlapped and then strictly in order, and compares the results byte
// by byte. The overlap may change the timing but not what is written.
TEST_F(BatchRealRun, OverlappedFilesShareTheRequestsAndWriteWhatOneAfterTheOtherWrites)
{
    env.config->set_value("use_llm_parallel", true);
    // The first request is answered only once a request of another file has
    // come in beside it.
    std::mutex mutex;
    std::condition_variable arrived_cv;
    // Guarded by mutex, since the handler runs for several requests at once.
    int arrived = 0;
    env.server.set_handler([&](const xp::test::FakeLlmServer::Request&) -> std::optional<xp::test::FakeLlmServer::Reply> {
        std::unique_lock lock(mutex);
        ++arrived;
        arrived_cv.notify_all();
        // Gives up after ten seconds, so without overlap the test fails at the check of
        // max_concurrent instead of hanging. Once two requests have arrived, no later one waits.
        arrived_cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2; });
        // No reply of its own: the fake server answers as it would without a handler.
        return std::nullopt;
    });
    const QStringList overlapped = run();
    EXPECT_EQ(overlapped, QStringList(3, OK));
    EXPECT_GE(env.server.max_concurrent(), 2);
    // Filled file by file in the order raw, merged, final; the comparison below walks through it
    // in the same order.
    std::vector<QByteArray> bytes;
    for (int i = 0; i < 3; ++i)
        for (const QString& f : {outputs(i).raw, outputs(i).merged, outputs(i).final_}) bytes.push_back(xp::test::read_file(f));

    // The handler refers to local variables of this test, while the server belongs to the fixture
    // and outlives them.
    env.server.set_handler(nullptr);
    // Empties the folder, so the files compared below must come from the second run.
    ASSERT_TRUE(QDir(out_dir).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(out_dir));
    BatchStages one_by_one = BatchStages::real(*env.config, running);
    one_by_one.look_ahead = 0;
    one_by_one.judging = 1;
    EXPECT_EQ(run(one_by_one), overlapped);
    std::size_t k = 0;
    for (int i = 0; i < 3; ++i)
        for (const QString& f : {outputs(i).raw, outputs(i).merged, outputs(i).final_})
            EXPECT_EQ(xp::test::read_file(f), bytes[k++]) << f.toStdString();
}

// Losing the output folder midway must end in failed rows, not in an exception or a new folder.
TEST_F(BatchRealRun, OutputFolderRemovedDuringTheRun)
{
    BatchStages sequential = BatchStages::real(*env.config, running);
    // Without look-ahead the folder disappears between two files, not while the second is already
    // being extracted.
    sequential.look_ahead = 0;
    const QStringList last = run(sequential, [&](int row, const QString& text) {
        if (row == 0 && text == OK) {
            // Inside the lambda a failed ASSERT only leaves the lambda, and the run goes on.
            ASSERT_TRUE(QDir(out_dir).removeRecursively());
        }
    });
    // The first row was done before the removal. The others have nowhere to put their raw file and
    // fail in stage 1.
    EXPECT_EQ(last, (QStringList{OK, F1, F1}));
    EXPECT_FALSE(QDir(out_dir).exists());
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - Batch PDF Error: ")), 2);
}

// The stages read the settings when a file is extracted, not when real() builds them, so a change
// in the middle of a run applies from the next file on.
TEST_F(BatchRealRun, SettingsChangedDuringTheRunReachTheNextFile)
{
    BatchStages stages = BatchStages::real(*env.config, running);
    const BatchStages::Stage extract = stages.extract_pdf;
    stages.extract_pdf = [&, extract](const QString& in, const QString& out) {
        // Changed just before the second file is extracted; the first has been extracted with the
        // old value.
        if (in == pdfs[1]) env.config->set_value("extract_style_font", false);   // changed in a dialog meanwhile
        return extract(in, out);
    };
    run(stages);
    // The spans' font piece, not the header's style rule.
    EXPECT_TRUE(xp::read_text_file(outputs(0).raw).contains(QStringLiteral("font-family:'")));
    // The font is gone while the size is still written, so only the style that was switched off is
    // missing.
    EXPECT_FALSE(xp::read_text_file(outputs(1).raw).contains(QStringLiteral("font-family:'")));
    EXPECT_TRUE(xp::read_text_file(outputs(1).raw).contains(QStringLiteral("font-size:")));
}

// ---------------------------------------------------------------- xhtmlprep-cli batch

class BatchCli : public BatchRealRun {
protected:
    // The command line runs as a process of its own and sees only what is on disk, so call this
    // after the last set_value and before the start.
    void save_config() { env.config->save_settings(); }
    // Points the program at the test's own settings folder, which has to come before the batch
    // command and its arguments.
    QStringList args(const QStringList& rest) const
    {
        return QStringList{QStringLiteral("--config-dir"), env.dir.path(), QStringLiteral("batch")} + rest;
    }
};

TEST_F(BatchCli, OneStatusLinePerFileAndExitOneOnAFailure)
{
    break_pdf(1);
    save_config();
    const auto r = xp::test::run_cli(args({QStringLiteral("--out"), out_dir, pdfs[0], pdfs[1], pdfs[2]}));
    EXPECT_EQ(r.exit_code, 1) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out),
              xp::test::platform_text(QStringLiteral("a.pdf: 완료\nb.pdf: 오류 (PDF 변환 실패)\nc.pdf: 완료\n")));
    EXPECT_FALSE(r.err.isEmpty());
    expect_outputs(0, true, true, true);
    expect_outputs(2, true, true, true);
}

TEST_F(BatchCli, AllDoneExitsZero)
{
    save_config();
    const auto r = xp::test::run_cli(args({pdfs[0], QStringLiteral("--out"), out_dir}));
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out), xp::test::platform_text(QStringLiteral("a.pdf: 완료\n")));
    expect_outputs(0, true, true, true);
}

TEST_F(BatchCli, TokensAndTimeLeftOnStderr)
{
    env.server.set_usage(250, 9);
    save_config();
    const auto r = xp::test::run_cli(args({QStringLiteral("--out"), out_dir, pdfs[0], pdfs[1], pdfs[2]}));
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.endsWith(xp::test::platform_text(QStringLiteral("토큰: 입력 750 · 출력 27\n")))) << err.toStdString();
    // Once three chunks are answered, the pace gives the time left.
    EXPECT_TRUE(err.contains(xp::test::platform_text(QStringLiteral("진행: 남은 시간 약 1분 미만\n")))) << err.toStdString();
}

struct CliUsageCase {
    const char* name;
    bool prompt;
    QStringList rest;   // %OUT and %PDF are replaced
    // 2 for a command that cannot be run as written, 1 for an output folder that is missing.
    int exit_code;
};

// BatchCli is already a test class, so only the parameter part is added. TestWithParam would bring
// in a second Test base.
class BatchCliUsage : public BatchCli, public ::testing::WithParamInterface<CliUsageCase> {};

TEST_P(BatchCliUsage, RefusedBeforeAnyWork)
{
    const CliUsageCase& c = GetParam();
    env.config->set_value("batch_prompt_key", c.prompt ? "기본 프롬프트" : "");
    save_config();
    QStringList rest;
    // Fills in the real paths, which do not exist yet when the table is written.
    for (const QString& a : c.rest)
        rest << (a == QLatin1String("%OUT") ? out_dir : a == QLatin1String("%PDF") ? pdfs[0] : a);
    const auto r = xp::test::run_cli(args(rest));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_FALSE(r.err.isEmpty());
    // A refusal says why on standard error and prints no status line, so a script reading the
    // output sees no file.
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(out_files().isEmpty());
    EXPECT_EQ(env.server.judgement_count(), 0u);
}

// Each of the first five rows lacks or adds one thing that makes the command wrong. The last one
// is well formed, and only its folder does not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchCliUsage,
    ::testing::Values(CliUsageCase{"no_batch_prompt", false, {"--out", "%OUT", "%PDF"}, 2},
                      CliUsageCase{"no_out", true, {"%PDF"}, 2},
                      CliUsageCase{"out_without_folder", true, {"%PDF", "--out"}, 2},
                      CliUsageCase{"no_pdf", true, {"--out", "%OUT"}, 2},
                      CliUsageCase{"unknown_option", true, {"--fast", "--out", "%OUT", "%PDF"}, 2},
                      CliUsageCase{"out_folder_missing", true, {"--out", "/nonexistent/xhtmlprep-out", "%PDF"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchCli, CtrlCStopsAtTheNextCheck)
{
    // Each judgement request takes a while: the interrupt arrives while the
    // first file's only request is in flight.
    env.server.set_latency_ms(1500);
    save_config();
    QProcess p;
    xp::test::make_interruptible(p);
    p.start(QStringLiteral(XHTMLPREP_CLI_PATH), args({QStringLiteral("--out"), out_dir, pdfs[0], pdfs[1], pdfs[2]}));
    ASSERT_TRUE(p.waitForStarted());
    for (int i = 0; i < 600 && env.server.request_count() == 0; ++i) QThread::msleep(20);
    ASSERT_EQ(env.server.request_count(), 1u);
    xp::test::interrupt(p);
    ASSERT_TRUE(p.waitForFinished(30000));

    EXPECT_EQ(p.exitCode(), 1);
    // The request in flight was the file's last check: its final file is
    // written, so it is done. The files behind it stop wherever they were
    // (extracted ahead, or not yet begun), and no other request is sent.
    const QStringList lines = xp::test::platform_lines(p.readAllStandardOutput());
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("a.pdf: 완료"));
    for (int i = 1; i < 3; ++i) {
        const QString name = QFileInfo(pdfs[i]).fileName() + QStringLiteral(": ");
        EXPECT_TRUE(lines[i] == name + STOP || lines[i] == name + WAIT) << lines[i].toStdString();
    }
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("일괄 처리를 중지했습니다.")));
    expect_outputs(0, true, true, true);
    EXPECT_FALSE(QFile::exists(outputs(1).final_));
    EXPECT_FALSE(QFile::exists(outputs(2).final_));
    EXPECT_EQ(env.server.request_count(), 1u);
}

TEST_F(BatchCli, CollidingOutputNamesAreRefusedBeforeAnyWork)
{
    save_config();
    QStringList inputs;
    for (const char* sub : {"x", "y"}) {
        ASSERT_TRUE(QDir().mkpath(env.path(QString::fromUtf8(sub))));
        inputs << env.path(QString::fromUtf8(sub) + QStringLiteral("/report.pdf"));
        ASSERT_TRUE(QFile::copy(pdfs[0], inputs.back()));
    }
#ifdef Q_OS_WIN
    // Names differing only in case are one file here: the third is elsewhere.
    ASSERT_TRUE(QDir().mkpath(env.path(QStringLiteral("z"))));
    inputs << env.path(QStringLiteral("z/REPORT.PDF"));
#else
    inputs << env.path(QStringLiteral("x/REPORT.PDF"));
#endif
    ASSERT_TRUE(QFile::copy(pdfs[0], inputs.back()));
    const auto r = xp::test::run_cli(args(QStringList{QStringLiteral("--out"), out_dir, pdfs[1]} + inputs));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(QString::fromUtf8(r.err).trimmed(), xp::test::platform_text(xp::collision_message(inputs)));
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(out_files().isEmpty());
    EXPECT_EQ(env.server.request_count(), 0u);
}

TEST_F(BatchCli, OneFileNamedThroughSeveralPathsRunsOnce)
{
    save_config();
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut on Windows, a file of its own; there the
    // same file is also reached in other letter cases and with backslashes.
    const QString other = QDir::toNativeSeparators(pdfs[0]).toUpper();
#else
    const QString other = env.path(QStringLiteral("link-to-a.pdf"));
    ASSERT_TRUE(QFile::link(pdfs[0], other));
#endif
    const auto r = xp::test::run_cli(
        args({QStringLiteral("--out"), out_dir, pdfs[0], in_dir + QStringLiteral("/./a.pdf"), other}));
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out), xp::test::platform_text(QStringLiteral("a.pdf: 완료\n")));
    EXPECT_EQ(env.server.judgement_count(), 1u);
}

TEST_F(BatchCli, AFileWhoseRequestsAllFailIsAnErrorAndTheOthersGoOn)
{
    // Every second request fails. The three files are copies of one document
    // with one request each, so exactly one of them fails.
    std::atomic<int> seen{0};
    env.server.set_handler([&](const xp::test::FakeLlmServer::Request&) -> std::optional<xp::test::FakeLlmServer::Reply> {
        if (++seen % 2 == 1) return std::nullopt;
        return xp::test::FakeLlmServer::Reply::raw(500, R"({"error": "overloaded"})");
    });
    env.config->set_value("llm_retries", 0);   // a failed request stays failed
    save_config();
    const auto r = xp::test::run_cli(args({QStringLiteral("--out"), out_dir, pdfs[0], pdfs[1], pdfs[2]}));
    EXPECT_EQ(r.exit_code, 1);
    const QStringList lines = xp::test::platform_lines(r.out, Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    int failed = -1;
    for (int i = 0; i < 3; ++i) {
        const QString name = QFileInfo(pdfs[i]).fileName();
        if (lines.contains(name + QStringLiteral(": ") + F3)) {
            EXPECT_EQ(failed, -1);
            failed = i;
            expect_outputs(i, true, true, false);
        } else {
            EXPECT_TRUE(lines.contains(name + QStringLiteral(": ") + OK)) << r.out.toStdString();
            expect_outputs(i, true, true, true);
        }
    }
    ASSERT_NE(failed, -1);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(
        xp::test::platform_text(QFileInfo(pdfs[failed]).fileName() + QStringLiteral(": 요청 1개가 모두 실패했습니다.\n"))))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("HTTP 500"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("일괄 처리 완료: 3개 중 1개 실패"))) << err.toStdString();
}

TEST_F(BatchCli, SecondCtrlCEndsAtOnceWith130AndWritesNothingMore)
{
    env.server.set_latency_ms(20000);
    save_config();
    QProcess p;
    xp::test::make_interruptible(p);
    p.start(QStringLiteral(XHTMLPREP_CLI_PATH), args({QStringLiteral("--out"), out_dir, pdfs[0], pdfs[1]}));
    ASSERT_TRUE(p.waitForStarted());
    for (int i = 0; i < 600 && env.server.request_count() == 0; ++i) QThread::msleep(20);
    ASSERT_EQ(env.server.request_count(), 1u);
    xp::test::interrupt(p);
    QThread::msleep(50);
    xp::test::interrupt(p);
    // Well before the request in flight could have been answered.
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_FALSE(QFile::exists(outputs(0).final_));
    EXPECT_FALSE(QFile::exists(outputs(1).final_));
    // No half-written file under a temporary name either (the manifest is
    // written whole after each stage).
    for (const QString& f : out_files())
        EXPECT_TRUE(f.endsWith(QStringLiteral(".xhtml")) || f == xp::kBatchManifestName) << f.toStdString();
}

} // namespace

// A reply that leaves a question of its file without a verdict fails the row
// (the question stays open for a later run): a reply without any verdict
// fails it wholly, one that leaves out one of the file's two questions
// (the sample's second question crosses from a Latin to a Hangul font) in
// part; unreadable replies name the reply-shape setting while it is off, and
// with it on are read.
TEST_F(BatchRealRun, RepliesWithoutVerdictsFailTheirRow)
{
    using Habit = xp::test::FakeLlmServer::Habit;
    struct Case {
        const char* name;
        Habit habit;
        bool structured;
        QString status;   // every row's
    };
    const QString partial = QStringLiteral("완료 (LLM 요청 1/1개 실패)");
    const Case cases[] = {
        {"MissingId", Habit::MissingId, false, partial},
        {"MissingIdOn", Habit::MissingId, true, partial},
        {"WrappingObject", Habit::WrappingObject, false, F3},
        {"WrappingObjectOn", Habit::WrappingObject, true, OK},
        {"ProseAroundOn", Habit::ProseAround, true, OK},
    };
    const QString hint = QStringLiteral("\"답 형식 지정 (JSON 스키마)\"");
    for (const auto& c : cases) {
        env.server.set_habit(c.habit);
        env.config->set_value(xp::kStructuredOutputKey, c.structured);
        for (int i = 0; i < 3; ++i) QFile::remove(outputs(i).final_);
        QStringList details;
        BatchPipeline pipeline(pdfs, out_dir, BatchStages::real(*env.config, running), running);
        pipeline.set_detail_sink([&](int, const QString& d) { details << d; });
        QStringList last(pdfs.size(), WAIT);
        pipeline.run([&](int row, const QString& text) { last[row] = text; });
        EXPECT_EQ(last, QStringList(3, c.status)) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(QFile::exists(outputs(i).final_), c.status != F3) << c.name;
            if (c.status != F3) {
                EXPECT_EQ(xp::read_text_file(outputs(i).final_).count(QStringLiteral("llm_gramma_before")),
                          c.status == OK ? 0 : 1) << c.name;
            }
        }
        if (c.status == F3) {
            ASSERT_EQ(details.size(), 3) << c.name;
            EXPECT_EQ(details[0].contains(hint), !c.structured) << c.name << ": " << details[0].toStdString();
        }
    }
}
