// `xhtmlprep-cli judge` as a separate process against the fake LLM server.

#include "FakeLlmServer.h"
#include "TestUtil.h"
#include "spacing/Markers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <gtest/gtest.h>

using xp::test::FakeLlmServer;

namespace {

// The first words of every question the server was asked.
std::set<std::string> asked_first_words(const FakeLlmServer& server)
{
    // A set, so a question that was asked again after a failure counts once, and the order in
    // which parallel requests arrive does not matter.
    std::set<std::string> asked;
    for (const auto& r : server.requests())
        for (const auto& item : r.items()) asked.insert(item["w1"].get<std::string>());
    return asked;
}

// Gives each test a config folder, a small input with one question, and a fake server of its own
// whose address is written into the settings. judge() starts the program against it; the tests
// then compare the written file with the expected text and look at the requests the server
// recorded. A test that needs other replies changes the server's rule or handler before the run.
class CliJudge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes the framework skip the test body, so no test runs
        // without a folder.
        ASSERT_TRUE(dir.isValid());
        FakeLlmServer::Json settings = FakeLlmServer::Json::object();
        settings["api_url"] = server.url("/api/generate").toStdString();
        settings["model_name"] = "cli-model";
        // Names the record below that --batch picks. Without --batch it has no effect, which the
        // default run checks by expecting another prompt.
        settings["batch_prompt_key"] = "짧게";
        xp::test::write_file(path("settings.json"), QByteArray::fromStdString(settings.dump(4)));
        xp::test::write_file(path("preprocess_prompt.json"), QByteArray(R"({
    "짧게": {"content": "짧게 지시", "temperature": 0.5, "top_p": 0.6, "top_k": 5}
})"));
        const xp::WordPair p{QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")};
        input_text = QStringLiteral("<p>") + xp::before_marker(p) + QStringLiteral("</p>\n");
        // As written: with the platform's line ending.
        expected_text = xp::test::platform_text(QStringLiteral("<p>") + xp::after_marker(p, QStringLiteral("nospaced")) +
                                                QStringLiteral("</p>\n"));
        xp::test::write_file(path("in.xhtml"), input_text.toUtf8());
        // Whatever is asked, the two words belong together, which is the verdict `expected_text`
        // is built from.
        server.set_verdict_rule([](const FakeLlmServer::Json&) { return FakeLlmServer::Json("nospaced"); });
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    xp::test::ProcessResult judge(QStringList args)
    {
        // Each prepend goes to the front, so the last one comes first: {in, out} becomes
        // "--config-dir DIR judge in out".
        args.prepend(QStringLiteral("judge"));
        args.prepend(dir.path());
        args.prepend(QStringLiteral("--config-dir"));
        // The key travels in the environment, not in the arguments or settings.json, so a test
        // that finds it in the log or the output has found a leak by the program.
        return xp::test::run_cli(args, 60000, {QStringLiteral("XHTMLPREP_API_KEY=sk-cli-key")});
    }

    // Reads the field of the "/api/generate" dialect that this fixture configures; chat requests
    // carry their text in messages instead.
    std::string sent_prompt(std::size_t i = 0) const { return server.requests().at(i).json()["prompt"]; }

    QTemporaryDir dir;
    FakeLlmServer server;
    QString input_text;
    QString expected_text;
};

} // namespace

