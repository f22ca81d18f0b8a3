// `judge --mode` and `batch --mode` of xhtmlprep-cli as separate processes
// against the fake LLM server, with the program's own local judge. Only its
// clause punctuation rule is relied on: a w1 ending in "," is followed by a
// space, answered by a rule.

#include "FakeLlmServer.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "core/ConfigManager.h"
#include "spacing/JudgementRun.h"
#include "spacing/Markers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using xp::test::FakeLlmServer;

namespace {

// Starts the command-line program as a child process for each judge mode and checks exit code,
// output file, messages, log and the requests the fake server received. A fixture gives every test
// its own folder, used as --config-dir, so settings, log, input and output lie side by side. SetUp
// writes the settings and an input of two questions; a test may rewrite them, then runs the
// program and reads the files back. The settings must be complete before the run, because the
// child process sees nothing but the files, its arguments and its environment.
const xp::WordPair kComma{QStringLiteral("그리고"), QStringLiteral("그러나,"), QStringLiteral("이것은"), QString()};
// Whether the local judge can answer this pair is left open, so the tests accept both outcomes:
// one question sent to the server, or none.
const xp::WordPair kOther{QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")};

int free_port()
{
    // The server is destroyed on return, so the port was valid a moment ago and has no listener
    // now. A connection to it fails, which is what the unreachable-server tests need.
    FakeLlmServer gone;
    return gone.port();
}

class CliJudgeModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        write_settings({});
        xp::test::write_file(path("in.xhtml"), (QStringLiteral("<p>") + xp::before_marker(kComma) +
                                                QStringLiteral("</p>\n<p>") + xp::before_marker(kOther) +
                                                QStringLiteral("</p>\n"))
                                                   .toUtf8());
        // The fake answer is "nospaced" while the local comma rule says "spaced". The verdict in
        // the output therefore shows which of the two judges answered kComma.
        server.set_verdict_rule([](const FakeLlmServer::Json&) { return FakeLlmServer::Json("nospaced"); });
    }
    void write_settings(const FakeLlmServer::Json& extra)
    {
        FakeLlmServer::Json settings = FakeLlmServer::Json::object();
        settings["api_url"] = server.url("/api/generate").toStdString();
        // With no retries a failed request is not repeated, so the failure tests stay short and
        // can expect an exact number of failed requests.
        settings["llm_retries"] = 0;
        // Extras are copied after the defaults, so an extra with the same key wins; this is how
        // unreachable() replaces api_url.
        for (auto it = extra.begin(); it != extra.end(); ++it) settings[it.key()] = it.value();
        xp::test::write_file(path("settings.json"), QByteArray::fromStdString(settings.dump(4)));
    }
    // The settings file is rewritten as a whole, so extras from an earlier call are lost. A test
    // that needs another address and a further key must pass both in one write_settings call.
    void unreachable() { write_settings({{"api_url", QStringLiteral("http://127.0.0.1:%1/api/generate").arg(free_port()).toStdString()}}); }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QString out_text() const { return QString::fromUtf8(xp::test::read_file(path("out.xhtml"))); }

    xp::test::ProcessResult cli(const QString& command, QStringList args)
    {
        // The three prepends build the front in reverse: the final order is --config-dir, the
        // folder, the command, then its own arguments.
        args.prepend(command);
        args.prepend(dir.path());
        args.prepend(QStringLiteral("--config-dir"));
        // The API key goes in through the child's environment, so the settings file written here
        // holds none.
        return xp::test::run_cli(args, 60000, {QStringLiteral("XHTMLPREP_API_KEY=sk-test")});
    }
    xp::test::ProcessResult judge(const QString& mode)
    {
        QStringList args{path("in.xhtml"), path("out.xhtml")};
        // An empty mode leaves the option out, so the judge_mode setting or the default decides.
        // Otherwise the option goes before the two paths, as in judge --mode hybrid IN OUT.
        if (!mode.isEmpty()) args = QStringList{QStringLiteral("--mode"), mode} + args;
        return cli(QStringLiteral("judge"), args);
    }

    QTemporaryDir dir;
    FakeLlmServer server;
};

} // namespace

