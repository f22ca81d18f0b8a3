// Batch resume from the output folder's manifest: which stages a second run
// takes each file through (counted per stage and by the server's requests)
// after a first run that finished, partly failed, stopped after the merge,
// or whose inputs, settings, outputs or manifest changed; and the outputs,
// byte for byte those of one uninterrupted run with the same settings.

#include "LlmTestEnv.h"
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "batch/BatchManifest.h"
#include "batch/BatchPipeline.h"
#include "core/TextFile.h"
#include "spacing/JudgementRun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#ifndef Q_OS_WIN
#include <csignal>
#endif

using xp::BatchPipeline;
using xp::BatchStages;
using xp::test::FakeLlmServer;

namespace {

const QString OK = xp::kBatchDone, SKIP = xp::kBatchSkipped, F3 = xp::kBatchStage3Failed;

// Two pages of same-style lines, every second one ending in a word of its
// own: 46 questions, three requests.
QString write_question_pdf(const QString& path)
{
    xp::test::PdfBuilder b;
    const int ko = b.add_font({xp::test::korean_font_file(false), xp::test::kKoreanFace, "ABCDEF+NotoSansKR-Regular"});
    int n = 0;
    for (int page = 0; page < 2; ++page) {
        b.add_page();
        for (int line = 0; line < 45; ++line, ++n) {
            QString text = QStringLiteral("대한민국의 모든 국민은 인간으로서의 존엄과 가치를 가지며 행복을");
            if (n % 2 == 1) text += QStringLiteral(" 낱말%1").arg(n);
            b.text(60, 110 + line * 14.5, text, {ko, 10});
        }
    }
    b.save(path);
    return path;
}

QString sample_pdf()
{
    static QTemporaryDir dir;
    static const QString path = xp::test::write_sample_document(dir.filePath(QStringLiteral("sample.pdf")));
    return path;
}

QString question_pdf()
{
    static QTemporaryDir dir;
    static const QString path = write_question_pdf(dir.filePath(QStringLiteral("questions.pdf")));
    return path;
}

// Public members: the case table's steps reach into it.
class BatchResume : public ::testing::Test {
public:
    void SetUp() override
    {
        in_dir = env.path(QStringLiteral("in"));
        out_dir = env.path(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(in_dir));
        ASSERT_TRUE(QDir().mkpath(out_dir));
        env.config->set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
        pdfs << QDir(in_dir).filePath(QStringLiteral("a.pdf")) << QDir(in_dir).filePath(QStringLiteral("b.pdf"));
        ASSERT_TRUE(QFile::copy(sample_pdf(), pdfs[0]));
        ASSERT_TRUE(QFile::copy(question_pdf(), pdfs[1]));
    }

    // Stage calls of one run, per row: "123" for all three stages.
    using Calls = QStringList;

    // The real stages, counting which stage ran for which file.
    BatchStages counted(Calls& calls, std::mutex& mutex, const QString& dir)
    {
        BatchStages s = BatchStages::real(*env.config, running);
        auto row_of = [this, dir](const QString& in) {
            for (int i = 0; i < pdfs.size(); ++i) {
                const xp::BatchOutputs o = xp::batch_outputs(dir, pdfs[i]);
                if (in == pdfs[i] || in == o.raw || in == o.merged || in == o.final_) return i;
            }
            return -1;
        };
        auto wrap = [&, row_of](BatchStages::Stage stage, QChar digit) {
            return [&calls, &mutex, row_of, stage, digit](const QString& in, const QString& out) {
                {
                    std::lock_guard lock(mutex);
                    calls[row_of(in)] += digit;
                }
                return stage(in, out);
            };
        };
        s.extract_pdf = wrap(s.extract_pdf, QLatin1Char('1'));
        s.merge_tags = wrap(s.merge_tags, QLatin1Char('2'));
        s.llm_clean = wrap(s.llm_clean, QLatin1Char('3'));
        return s;
    }