TEST_F(CliJudge, UsageErrorsExitWithTwoAndSendNothing)
{
    const QStringList in_out{path("in.xhtml"), path("out.xhtml")};
    // In turn: no paths, no output, a third path, --prompt without its value, an unknown option,
    // and --batch together with --prompt, which are valid alone but exclude each other.
    const QList<QStringList> cases = {
        {},
        {path("in.xhtml")},
        {path("in.xhtml"), path("out.xhtml"), path("third")},
        {QStringLiteral("--prompt")},
        QStringList{QStringLiteral("--unknown")} + in_out,
        QStringList{QStringLiteral("--batch"), QStringLiteral("--prompt"), QStringLiteral("짧게")} + in_out,
    };
    for (const QStringList& args : cases) {
        const auto r = judge(args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    // Checked once after the loop: none of the calls may have reached the server before its
    // arguments were rejected.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
}

TEST_F(CliJudge, DefaultRunUsesTheSelectedPromptAndTheTabClient)
{
    const auto r = judge({path("in.xhtml"), path("out.xhtml")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("out.xhtml"))), expected_text);
    ASSERT_EQ(server.judgement_count(), 1u);
    // rfind() with position 0 can match at the start only, so a result of 0 means "starts with".
    // The prompt tests use this form throughout.
    EXPECT_EQ(sent_prompt().rfind("당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다.\n제공되는", 0), 0u);
    // One empty line stands before the input block here; the batch stage sends two. The exact
    // breaks are part of what is tested.
    EXPECT_NE(sent_prompt().find("하지 마세요.\n\n[입력]\n[{\"id\": 0"), std::string::npos);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-cli-key");
    // The key reaches neither the output streams nor the log.
    EXPECT_FALSE(r.out.contains("sk-cli-key"));
    EXPECT_FALSE(r.err.contains("sk-cli-key"));
    EXPECT_FALSE(xp::test::read_file(path("app.log")).contains("sk-cli-key"));
    // Shows that the log was written and covers the request, so the missing key above is not just
    // an empty file.
    EXPECT_TRUE(xp::test::read_file(path("app.log")).contains("[LLM REQUEST] URL: "));
}

TEST_F(CliJudge, PromptOptionNamesTheRecord)
{
    ASSERT_EQ(judge({QStringLiteral("--prompt"), QStringLiteral("짧게"), path("in.xhtml"), path("out.xhtml")}).exit_code, 0);
    // An unknown name is no error: the run succeeds with the built-in instruction and its default
    // options.
    ASSERT_EQ(judge({QStringLiteral("--prompt"), QStringLiteral("없는 이름"), path("in.xhtml"), path("out2.xhtml")}).exit_code, 0);
    ASSERT_EQ(server.judgement_count(), 2u);
    EXPECT_EQ(sent_prompt(0).rfind("짧게 지시\n\n제공되는", 0), 0u);
    // Compared as text, so the order of the keys is pinned along with the values.
    EXPECT_EQ(server.requests()[0].json()["options"].dump(), R"({"temperature":0.5,"top_p":0.6,"top_k":5})");
    // The built-in text is followed by an empty line when --prompt is given, but by a single line
    // break in the default run.
    EXPECT_EQ(sent_prompt(1).rfind("당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다.\n\n제공되는", 0), 0u);
    EXPECT_EQ(server.requests()[1].json()["options"].dump(), R"({"temperature":0.1,"top_p":0.9,"top_k":40})");
}

TEST_F(CliJudge, BatchOptionRunsTheBatchStage)
{
    const auto r = judge({QStringLiteral("--batch"), path("in.xhtml"), path("out.xhtml")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("out.xhtml"))), expected_text);
    // The instruction comes from the record that `batch_prompt_key` names; no prompt option is
    // given.
    EXPECT_EQ(sent_prompt().rfind("짧게 지시\n\n제공되는", 0), 0u);
    EXPECT_NE(sent_prompt().find("하지 마세요.\n\n\n[입력]\n[{\"id\": 0"), std::string::npos);
}

TEST_F(CliJudge, ThrottlingAndDroppedConnectionsAreRetried)
{
    // 429 with a short retry-after-ms, then a dropped connection, then an answer.
    std::atomic<int> seen{0};
    // The handler sees a request before the verdict rule does. Returning nullopt passes it on, so
    // from the third request on the normal answer is sent. The counter is atomic because the
    // handler is called outside the test's own thread.
    server.set_handler([&](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
        switch (seen++) {
        // 30 ms shows up in the log as "0.0초", since the wait is printed in seconds with one
        // decimal.
        case 0: return FakeLlmServer::Reply::raw(429, "{}").with_header("retry-after-ms", "30");
        case 1: return FakeLlmServer::Reply::dropped();
        default: return std::nullopt;
        }
    });
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--batch")}}) {
        // Both are reset so that the second mode meets the same 429 and the same dropped
        // connection, and its requests are counted from zero.
        seen = 0;
        server.clear_records();
        const auto r = judge(extra + QStringList{path("in.xhtml"), path("out.xhtml")});
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("out.xhtml"))), expected_text);
        // The throttled request, the dropped one and the answered one: failed attempts count too.
        EXPECT_EQ(server.judgement_count(), 3u);
    }
    const QString log = QString::fromUtf8(xp::test::read_file(path("app.log")));
    // The log is not removed between the two runs, so each message is expected once per mode,
    // twice in all.
    EXPECT_EQ(log.count(QStringLiteral(" - WARNING - LLM API 재시도 1/3: HTTP 429, 0.0초 후")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral(" - WARNING - LLM API 재시도 2/3: ")), 2);
    // A failure that a retry made good must stay a warning.
    EXPECT_EQ(log.count(QStringLiteral(" - ERROR - ")), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("sk-cli-key")));
}