TEST_F(CliJudgeModes, ModeUsageErrorsExitWithTwo)
{
    // Three ways to get the option wrong: no value, an unknown value, and a known value in
    // capitals, which shows that the match is case-sensitive.
    for (const QStringList& args : {QStringList{QStringLiteral("--mode")},
                                    QStringList{QStringLiteral("--mode"), QStringLiteral("offline"), path("in.xhtml"),
                                                path("out.xhtml")},
                                    QStringList{QStringLiteral("--mode"), QStringLiteral("LOCAL"), path("in.xhtml"),
                                                path("out.xhtml")}}) {
        const auto r = cli(QStringLiteral("judge"), args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("--mode"))) << r.err.toStdString();
    }
    EXPECT_EQ(server.request_count(), 0u);
    // The input written by SetUp is valid, so it is the refused option that keeps the output from
    // appearing.
    EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
    // The usage text names the option.
    const auto usage = xp::test::run_cli({});
    // Called without arguments, the program prints its usage to the error stream. Both lines are
    // compared literally and must change together with the usage text.
    EXPECT_TRUE(usage.err.contains("judge [--prompt NAME] [--batch] [--mode llm|hybrid|local] IN OUT")) << usage.err.toStdString();
    EXPECT_TRUE(usage.err.contains("batch [--resume] [--mode llm|hybrid|local] --out OUTDIR PDF...")) << usage.err.toStdString();
}

TEST_F(CliJudgeModes, LocalSendsNothingNeedsNoServerAndExitsZero)
{
    unreachable();
    // Read after unreachable() has rewritten the file, so the comparison at the end covers just
    // what the run itself did.
    const QByteArray settings_before = xp::test::read_file(path("settings.json"));
    const auto r = judge(QStringLiteral("local"));
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(server.request_count(), 0u);
    // The two counts compared below are equal whether the judge answered one question or both: 1
    // and 1, or 2 and 2. This keeps the check independent of kOther.
    const QString text = out_text();
    EXPECT_TRUE(text.contains(xp::after_marker(kComma, QStringLiteral("spaced"), u"rule"))) << text.toStdString();
    // Whatever the judge left stays a question; nothing carries a verdict
    // without its source.
    EXPECT_EQ(text.count(QStringLiteral("llm_gramma_after")), text.count(QStringLiteral("data-source=\"")));
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(QStringLiteral("문서·사전 판정 "))) << r.err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("판정이 없는 질문 "))) << r.err.toStdString();
    EXPECT_TRUE(xp::test::read_file(path("app.log")).contains("INFO - 판정 방식 local: 문서·사전 판정 "));
    // The option holds for this run only: the settings file is not written.
    EXPECT_EQ(xp::test::read_file(path("settings.json")), settings_before);
}

TEST_F(CliJudgeModes, OptionOverridesTheSettingBothWays)
{
    // Here the setting says "local"; the first run follows it, and the second must override it
    // without the file being changed.
    write_settings({{"judge_mode", "local"}});
    // The setting alone: no request.
    ASSERT_EQ(judge(QString()).exit_code, 0);
    EXPECT_EQ(server.request_count(), 0u);
    // --mode llm: every question to the LLM, markers without a source.
    const auto r = judge(QStringLiteral("llm"));
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // Both questions travel in one request of two items. The check is fatal because requests()[0]
    // is read next.
    ASSERT_EQ(server.judgement_count(), 1u);
    EXPECT_EQ(server.requests()[0].items().size(), 2u);
    // The whole file is compared. kComma is "nospaced" here too, although the local rule would
    // have said "spaced", so in this mode the local judge decided nothing.
    EXPECT_EQ(out_text(), xp::test::platform_text(QStringLiteral("<p>") + xp::after_marker(kComma, QStringLiteral("nospaced")) +
                                                  QStringLiteral("</p>\n<p>") + xp::after_marker(kOther, QStringLiteral("nospaced")) +
                                                  QStringLiteral("</p>\n")));
    EXPECT_FALSE(QString::fromUtf8(r.err).contains(QStringLiteral("문서·사전 판정")));
}