    struct Run {
        QStringList statuses;
        Calls calls;
        std::size_t requests = 0;
        std::size_t items = 0;   // questions asked
    };

    Run run(bool keep, bool skip, const QString& dir, const std::function<void(BatchStages&)>& tweak = {})
    {
        Run r;
        r.calls = Calls(pdfs.size());
        std::mutex mutex;
        BatchStages stages = counted(r.calls, mutex, dir);
        if (tweak) tweak(stages);
        env.server.clear_records();
        r.statuses = QStringList(pdfs.size(), xp::kBatchWaiting);
        BatchPipeline pipeline(pdfs, dir, std::move(stages), running);
        pipeline.set_resume(keep, skip);
        pipeline.run([&](int row, const QString& text) { r.statuses[row] = text; });
        r.requests = env.server.judgement_count();
        for (const auto& req : env.server.requests()) r.items += req.items().size();
        return r;
    }

    // Raw, merged and judged bytes of every file in a folder.
    std::vector<QByteArray> outputs(const QString& dir) const
    {
        std::vector<QByteArray> bytes;
        for (const QString& pdf : pdfs) {
            const xp::BatchOutputs o = xp::batch_outputs(dir, pdf);
            for (const QString& f : {o.raw, o.merged, o.final_})
                bytes.push_back(QFile::exists(f) ? xp::test::read_file(f) : QByteArray("(missing)"));
        }
        return bytes;
    }

    // One uninterrupted run with the settings as they are now, without a manifest.
    std::vector<QByteArray> reference()
    {
        const QString dir = env.path(QStringLiteral("reference%1").arg(++references));
        EXPECT_TRUE(QDir().mkpath(dir));
        const Run r = run(false, false, dir);
        EXPECT_EQ(r.statuses, QStringList(pdfs.size(), OK));
        return outputs(dir);
    }

    xp::BatchOutputs out(int i) const { return xp::batch_outputs(out_dir, pdfs[i]); }
    QString manifest_path() const { return QDir(out_dir).filePath(xp::kBatchManifestName); }

    xp::test::LlmTestEnv env;
    std::atomic<bool> running{true};
    QString in_dir, out_dir;
    QStringList pdfs;
    int references = 0;
};

struct ResumeCase {
    const char* name;
    // Before the first run (e.g. a server that fails a request).
    std::function<void(BatchResume&)> before_first;
    // The first run's stages (e.g. a judgement that never writes).
    std::function<void(BatchStages&)> first_stages;
    QStringList first_statuses;
    // Between the runs: what changed.
    std::function<void(BatchResume&)> between;
    bool skip;
    QStringList statuses;
    QStringList calls;
    std::size_t requests;
};

class ResumeTable : public BatchResume, public ::testing::WithParamInterface<ResumeCase> {};

void touch(const QString& path, int seconds)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QFileInfo(path).lastModified().addSecs(seconds), QFileDevice::FileModificationTime));
}

} // namespace

TEST_P(ResumeTable, StagesRunAndOutputsMatchAnUninterruptedRun)
{
    const ResumeCase& c = GetParam();
    if (c.before_first) c.before_first(*this);
    const Run first = run(true, true, out_dir, c.first_stages);
    EXPECT_EQ(first.statuses, c.first_statuses);
    env.server.set_handler(nullptr);
    env.config->set_value("llm_retries", 3);
    if (c.between) c.between(*this);

    const Run second = run(true, c.skip, out_dir);
    EXPECT_EQ(second.statuses, c.statuses);
    EXPECT_EQ(second.calls, c.calls);
    EXPECT_EQ(second.requests, c.requests);
    EXPECT_EQ(outputs(out_dir), reference());

    // A third run finds everything done.
    const Run third = run(true, true, out_dir);
    EXPECT_EQ(third.statuses, (QStringList{SKIP, SKIP}));
    EXPECT_EQ(third.requests, 0u);
}