TEST_F(CliJudge, ProgressLinesSayTheTimeLeftAndTheTokensAtTheEnd)
{
    QString text;
    // A request takes up to 20 questions: 81 make four full ones and a fifth with a single
    // question.
    for (int i = 0; i < 81; ++i)   // five requests
        text += QStringLiteral("<p>") +
                xp::before_marker({QStringLiteral("앞"), QStringLiteral("단%1").arg(i), QStringLiteral("어"), QStringLiteral("뒤")}) +
                QStringLiteral("</p>\n");
    xp::test::write_file(path("many.xhtml"), text.toUtf8());
    // Reported for each answer, so five answers add up to 5 × 900 = 4,500 tokens in and 5 × 40 =
    // 200 out, the sums in the last line.
    server.set_usage(900, 40);
    const auto r = judge({path("many.xhtml"), path("out.xhtml")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QStringList lines = xp::test::platform_lines(r.err, Qt::SkipEmptyParts);
    // Three answered chunks give a pace: from the fourth report on.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("진행: 1/5"), QStringLiteral("진행: 2/5"), QStringLiteral("진행: 3/5"),
                                  QStringLiteral("진행: 4/5 · 남은 시간 약 1분 미만"),
                                  QStringLiteral("진행: 5/5 · 남은 시간 약 1분 미만"),
                                  QStringLiteral("토큰: 입력 4,500 · 출력 200")}))
        << r.err.toStdString();
}

TEST_F(CliJudge, UnauthorizedFailsAtOnce)
{
    // Unlike 429, a 401 will not change by asking again: one request, no retry record in the log
    // and no output file.
    server.set_handler([](const FakeLlmServer::Request&) {
        return std::optional(FakeLlmServer::Reply::raw(401, R"({"error": "invalid api key"})"));
    });
    const auto r = judge({path("in.xhtml"), path("out.xhtml")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("HTTP 401"))) << r.err.toStdString();
    EXPECT_EQ(server.judgement_count(), 1u);
    EXPECT_FALSE(xp::test::read_file(path("app.log")).contains("재시도"));
    EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
}