TEST_F(CliJudgeModes, HybridAsksOnlyWhatTheLocalJudgeLeft)
{
    const auto r = judge(QStringLiteral("hybrid"));
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // Collects the w1 of every item over all requests, so the checks hold however the questions
    // were grouped.
    std::vector<std::string> sent;
    for (const auto& req : server.requests())
        for (const auto& item : req.items()) sent.push_back(item.value("w1", std::string()));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kComma.w1.toStdString()), 0) << "answered locally, never sent";
    // Two questions less the one answered by the comma rule leave at most one for the server.
    EXPECT_LE(sent.size(), 1u);
    const QString text = out_text();
    EXPECT_TRUE(text.contains(xp::after_marker(kComma, QStringLiteral("spaced"), u"rule")));
    EXPECT_FALSE(text.contains(QStringLiteral("llm_gramma_before")));
    // Each question sent must come back as one marker with the source "llm": none sent gives 0,
    // one sent gives 1. The message checked below reports the same number.
    EXPECT_EQ(text.count(QStringLiteral("data-source=\"llm\"")), int(sent.size()));
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("LLM 질문 %1개").arg(sent.size()))) << r.err.toStdString();
}

TEST_F(CliJudgeModes, UnreachableServerFailsWithTheSentenceAboutTheLocalMode)
{
    unreachable();
    // "hybrid": the local verdicts are written, the rest left open, exit 1.
    // The other question may or may not be answered locally; the comma's is.
    const auto hybrid = judge(QStringLiteral("hybrid"));
    const QString text = out_text();
    EXPECT_TRUE(text.contains(xp::after_marker(kComma, QStringLiteral("spaced"), u"rule")));
    // A remaining before-marker means that a question needed the server, so the run has to fail.
    // Without one the dead server was not needed and the run succeeds.
    if (text.contains(QStringLiteral("llm_gramma_before"))) {
        EXPECT_EQ(hybrid.exit_code, 1);
        EXPECT_TRUE(QString::fromUtf8(hybrid.err).contains(QStringLiteral("문서·사전만"))) << hybrid.err.toStdString();
    } else {
        EXPECT_EQ(hybrid.exit_code, 0) << "nothing was left for the server";
    }

    // A compound no dictionary knows is certainly left for the server: it
    // stays a before-marker beside the comma's local verdict.
    const xp::WordPair open{QStringLiteral("도시의"), QStringLiteral("빗물"), QStringLiteral("관리"), QStringLiteral("계획")};
    // Replaces the input from SetUp, so that exactly one question stays open and the exit code and
    // the text can be checked without a branch.
    xp::test::write_file(path("in.xhtml"), (QStringLiteral("<p>") + xp::before_marker(kComma) + QStringLiteral("</p>\n<p>") +
                                            xp::before_marker(open) + QStringLiteral("</p>\n"))
                                               .toUtf8());
    // The earlier run left an output file; with it gone, the text compared below can come only
    // from this run.
    QFile::remove(path("out.xhtml"));
    const auto left = judge(QStringLiteral("hybrid"));
    EXPECT_EQ(left.exit_code, 1);
    EXPECT_EQ(out_text(), xp::test::platform_text(QStringLiteral("<p>") + xp::after_marker(kComma, QStringLiteral("spaced"), u"rule") +
                                                  QStringLiteral("</p>\n<p>") + xp::before_marker(open) + QStringLiteral("</p>\n")));
    const QString left_err = QString::fromUtf8(left.err);
    EXPECT_TRUE(left_err.contains(QStringLiteral("LLM 질문 1개"))) << left.err.toStdString();
    EXPECT_TRUE(left_err.contains(QStringLiteral("\"문서·사전만 (LLM 없이)\"로 바꾸세요(명령줄에서는 --mode local).")))
        << left.err.toStdString();

    // "llm": nothing written, exit 1, and the sentence.
    QFile::remove(path("out.xhtml"));
    const auto llm = judge(QStringLiteral("llm"));
    EXPECT_EQ(llm.exit_code, 1);
    // The old output was deleted just before, so its absence shows that a run in which every
    // request failed writes no file at all.
    EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
    const QString err = QString::fromUtf8(llm.err);
    // Both questions went out together in one request, and with no retries that makes exactly one
    // failure.
    EXPECT_TRUE(err.contains(QStringLiteral("요청 1개가 모두 실패했습니다."))) << llm.err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("\"문서·사전만 (LLM 없이)\"로 바꾸세요(명령줄에서는 --mode local)."))) << llm.err.toStdString();
}