namespace {

auto fail_request = [](int which) {
    return [which](BatchResume& t) {
        t.env.config->set_value("llm_retries", 0);
        auto seen = std::make_shared<std::atomic<int>>(0);
        t.env.server.set_handler([seen, which](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
            if (++*seen == which) return FakeLlmServer::Reply::raw(503, R"({"error": "busy"})");
            return std::nullopt;
        });
    };
};

auto judgement_never_writes = [](BatchStages& s) {
    s.llm_clean = [](const QString&, const QString&) { return xp::StageResult(false); };
};

template <class F>
std::function<void(BatchResume&)> on(F f)
{
    return f;
}

const QString PARTLY = OK + QStringLiteral(" (LLM 요청 1/3개 실패)");

// The first run in "local" mode, with a local judge that answers every
// question (so its rows read plain "완료"); then "llm" again, the default.
auto judged_locally = [](BatchResume& t) {
    t.env.config->set_value(xp::kJudgeModeKey, "local");
    xp::JudgementRun::set_default_local_judge(
        [](QStringView, const std::vector<xp::WordPair>& questions, const std::atomic<bool>*) {
            xp::LocalVerdicts verdicts;
            for (const xp::WordPair& q : questions) verdicts[q] = xp::LocalVerdict{true, xp::VerdictSource::Rule, "test"};
            return verdicts;
        });
};
auto back_to_llm = [](BatchResume& t) {
    xp::JudgementRun::set_default_local_judge(nullptr);
    t.env.config->set_value(xp::kJudgeModeKey, "llm");
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeTable,
    ::testing::Values(
        ResumeCase{"Finished", {}, {}, {OK, OK}, {}, true, {SKIP, SKIP}, {"", ""}, 0},
        // b's second request failed: only its open questions are asked again,
        // on its judged file.
        ResumeCase{"PartlyFailed", fail_request(3), {}, {OK, PARTLY}, {}, true, {SKIP, OK}, {"", "3"}, 1},
        // Stopped or killed after the merges: stage 3 only.
        ResumeCase{"MergedOnly", {}, judgement_never_writes, {F3, F3}, {}, true, {OK, OK}, {"3", "3"}, 4},
        // All of a's requests failed: nothing judged was written.
        ResumeCase{"AllRequestsFailed", fail_request(1), {}, {F3, OK}, {}, true, {OK, SKIP}, {"3", ""}, 1},
        ResumeCase{"PdfChanged", {}, {}, {OK, OK}, on([](BatchResume& t) { touch(t.pdfs[0], 10); }), true,
                   {OK, SKIP}, {"123", ""}, 1},
        ResumeCase{"ExtractionSettingChanged", {}, {}, {OK, OK},
                   on([](BatchResume& t) { t.env.config->set_value("margin_left", 12.0); }), true, {OK, OK},
                   {"123", "123"}, 4},
        ResumeCase{"OcrModeChanged", {}, {}, {OK, OK},
                   on([](BatchResume& t) { t.env.config->set_value("ocr_mode", "off"); }), true, {OK, OK},
                   {"123", "123"}, 4},
        ResumeCase{"PromptChanged", {}, {}, {OK, OK},
                   on([](BatchResume& t) {
                       xp::Json record = xp::ConfigManager::default_prompt_record();
                       record["temperature"] = 0.3;
                       t.env.config->set_prompt(xp::kDefaultPromptName, record);
                   }),
                   true, {OK, OK}, {"3", "3"}, 4},
        // A file judged in "local" mode is done for that mode only.
        ResumeCase{"JudgeModeChanged", judged_locally, {}, {OK, OK}, back_to_llm, true, {OK, OK}, {"3", "3"}, 4},
        ResumeCase{"ModelChanged", {}, {}, {OK, OK}, on([](BatchResume& t) { t.env.config->set_value("model_name", "other"); }),
                   true, {OK, OK}, {"3", "3"}, 4},
        ResumeCase{"MergedOutputMissing", {}, {}, {OK, OK}, on([](BatchResume& t) { QFile::remove(t.out(1).merged); }),
                   true, {SKIP, OK}, {"", "23"}, 3},
        ResumeCase{"JudgedOutputEdited", {}, {}, {OK, OK},
                   on([](BatchResume& t) {
                       QFile f(t.out(0).final_);
                       ASSERT_TRUE(f.open(QIODevice::Append));
                       f.write("<!-- edited -->\n");
                   }),
                   true, {OK, SKIP}, {"3", ""}, 1},
        ResumeCase{"DamagedManifest", {}, {}, {OK, OK},
                   on([](BatchResume& t) { xp::test::write_file(t.manifest_path(), "{\"format\": \"xhtmlprep-batch\", "); }),
                   true, {OK, OK}, {"123", "123"}, 4},
        ResumeCase{"ForeignManifest", {}, {}, {OK, OK},
                   on([](BatchResume& t) { xp::test::write_file(t.manifest_path(), R"({"files": {"a": {}}})"); }), true,
                   {OK, OK}, {"123", "123"}, 4},
        ResumeCase{"DeeplyNestedManifest", {}, {}, {OK, OK},
                   on([](BatchResume& t) {
                       xp::test::write_file(t.manifest_path(), QByteArray(100000, '[') + QByteArray(100000, ']'));
                   }),
                   true, {OK, OK}, {"123", "123"}, 4},
        ResumeCase{"SkipOff", {}, {}, {OK, OK}, {}, false, {OK, OK}, {"123", "123"}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchResume, PartlyFailedFileAsksOnlyItsOpenQuestions)
{
    fail_request(3)(*this);
    ASSERT_EQ(run(true, true, out_dir).statuses, (QStringList{OK, PARTLY}));
    const QString judged = xp::read_text_file(out(1).final_);
    const int open = int(judged.count(QStringLiteral("llm_gramma_before")));
    ASSERT_GT(open, 0);
    env.server.set_handler(nullptr);
    const Run second = run(true, true, out_dir);
    EXPECT_EQ(second.items, std::size_t(open));
    EXPECT_FALSE(xp::read_text_file(out(1).final_).contains(QStringLiteral("llm_gramma_before")));
}

TEST_F(BatchResume, DamagedManifestIsSetAsideWithAWarning)
{
    xp::test::write_file(manifest_path(), "not json at all");
    EXPECT_EQ(run(true, true, out_dir).statuses, (QStringList{OK, OK}));
    const QStringList aside = QDir(out_dir).entryList({xp::kBatchManifestName + QStringLiteral(".corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(xp::test::read_file(QDir(out_dir).filePath(aside[0])), QByteArray("not json at all"));
    EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - 일괄 처리 기록을 읽을 수 없어")), 1);
    // A new manifest was written in its place.
    EXPECT_TRUE(xp::test::read_file(manifest_path()).contains("\"format\": \"xhtmlprep-batch\""));
}

// The manifest ends its lines as every other file the program writes (CR LF
// on Windows) and a second run reads it back and skips what is done.
TEST_F(BatchResume, ManifestUsesThePlatformLineEndingAndResumes)
{
    xp::set_line_ending_override("\r\n");
    const struct Restore {
        ~Restore() { xp::set_line_ending_override({}); }
    } restore;
    ASSERT_EQ(run(true, true, out_dir).statuses, (QStringList{OK, OK}));
    const QByteArray bytes = xp::test::read_file(manifest_path());
    EXPECT_GT(bytes.count("\r\n"), 3);
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << "every line feed follows a carriage return";
    const Run second = run(true, true, out_dir);
    EXPECT_EQ(second.items, std::size_t(0)) << "nothing asked again";
    EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - 일괄 처리 기록을 읽을 수 없어")), 0);
}

TEST_F(BatchResume, ClosingMessageCountsTheSkippedFiles)
{
    struct Case {
        QStringList statuses;
        const char* text;
    } cases[] = {
        // Each file is counted once: the three counts add up to the files.
        {{SKIP, SKIP, OK}, "일괄 처리 완료: 3개 중 2개 건너뜀, 1개 완료"},
        {{SKIP, xp::kBatchStage1Failed, OK}, "일괄 처리 완료: 3개 중 1개 건너뜀, 1개 완료, 1개 실패"},
        {{SKIP, SKIP, SKIP, SKIP, OK, OK, OK, OK, OK, xp::kBatchStage3Failed,
          xp::kBatchDone + QStringLiteral(" (LLM 요청 1/3개 실패)"), OK},
         "일괄 처리 완료: 12개 중 4개 건너뜀, 6개 완료, 2개 실패"},
        {{SKIP, SKIP}, "일괄 처리 완료: 2개 중 2개 건너뜀, 0개 완료"},
        {{SKIP, xp::kBatchStopped}, "일괄 처리를 중지했습니다."},
        {{OK, OK}, "모든 일괄 처리가 완료되었습니다."},
    };
    for (const Case& c : cases) EXPECT_EQ(xp::batch_summary_text(c.statuses), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(xp::batch_end({SKIP, SKIP}), xp::BatchEnd::AllDone);
}

#ifndef Q_OS_WIN
// `xhtmlprep-cli batch --resume` after the first run was killed with SIGKILL
// while it waited for a judgement: the files done before are not asked
// again, and the outputs are those of one uninterrupted run.
TEST_F(BatchResume, CliResumesABatchKilledHalfWay)
{
    pdfs.clear();
    for (int i = 0; i < 4; ++i) {
        pdfs << QDir(in_dir).filePath(QStringLiteral("doc%1.pdf").arg(i));
        ASSERT_TRUE(QFile::copy(sample_pdf(), pdfs.back()));
    }
    env.config->save_settings();
    // The third file's request hangs until the process is killed.
    std::atomic<bool> killed{false};
    env.server.set_handler([&](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
        if (env.server.judgement_count() == 3)
            for (int i = 0; i < 1500 && !killed; ++i) QThread::msleep(20);
        return std::nullopt;
    });
    QProcess p;
    p.start(QStringLiteral(XHTMLPREP_CLI_PATH),
            QStringList{QStringLiteral("--config-dir"), env.dir.path(), QStringLiteral("batch"), QStringLiteral("--out"), out_dir} + pdfs);
    ASSERT_TRUE(p.waitForStarted());
    for (int i = 0; i < 1000 && env.server.judgement_count() < 3; ++i) QThread::msleep(20);
    ASSERT_EQ(env.server.judgement_count(), 3u);
    ::kill(pid_t(p.processId()), SIGKILL);
    killed = true;
    ASSERT_TRUE(p.waitForFinished(10000));
    env.server.set_handler(nullptr);
    env.server.clear_records();

    const auto r = xp::test::run_cli(QStringList{QStringLiteral("--config-dir"), env.dir.path(), QStringLiteral("batch"),
                                                 QStringLiteral("--resume"), QStringLiteral("--out"), out_dir} + pdfs);
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("doc0.pdf: 건너뜀 (이미 완료)\ndoc1.pdf: 건너뜀 (이미 완료)\n"
                                                       "doc2.pdf: 완료\ndoc3.pdf: 완료\n"));
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("일괄 처리 완료: 4개 중 2개 건너뜀, 2개 완료")))
        << r.err.toStdString();
    EXPECT_EQ(env.server.judgement_count(), 2u);
    EXPECT_EQ(outputs(out_dir), reference());

    // Without --resume everything runs again.
    env.server.clear_records();
    const auto full = xp::test::run_cli(QStringList{QStringLiteral("--config-dir"), env.dir.path(), QStringLiteral("batch"),
                                                    QStringLiteral("--out"), out_dir} + pdfs);
    EXPECT_EQ(full.exit_code, 0);
    EXPECT_EQ(env.server.judgement_count(), 4u);
}
#endif