TEST_F(CliJudge, UnreadableInputFailsWithAMessageAndNoOutput)
{
    // The byte 0xFF cannot occur in UTF-8, so reading the input fails before a question can be
    // formed, and the server sees no request.
    xp::test::write_file(path("bad.xhtml"), QByteArray("<p>\xff</p>"));
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--batch")}}) {
        const auto r = judge(extra + QStringList{path("bad.xhtml"), path("out.xhtml")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// ---------------------------------------------------------------------------
// Failed requests in both dialects and both modes, with and without --batch:
// exit codes, the sentences on stderr and the bytes left behind.

namespace {

// One combination to run the tests with: `name` becomes the last part of the test's name,
// `endpoint` selects the dialect, `parallel` goes into the settings and `batch` onto the command
// line.
struct JudgeMode {
    const char* name;
    const char* endpoint;
    bool parallel;
    bool batch;
};

// Adds a document of 45 questions to the base fixture and repeats each test for every JudgeMode.
// document() builds both the input and the expected output, with a function that says how each
// question is written, so the tests compare whole files and notice a change anywhere in them. Each
// test has to call write_settings() before it runs the program, or the settings of the base
// fixture stay in force and the mode is not applied.
class CliJudgeFailures : public CliJudge, public ::testing::WithParamInterface<JudgeMode> {
protected:
    void SetUp() override
    {
        // The base goes first: it creates the prompts that --batch reads.
        CliJudge::SetUp();
        for (int i = 0; i < 45; ++i) {   // three requests: 20, 20 and 5 questions
            // The number makes each first word unique, so that word alone can identify a question
            // in the sets and in the expected documents.
            const xp::WordPair p{QStringLiteral("앞%1").arg(i), QStringLiteral("단%1").arg(i), QStringLiteral("어%1").arg(i),
                                 QStringLiteral("뒤")};
            pairs.push_back(p);
        }
        xp::test::write_file(path("many.xhtml"), document([](const xp::WordPair& p) { return loose(p); }).toUtf8());
    }

    void write_settings(const QString& url)
    {
        // Starts from an empty object and replaces the base file as a whole; a key not set here
        // falls back to the program's default.
        FakeLlmServer::Json settings = FakeLlmServer::Json::object();
        settings["api_url"] = url.toStdString();
        settings["batch_prompt_key"] = "짧게";
        settings["use_llm_parallel"] = GetParam().parallel;
        // A failed request stays failed here; retries have tests of their own.
        settings["llm_retries"] = 0;
        xp::test::write_file(path("settings.json"), QByteArray::fromStdString(settings.dump(4)));
    }

    xp::test::ProcessResult run_judge(const QString& in, const QString& out)
    {
        QStringList args{in, out};
        if (GetParam().batch) args.prepend(QStringLiteral("--batch"));
        return judge(args);
    }

    // A before-marker with two spaces: read as a question, but not the bytes
    // the program would write for it.
    static QString loose(const xp::WordPair& p)
    {
        // The odd spacing gives a question the program rewrote away: it would come back with its
        // usual spacing, while one left untouched keeps both spaces.
        return QStringLiteral("<em class=\"llm_gramma_before\" data-prev=\"%1\" data-next=\"%2\">%3  %4</em>")
            .arg(p.prev_w, p.next_w, p.w1, p.w2);
    }
    QString document(const std::function<QString(const xp::WordPair&)>& marker) const
    {
        QString text = QStringLiteral("<body>\n");
        for (const xp::WordPair& p : pairs) text += QStringLiteral("<p>") + marker(p) + QStringLiteral("</p>\n");
        return text + QStringLiteral("</body>\n");
    }

    std::vector<xp::WordPair> pairs;
};

} // namespace

TEST_P(CliJudgeFailures, ServerRefusingWritesNothingAndExitsOne)
{
    {
        FakeLlmServer gone;   // a loopback port nobody listens on any more
        // The address has to be taken while the server lives; its end at the closing brace then
        // makes connections to that port fail.
        write_settings(gone.url(GetParam().endpoint));
    }
    // CRLF and different content, so that even a rewrite in another line ending would be noticed.
    const QByteArray previous("<p>검토를 마친 이전 결과</p>\r\n");
    xp::test::write_file(path("out.xhtml"), previous);
    const auto r = run_judge(path("many.xhtml"), path("out.xhtml"));
    EXPECT_EQ(r.exit_code, 1);
    const QStringList err = xp::test::platform_lines(r.err);
    // Searches for a whole line, since other lines such as progress reports may come before it.
    // The 45 questions make the three requests named in it.
    const qsizetype at = err.indexOf(QStringLiteral("요청 3개가 모두 실패했습니다."));
    ASSERT_NE(at, -1) << r.err.toStdString();
    // The first failure's message on the next line.
    EXPECT_TRUE(err.value(at + 1).contains(QStringLiteral("127.0.0.1"))) << r.err.toStdString();
    // With nothing written there is no path to report; a run that succeeds in part prints it, as
    // the next test shows.
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(xp::test::read_file(path("out.xhtml")), previous);
}

TEST_P(CliJudgeFailures, EverySecondRequestFailingLeavesThoseQuestionsForTheNextRun)
{
    write_settings(server.url(GetParam().endpoint));
    // In parallel mode requests can arrive at the same time, and both the counter and the set are
    // changed in the handler.
    std::mutex mutex;
    int seen = 0;
    std::set<std::string> failed_w1;
    server.set_verdict_rule([](const FakeLlmServer::Json&) { return FakeLlmServer::Json("nospaced"); });
    server.set_handler([&](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
        std::lock_guard lock(mutex);
        // Requests 1 and 3 are answered and 2 is dropped, so one of three fails. In parallel mode
        // the second to arrive may be the one with 5 questions, so the number of open words is
        // taken from `failed_w1` and not written as 20.
        if (++seen % 2 == 1) return std::nullopt;
        for (const auto& item : r.items()) failed_w1.insert(item["w1"].get<std::string>());
        return FakeLlmServer::Reply::dropped();
    });
    const auto first = run_judge(path("many.xhtml"), path("mid.xhtml"));
    // A partial result still exits with 1, but the file is written and its path printed on stdout.
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(QString::fromUtf8(first.out), xp::test::platform_text(path("mid.xhtml") + QLatin1Char('\n')));
    ASSERT_FALSE(failed_w1.empty());
    EXPECT_TRUE(QString::fromUtf8(first.err).contains(
        QStringLiteral("요청 3개 중 1개 실패: 낱말 %1개는 질문으로 남겨 두었습니다. 다시 실행하면 그 낱말만 묻습니다.")
            .arg(failed_w1.size())))
        << first.err.toStdString();
    const auto open = [&](const xp::WordPair& p) { return failed_w1.count(p.w1.toStdString()) > 0; };
    // Failed questions must keep their original bytes, double space included, while the others
    // become answered markers.
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("mid.xhtml"))),
              xp::test::platform_text(document([&](const xp::WordPair& p) {
                  return open(p) ? loose(p) : xp::after_marker(p, QStringLiteral("nospaced"));
              })));

    // Without a handler the verdict rule answers everything again. The records are cleared so that
    // the set below holds the second run's questions alone.
    server.set_handler(nullptr);
    server.clear_records();
    const auto second = run_judge(path("mid.xhtml"), path("final.xhtml"));
    EXPECT_EQ(second.exit_code, 0) << second.err.toStdString();
    // Equality works both ways: no open question is forgotten and no answered one is asked again.
    EXPECT_EQ(asked_first_words(server), failed_w1);
    EXPECT_FALSE(second.err.contains("실패"));
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("final.xhtml"))),
              xp::test::platform_text(document([](const xp::WordPair& p) {
                  return xp::after_marker(p, QStringLiteral("nospaced"));
              })));
}