// A batch whose server cannot be reached names the mode without a server
// once, after the counts, not in the line of every file.
TEST_F(CliJudgeModes, BatchWithoutServerNamesTheLocalModeOnce)
{
    // Address and prompt go into one call because each call replaces the file. The prompt is
    // needed so that the batch gets past its start check and fails at the server instead.
    write_settings({{"api_url", QStringLiteral("http://127.0.0.1:%1/api/generate").arg(free_port()).toStdString()},
                    {"batch_prompt_key", xp::kDefaultPromptName.toStdString()}});
    QStringList pdfs;
    for (const char* name : {"a.pdf", "b.pdf"}) pdfs << xp::test::write_sample_document(path(QString::fromLatin1(name)));
    const QString out_dir = path("out");
    QDir().mkpath(out_dir);
    const auto r = cli(QStringLiteral("batch"), QStringList{QStringLiteral("--mode"), QStringLiteral("hybrid"),
                                                            QStringLiteral("--out"), out_dir} + pdfs);
    EXPECT_EQ(r.exit_code, 1);
    const QString err = QString::fromUtf8(r.err);
    // Two files fail, yet the hint must be counted once; a hint printed per file would give 2.
    EXPECT_EQ(err.count(xp::server_unreachable_hint()), 1) << r.err.toStdString();
    EXPECT_GT(err.indexOf(xp::server_unreachable_hint()), err.indexOf(QStringLiteral("문서·사전 판정 "))) << r.err.toStdString();
    // Each file still says why it failed.
    for (const char* name : {"a.pdf: ", "b.pdf: "})
        EXPECT_TRUE(err.contains(QString::fromLatin1(name) + QStringLiteral("요청 "))) << name << r.err.toStdString();
}

TEST_F(CliJudgeModes, BatchLocalModeNeedsNoPromptAndNoServer)
{
    // This also writes settings without a batch prompt, which the refused run below depends on.
    unreachable();
    const QString pdf = xp::test::write_sample_document(path("sample.pdf"));
    const QString out_dir = path("out");
    QDir().mkpath(out_dir);
    // Without a batch prompt only "local" starts.
    const auto refused = cli(QStringLiteral("batch"), {QStringLiteral("--out"), out_dir, pdf});
    // A missing prompt ends with 2, the code of usage errors, and not with 1, the code of a run
    // that failed.
    EXPECT_EQ(refused.exit_code, 2) << refused.err.toStdString();

    const auto r = cli(QStringLiteral("batch"), {QStringLiteral("--mode"), QStringLiteral("local"), QStringLiteral("--out"), out_dir, pdf});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(r.out).startsWith(QStringLiteral("sample.pdf: 완료"))) << r.out.toStdString();
    EXPECT_EQ(server.request_count(), 0u);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(QStringLiteral("문서·사전 판정 "))) << r.err.toStdString();
    EXPECT_TRUE(xp::test::read_file(path("app.log")).contains("INFO - 일괄 처리 판정 (파일 1개): 문서·사전 판정 "));
    // The output name is the PDF's base name plus a fixed ending, which stays the same in local
    // mode although no LLM took part.
    EXPECT_TRUE(QFileInfo::exists(QDir(out_dir).filePath(QStringLiteral("sample_raw_merged_llm.xhtml"))));

    // Resumed in the same mode, the file is done, whatever it left open.
    const auto again = cli(QStringLiteral("batch"), {QStringLiteral("--resume"), QStringLiteral("--mode"), QStringLiteral("local"),
                                                     QStringLiteral("--out"), out_dir, pdf});
    EXPECT_EQ(again.exit_code, 0) << again.err.toStdString();
    // The exact comparison also shows that the resumed run prints nothing to standard output
    // besides the line for the skipped file.
    EXPECT_EQ(QString::fromUtf8(again.out), xp::test::platform_text(QStringLiteral("sample.pdf: 건너뜀 (이미 완료)\n")));
}