// Without --batch both dialects run in both modes; with it, one mode per dialect stands for the
// rest.
INSTANTIATE_TEST_SUITE_P(
    DialectsModes, CliJudgeFailures,
    ::testing::Values(JudgeMode{"OllamaSequential", "/api/generate", false, false},
                      JudgeMode{"OllamaParallel", "/api/generate", true, false},
                      JudgeMode{"ChatSequential", "/v1/chat/completions", false, false},
                      JudgeMode{"ChatParallel", "/v1/chat/completions", true, false},
                      JudgeMode{"BatchOllamaParallel", "/api/generate", true, true},
                      JudgeMode{"BatchChatSequential", "/v1/chat/completions", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Servers that answer like real models, with llm_structured_output on and off

namespace {

// Lets the fake server wrap or distort its replies in ways set by a Habit, and makes the verdict
// depend on the question. The tests compare the result with judged(), the document a well-behaved
// server would lead to. It inherits the 45 questions but not the list of modes, which is given
// again at the end.
class CliJudgeHabits : public CliJudgeFailures {
protected:
    void SetUp() override
    {
        CliJudgeFailures::SetUp();
        // Even questions join, odd ones are spaced: a reply read wrongly shows.
        server.set_verdict_rule([](const FakeLlmServer::Json& item) {
            // The word is one letter and a number: "단7" gives 7, which is odd, so the verdict is
            // "spaced". With one verdict for all, answers matched to the wrong question would go
            // unnoticed.
            const int n = QString::fromStdString(item.value("w1", std::string())).mid(1).toInt();
            return FakeLlmServer::Json(n % 2 == 0 ? "nospaced" : "spaced");
        });
    }
    // Hides the inherited overload that takes a URL; here the address is always the fixture's own
    // server.
    void write_settings(bool structured)
    {
        FakeLlmServer::Json settings = FakeLlmServer::Json::object();
        settings["api_url"] = server.url(GetParam().endpoint).toStdString();
        settings["batch_prompt_key"] = "짧게";
        settings["use_llm_parallel"] = GetParam().parallel;
        settings["llm_retries"] = 0;
        settings["llm_structured_output"] = structured;
        xp::test::write_file(path("settings.json"), QByteArray::fromStdString(settings.dump(4)));
    }
    QString verdict_of(const xp::WordPair& p) const
    {
        // Has to follow the same rule as the server's in SetUp(), or the expected documents no
        // longer match the answers.
        return p.w1.mid(1).toInt() % 2 == 0 ? QStringLiteral("nospaced") : QStringLiteral("spaced");
    }
    QString judged(const std::function<bool(const xp::WordPair&)>& open = {}) const
    {
        return xp::test::platform_text(document([&](const xp::WordPair& p) {
            // Calling an empty std::function throws, so `open` is tested first; without it every
            // question counts as answered.
            return open && open(p) ? loose(p) : xp::after_marker(p, verdict_of(p));
        }));
    }
    int shape_requests() const
    {
        int n = 0;
        // Counts the requests that ask for a reply format, which tells whether the setting reached
        // the wire.
        for (const auto& r : server.requests()) n += r.asks_reply_shape() ? 1 : 0;
        return n;
    }
    QString output(const QString& name) const { return QString::fromUtf8(xp::test::read_file(path(name))); }
};

using Habit = FakeLlmServer::Habit;

} // namespace

TEST_P(CliJudgeHabits, WithTheSettingOnEveryHabitGivesTheDocumentOfACleanServer)
{
    const struct {
        const char* name;
        Habit habit;
        bool readable_when_off;   // the strict reading of the reply text copes
    } habits[] = {
        {"Clean", Habit::Clean, true},
        {"ProseAround", Habit::ProseAround, false},
        {"InlineReasoning", Habit::InlineReasoning, false},
        {"FenceInTheMiddle", Habit::FenceInTheMiddle, false},
        {"RespelledVerdicts", Habit::RespelledVerdicts, true},
        {"DigitTextIds", Habit::DigitTextIds, false},
        {"WrappingObject", Habit::WrappingObject, false},
        {"ReasoningField", Habit::ReasoningField, true},
    };
    for (const auto& h : habits) {
        server.set_habit(h.habit);
        write_settings(true);
        server.clear_records();
        // A document left by the previous habit would be identical to the expected one and hide a
        // run that wrote nothing.
        QFile::remove(path("out.xhtml"));
        const auto on = run_judge(path("many.xhtml"), path("out.xhtml"));
        EXPECT_EQ(on.exit_code, 0) << h.name << ": " << on.err.toStdString();
        EXPECT_EQ(output("out.xhtml"), judged()) << h.name;
        // Three requests for 45 questions: the replies were understood at the first attempt and
        // nothing was asked twice.
        EXPECT_EQ(server.judgement_count(), 3u) << h.name;
        EXPECT_EQ(shape_requests(), 3) << h.name;

        write_settings(false);
        server.clear_records();
        const auto off = run_judge(path("many.xhtml"), path("off.xhtml"));
        EXPECT_EQ(shape_requests(), 0) << h.name;
        // With the setting off, a habit the strict reading cannot handle makes the run fail. This
        // shows that the setting makes the difference and not the server.
        EXPECT_EQ(off.exit_code, h.readable_when_off ? 0 : 1) << h.name << ": " << off.err.toStdString();
        // A run that could not read the replies names the setting.
        EXPECT_EQ(QString::fromUtf8(off.err).contains(QStringLiteral("답 형식 지정 (JSON 스키마)")), !h.readable_when_off)
            << h.name << ": " << off.err.toStdString();
    }
}

TEST_P(CliJudgeHabits, AServerRefusingTheSchemaIsAskedAgainWithoutIt)
{
    server.set_refuse_reply_shape(true);
    // The previous test shows this habit to be unreadable with the setting off. Success here means
    // the tolerant reading stays in use even after the schema itself has been dropped.
    server.set_habit(Habit::ProseAround);
    write_settings(true);
    const auto r = run_judge(path("many.xhtml"), path("out.xhtml"));
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(output("out.xhtml"), judged());
    const auto reqs = server.requests();
    // Refused (up to one per request already on its way), each asked again
    // without the field, and no later request carries it.
    const int refused = shape_requests();
    EXPECT_GE(refused, 1);
    // One after another, the first refusal is known before the next request leaves. In parallel
    // all three may already be under way.
    EXPECT_LE(refused, GetParam().parallel ? 3 : 1);
    // Each refusal costs one more request: 4 in sequence, and up to 6 in parallel.
    EXPECT_EQ(server.judgement_count(), 3u + std::size_t(refused));
    // However many requests were refused, the log mentions it once.
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(path("app.log"))).count(QStringLiteral(" - WARNING - LLM 서버가 답 형식 지정(")), 1);
}

TEST_P(CliJudgeHabits, QuestionsAReplyLeftOutStayOpenInBothSettingsAndExitOne)
{
    server.set_habit(Habit::MissingId);   // the last question of every request
    std::set<std::string> left_out;
    // An answer that is not there cannot be recovered by reading more tolerantly, so both settings
    // must give the same result.
    for (const bool structured : {false, true}) {
        write_settings(structured);
        server.clear_records();
        const auto r = run_judge(path("many.xhtml"), path("mid.xhtml"));
        EXPECT_EQ(r.exit_code, 1) << structured;
        left_out.clear();
        for (const auto& req : server.requests()) {
            const auto items = req.items();
            // The questions are numbered from 0 and split 20, 20 and 5, so the last ones are
            // numbers 19, 39 and 44.
            if (!items.empty()) left_out.insert(items.back()["w1"].get<std::string>());
        }
        // Fatal, because the expected document and the second run both rest on this set.
        ASSERT_EQ(left_out.size(), 3u);
        const auto open = [&](const xp::WordPair& p) { return left_out.count(p.w1.toStdString()) > 0; };
        EXPECT_EQ(output("mid.xhtml"), judged(open)) << structured;
        // A reply with one gap counts as a failed request, yet its other answers are kept: three
        // requests failed but just three words stay open.
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("요청 3개 중 3개 실패: 낱말 3개는 질문으로 남겨 두었습니다.")))
            << r.err.toStdString();
    }
    // A second run asks only them.
    server.set_habit(Habit::Clean);
    server.clear_records();
    // Goes on from the file of the last loop pass. `left_out` is cleared and filled in each pass,
    // so it belongs to that same run.
    const auto second = run_judge(path("mid.xhtml"), path("final.xhtml"));
    EXPECT_EQ(second.exit_code, 0) << second.err.toStdString();
    EXPECT_EQ(asked_first_words(server), left_out);
    EXPECT_EQ(output("final.xhtml"), judged());
}

TEST_P(CliJudgeHabits, RepliesWithoutAnyVerdictWriteNothingAndExitOne)
{
    server.set_habit(Habit::WrappingObject);   // read as one object without an id
    // The setting must be off: the first test of this group shows that the same replies are
    // readable with it on.
    write_settings(false);
    const auto r = run_judge(path("many.xhtml"), path("out.xhtml"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("요청 3개가 모두 실패했습니다."))) << r.err.toStdString();
    // Unlike a gap in a reply, which leaves a partial document, no verdict at all leaves no file.
    EXPECT_FALSE(QFileInfo::exists(path("out.xhtml")));
}

// A derived fixture does not take over the base's instantiation; without its own list these tests
// would have no modes to run in.
INSTANTIATE_TEST_SUITE_P(
    DialectsModes, CliJudgeHabits,
    ::testing::Values(JudgeMode{"OllamaSequential", "/api/generate", false, false},
                      JudgeMode{"ChatParallel", "/v1/chat/completions", true, false},
                      JudgeMode{"ChatSequential", "/v1/chat/completions", false, false},
                      JudgeMode{"BatchOllamaParallel", "/api/generate", true, true}),
    [](const auto& info) { return std::string(info.param.name); });
