// Retries of judgement requests: which answers are tried again, how long a
// retry waits (Retry-After, retry-after-ms, back-off), the WARNING records,
// llm_retries, and a stop during a wait. Against the fake server over real
// sockets; waits are recorded instead of slept except where a test says so.

#include "LlmTestEnv.h"
#include "TestUtil.h"
#include "core/AppError.h"
#include "spacing/HttpTransfer.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

using namespace xp;
using namespace std::chrono_literals;
using xp::test::FakeLlmServer;
using xp::test::LlmTestEnv;

namespace {

// The number goes into three of the four fields, so no two pairs from here are alike. The run
// tests rely on that when they tell chunks apart by the w1 of their first question.
WordPair pair_no(int i)
{
    return {QStringLiteral("앞%1").arg(i), QStringLiteral("단%1").arg(i), QStringLiteral("어%1").arg(i), QStringLiteral("뒤")};
}

std::vector<WordPair> pairs(int n)
{
    std::vector<WordPair> out;
    for (int i = 0; i < n; ++i) out.push_back(pair_no(i));
    return out;
}

// With judged false this is the input of a run; with judged true it is the output expected when
// every pair is answered "spaced". Both share one frame, so a run's result can be compared as a
// whole document.
QString document(const std::vector<WordPair>& ps, bool judged = false)
{
    QString text = QStringLiteral("<body>\n");
    for (const WordPair& p : ps)
        text += QStringLiteral("<p>") + (judged ? after_marker(p, QStringLiteral("spaced")) : before_marker(p)) +
                QStringLiteral("</p>\n");
    return text + QStringLiteral("</body>\n");
}

// Sends one chunk with the default prompt. The default chunk holds a single pair, which is why a
// good answer has just the one entry with id 0. No settings are passed in, so each test creates
// its LlmTestEnv before calling this.
Json call(const std::vector<WordPair>& chunk = {pair_no(0)}, const CallOptions& options = {})
{
    const Json record = ConfigManager::default_prompt_record();
    return LlmClient::xhtml().call_llm(chunk, compose_prompt_text(record), record, options);
}

HttpResult reply_with(std::vector<std::pair<std::string, std::string>> headers)
{
    HttpResult r;
    r.status = 429;
    r.headers = std::move(headers);
    return r;
}

// Picks the retry records out of the log in the order they were written, so entry i belongs to
// retry i + 1. A capture stops before \r or \n, which keeps line endings out of the exact text
// comparisons.
QStringList warnings(const LlmTestEnv& env)
{
    QStringList out;
    static const QRegularExpression record(QStringLiteral(" - WARNING - (LLM API 재시도[^\r\n]*)"));
    auto it = record.globalMatch(env.log_text());
    while (it.hasNext()) out << it.next().captured(1);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// The policy's pieces

TEST(RetryPolicy, RetryableStatusesAreTheBusyAndGatewayOnes)
{
    // The 5xx range is not retried as a whole: 501 and 505 are in the refused list below, so the
    // policy has to name its statuses one by one.
    for (long s : {408L, 409L, 429L, 500L, 502L, 503L, 504L}) EXPECT_TRUE(is_retryable_status(s)) << s;
    for (long s : {200L, 400L, 401L, 403L, 404L, 413L, 422L, 501L, 505L}) EXPECT_FALSE(is_retryable_status(s)) << s;
}

TEST(RetryPolicy, RequestedWaitFromEitherHeader)
{
    // A fixed clock is handed to requested_wait, so the waits worked out from dates are exact: a
    // date at now + 5 must give 5000 ms however slowly the test runs.
    const std::time_t now = 1'700'000'000;
    // The C locale keeps day and month names in English, as HTTP dates require; the machine's own
    // locale could produce names that the parser does not know.
    const QString in_five = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(now + 5, Qt::UTC),
                                                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    const QString past = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(now - 60, Qt::UTC),
                                               QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // An empty wait means that no header was usable and the back-off applies, whereas 0 ms, as for
    // a date already past, means to retry at once. An unreadable retry-after-ms does not spoil a
    // good retry-after beside it: "soon" with "3" gives 3000 ms.
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::chrono::milliseconds> wait;
    } cases[] = {
        {{}, std::nullopt},
        {{{"retry-after", "1"}}, 1000ms},
        {{{"retry-after", " 7 "}}, 7000ms},
        {{{"retry-after", "2.5"}}, 2500ms},
        {{{"retry-after", in_five.toStdString()}}, 5000ms},
        {{{"retry-after", past.toStdString()}}, 0ms},
        {{{"retry-after-ms", "250"}}, 250ms},
        {{{"retry-after", "9"}, {"retry-after-ms", "120"}}, 120ms},   // the finer one wins
        {{{"retry-after-ms", "soon"}, {"retry-after", "3"}}, 3000ms},
        {{{"retry-after", "-4"}}, std::nullopt},
        {{{"retry-after", "tomorrow"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = requested_wait(reply_with(c.headers), now);
        // The check for an empty list is needed because front() on an empty vector is undefined,
        // and the first case has no headers.
        EXPECT_EQ(got, c.wait) << (c.headers.empty() ? std::string("none") : c.headers.front().second);
    }
}

// The first argument is the retry number and gives 500 ms doubled for each retry after the first.
// The second, from 0 to 1, scales that from 0.8 to 1.2, with 0.5 leaving it unchanged. For
// 0.999999 the product is 599.9996 ms or a little more, and the fraction is dropped, giving 599.
TEST(RetryPolicy, BackoffDoublesWithJitterUpToThirtySeconds)
{
    EXPECT_EQ(backoff_delay(1, 0.5), 500ms);
    EXPECT_EQ(backoff_delay(2, 0.5), 1000ms);
    EXPECT_EQ(backoff_delay(3, 0.5), 2000ms);
    EXPECT_EQ(backoff_delay(1, 0.0), 400ms);
    EXPECT_EQ(backoff_delay(1, 0.999999), 599ms);
    EXPECT_EQ(backoff_delay(7, 0.5), 30000ms);   // 32 s cut to 30 s
    // The cap holds for the final value, jitter included: 30 s scaled by 1.2 afterwards would be
    // 36 s. The high retry number also checks that repeated doubling does not overflow on its way
    // to the cap.
    EXPECT_EQ(backoff_delay(40, 1.0), 30000ms);
}

TEST(RetryPolicy, RetriesSettingWithItsDefault)
{
    LlmTestEnv env;
    // Zero is a valid setting that turns retries off, and 99 is cut to kMaxRetries. Null, a
    // negative number, a fraction, a string and a boolean are not cut or converted but replaced by
    // the default of 3.
    struct Case {
        Json value;
        int retries;
    } cases[] = {{Json(), 3}, {0, 0}, {1, 1}, {5, 5}, {99, kMaxRetries}, {-1, 3}, {2.5, 3}, {"2", 3}, {true, 3}};
    for (const Case& c : cases) {
        env.config->set_value(kRetriesKey, c.value);
        EXPECT_EQ(llm_retries(*env.config), c.retries) << c.value.dump();
    }
    // Not part of the settings file until someone sets it.
    EXPECT_FALSE(ConfigManager::default_settings().contains(kRetriesKey));
}

TEST(RetryPolicy, RecordText)
{
    EXPECT_EQ(retry_record(2, 3, QStringLiteral("HTTP 429"), 4000ms), QStringLiteral("LLM API 재시도 2/3: HTTP 429, 4.0초 후"));
    // The wait is shown in seconds with one decimal, rounded: 450 ms appears as 0.5.
    EXPECT_EQ(retry_record(1, 1, QStringLiteral("HTTP 503"), 450ms), QStringLiteral("LLM API 재시도 1/1: HTTP 503, 0.5초 후"));
}

// ---------------------------------------------------------------------------
// One request against a server that says "not now"

namespace {

// A refusal that can be retried leads to success only if count is at most retries; attempts is
// then count + 1. With count 100 and retries 2 the request gives up after 3 attempts. A reply that
// is not retried gives 1 attempt whatever retries says.
struct ServerCase {
    const char* name;
    std::string endpoint;
    FakeLlmServer::Reply reply;   // answered to the first `count` requests
    int count;
    int retries;                  // llm_retries
    int attempts;                 // requests the server sees
    bool succeeds;
    const char* reason;           // in every WARNING record ("" when none is written)
};

class RetryAgainstServer : public ::testing::TestWithParam<ServerCase> {};

using R = FakeLlmServer::Reply;

} // namespace

TEST_P(RetryAgainstServer, AttemptsRecordsAndOutcome)
{
    const ServerCase& c = GetParam();
    LlmTestEnv env(c.endpoint);
    env.config->set_value(kRetriesKey, c.retries);
    // A recognisable key, so that the search of the log further down can prove it was not written
    // there.
    env.config->set_value("api_key", "sk-never-in-the-log");
    env.server.set_handler(FakeLlmServer::first_judgements(c.count, c.reply));

    QString failure;
    // An empty failure text stands for success in the checks below. Only AppError is caught; an
    // exception of another kind would fail the test by itself.
    try {
        const Json value = call();
        EXPECT_EQ(value.dump(), R"([{"id":0,"result":"spaced"}])");
    } catch (const AppError& e) {
        failure = e.message();
    }
    EXPECT_EQ(failure.isEmpty(), c.succeeds) << failure.toStdString();
    EXPECT_EQ(int(env.server.judgement_count()), c.attempts);

    const QStringList records = warnings(env);
    const int retried = c.attempts - 1;
    // This has to be an ASSERT, because the loop below indexes records up to retried and would run
    // past the end of a shorter list.
    ASSERT_EQ(records.size(), retried) << env.log_text().toStdString();
    for (int i = 0; i < retried; ++i) {
        EXPECT_TRUE(records[i].startsWith(QStringLiteral("LLM API 재시도 %1/%2: ").arg(i + 1).arg(c.retries)))
            << records[i].toStdString();
        EXPECT_TRUE(records[i].contains(QString::fromUtf8(c.reason))) << records[i].toStdString();
    }
    // One wait per retry: after the last permitted attempt fails, the error is raised without
    // waiting again.
    EXPECT_EQ(int(env.retry_waits().size()), retried);
    // The reply's own log records come once, for the answer that was read.
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM REQUEST]")), c.succeeds ? 1 : 0);
    EXPECT_FALSE(env.log_text().contains(QStringLiteral("sk-never-in-the-log")));
    // The status is expected in the message only for HTTP errors. The malformed body arrives with
    // status 200 and fails for its content instead.
    if (!c.succeeds && c.reply.status >= 400)
        EXPECT_TRUE(failure.contains(QStringLiteral("HTTP %1").arg(c.reply.status))) << failure.toStdString();
}

// The first case uses up its allowance exactly: three refusals, three retries, and the fourth
// attempt is served. The final lambda turns each name into part of the test's name, so names must
// be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAgainstServer,
    ::testing::Values(
        ServerCase{"RateLimitedThenServed", "/v1/chat/completions", R::rate_limited(1), 3, 3, 4, true, "HTTP 429, 1.0초 후"},
        ServerCase{"OllamaBusyThenServed", "/api/generate", R::raw(503, R"({"error": "server busy"})"), 2, 3, 3, true, "HTTP 503"},
        ServerCase{"GatewayTimeoutThenServed", "/api/generate", R::raw(504, "gateway timeout", "text/plain"), 1, 3, 2, true, "HTTP 504"},
        ServerCase{"DroppedThenServed", "/api/generate", R::dropped(), 2, 3, 3, true, "LLM 서버와 통신하지 못했습니다"},
        ServerCase{"RetriesRunOut", "/v1/chat/completions", R::rate_limited(1), 100, 2, 3, false, "HTTP 429"},
        ServerCase{"RetriesOff", "/api/generate", R::raw(503, "{}"), 1, 0, 1, false, ""},
        ServerCase{"UnauthorizedIsNotRetried", "/v1/chat/completions", R::raw(401, R"({"error": "invalid key"})"), 100, 3, 1, false, ""},
        ServerCase{"ForbiddenIsNotRetried", "/v1/chat/completions", R::raw(403, "{}"), 100, 3, 1, false, ""},
        ServerCase{"BadRequestIsNotRetried", "/api/generate", R::raw(400, "{}"), 100, 3, 1, false, ""},
        ServerCase{"NotFoundIsNotRetried", "/api/generate", R::raw(404, "{}"), 100, 3, 1, false, ""},
        ServerCase{"MalformedBodyIsNotRetried", "/api/generate", R::raw(200, "not json"), 100, 3, 1, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryWaits, ServerAskedWaitsAreHonouredUpToSixtySecondsElseBackoff)
{
    LlmTestEnv env;
    std::atomic<int> seen{0};
    // Each request takes the next step of the script; after four refusals, nullopt lets the fake
    // server give its normal judgement.
    env.server.set_handler([&](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
        switch (seen++) {
        case 0: return R::rate_limited(2);
        case 1: return R::raw(429, "{}").with_header("retry-after-ms", "150");
        case 2: return R::rate_limited(3600);
        case 3: return R::raw(503, "{}");
        default: return std::nullopt;
        }
    });
    // Four refusals need four retries; the default of 3 would end the request before the back-off
    // case is reached.
    env.config->set_value(kRetriesKey, 4);
    call();
    const auto waits = env.retry_waits();
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[0], 2000ms);
    EXPECT_EQ(waits[1], 150ms);
    EXPECT_EQ(waits[2], 60000ms);
    // No header: the fourth retry's back-off, 0.5 s doubled three times, with jitter.
    EXPECT_GE(waits[3], 3200ms);
    // The fourth back-off is 500 ms doubled three times, 4000 ms, and jitter spreads it from 0.8
    // to 1.2 times that. It counts from the retry number, so the earlier waits set by headers
    // still move it along.
    EXPECT_LE(waits[3], 4800ms);
    // The record shows the wait after the cut to 60 s, not the 3600 s the server sent.
    EXPECT_EQ(warnings(env).value(2), QStringLiteral("LLM API 재시도 3/4: HTTP 429, 60.0초 후"));
}

TEST(RetryWaits, UnreachableServerIsRetriedAsAConnectionFailure)
{
    LlmTestEnv env;
    int port = 0;
    {
        // The server lives only for this block: it supplies a port that was just in use and, once
        // destroyed, has no listener, so connecting fails.
        FakeLlmServer gone;
        port = gone.port();
    }
    env.config->set_value("api_url", QStringLiteral("http://127.0.0.1:%1/api/generate").arg(port).toStdString());
    EXPECT_THROW(call(), HttpError);
    // The setting is untouched, so the default of 3 retries applies, with one record for each.
    EXPECT_EQ(warnings(env).size(), 3);
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM REQUEST]")), 0);
}

// ---------------------------------------------------------------------------
// Stops

TEST(RetryStop, AStopDuringTheWaitEndsItAtOnceAndSendsNothingMore)
{
    LlmTestEnv env;
    // Recorded waits return without sleeping, so a stop could not fall inside one; this test needs
    // the real 30 s wait to interrupt.
    env.use_real_retry_waits();
    env.server.set_handler(FakeLlmServer::first_judgements(100, R::rate_limited(30)));
    std::atomic<bool> running{true};
    // The 300 ms let the first request be refused and its wait begin. The thread writes to running
    // by reference, so it must be joined before that variable goes out of scope.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        running = false;
    });
    QElapsedTimer timer;
    timer.start();
    CallOptions options;
    options.running = &running;
    EXPECT_THROW(call({pair_no(0)}, options), RequestStopped);
    stopper.join();
    EXPECT_LT(timer.elapsed(), 5000);   // not the 30 s the server asked for
    EXPECT_EQ(env.server.judgement_count(), 1u);
    // The record is written before the wait starts, so the interrupted retry has one although its
    // request was never sent.
    EXPECT_EQ(warnings(env).size(), 1);
}

TEST(RetryStop, ProgramExitDuringTheWaitEndsIt)
{
    LlmTestEnv env;
    env.use_real_retry_waits();
    env.server.set_handler(FakeLlmServer::first_judgements(100, R::rate_limited(30)));
    std::thread exiting([] {
        std::this_thread::sleep_for(300ms);
        LlmClient::shutdown(1000);
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(call(), RequestStopped);
    exiting.join();
    // The shutdown state belongs to the class, not to this env, and would carry over into later
    // tests. The reset comes after the join, so that the other thread cannot shut the client down
    // again behind it.
    LlmClient::reset_shutdown();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(env.server.judgement_count(), 1u);
}

// ---------------------------------------------------------------------------
// Whole runs in both modes

class RetryRun : public ::testing::TestWithParam<bool> {
protected:
    // Members are built before the constructor body runs, so env is ready here. Each test gets a
    // fresh fixture, and running starts out true every time.
    RetryRun() { env.config->set_value("use_llm_parallel", GetParam()); }
    LlmTestEnv env;
    std::atomic<bool> running{true};
};

TEST_P(RetryRun, OnlyRetryableAnswersStillAnswerEveryQuestion)
{
    const auto ps = pairs(85);   // five requests
    xp::test::write_file(env.path("in.xhtml"), document(ps).toUtf8());
    // Every request is first refused: 429, then 503, then a dropped connection.
    std::mutex mutex;
    std::map<std::string, int> tries;   // by the chunk's first question
    env.server.set_handler([&](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
        // The first question's w1 stays the same when a chunk is sent again, so it counts tries
        // per chunk. A single counter would not do, since parallel chunks arrive interleaved.
        const std::string key = r.items().at(0).value("w1", std::string());
        // In parallel mode requests of several chunks can be in hand at once, and they share the
        // map.
        std::lock_guard lock(mutex);
        switch (tries[key]++) {
        case 0: return R::rate_limited(1);
        case 1: return R::raw(503, "{}");
        case 2: return R::dropped();
        default: return std::nullopt;
        }
    });
    JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    ASSERT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Written);
    EXPECT_EQ(run.summary().chunks, 5);
    EXPECT_EQ(run.summary().failed_chunks, 0);
    // Five chunks with four attempts each make 20 requests; the three refusals of each chunk make
    // the 15 warnings below.
    EXPECT_EQ(env.server.judgement_count(), 20u);
    EXPECT_EQ(warnings(env).size(), 15);
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - ")), 0);
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(env.path("out.xhtml"))), xp::test::platform_text(document(ps, true)));
}

TEST_P(RetryRun, OnlyTheLastFailureOfAChunkIsItsFailure)
{
    const auto ps = pairs(45);   // three requests
    xp::test::write_file(env.path("in.xhtml"), document(ps).toUtf8());
    env.config->set_value(kRetriesKey, 1);
    // The chunk holding question 20 is refused twice: it fails, with one
    // ERROR record; the others pass after one refusal each.
    std::mutex mutex;
    std::map<std::string, int> tries;
    env.server.set_handler([&](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
        const std::string key = r.items().at(0).value("w1", std::string());
        std::lock_guard lock(mutex);
        const int n = tries[key]++;
        // Chunks hold 20 questions, so number 20 opens the second one and its w1 is that chunk's
        // key. Were the chunk size changed so that 20 no longer came first, this condition would
        // match nothing and no chunk would fail.
        if (n == 0 || key == pair_no(20).w1.toStdString()) return R::raw(502, "bad gateway", "text/plain");
        return std::nullopt;
    });
    JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    // A failed chunk does not stop the run: the output is still written, and that chunk's 20
    // questions are counted as open.
    ASSERT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Written);
    EXPECT_EQ(run.summary().failed_chunks, 1);
    EXPECT_EQ(run.summary().open_questions, 20);
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - LLM API 실패: ")), 1);
    // Each of the three chunks is retried once, the failing one included, which gives 3 warnings
    // and 6 requests.
    EXPECT_EQ(warnings(env).size(), 3);
    EXPECT_EQ(env.server.judgement_count(), 6u);
}

TEST_P(RetryRun, AStopDuringABackoffEndsTheRunAtOnceAndWritesNothing)
{
    env.use_real_retry_waits();
    xp::test::write_file(env.path("in.xhtml"), document(pairs(45)).toUtf8());
    // An output from before the run, to show that a stopped run leaves the existing file as it
    // was.
    const QByteArray previous("<p>earlier output</p>\n");
    xp::test::write_file(env.path("out.xhtml"), previous);
    env.server.set_handler(FakeLlmServer::first_judgements(1000, R::rate_limited(30)));
    // The 400 ms leave time for the first attempts to be refused, all three of them in parallel
    // mode, so that the stop finds the run waiting.
    std::thread stopper([&] {
        std::this_thread::sleep_for(400ms);
        running = false;
    });
    QElapsedTimer timer;
    timer.start();
    JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    EXPECT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Stopped);
    stopper.join();
    EXPECT_LT(timer.elapsed(), 5000);
    const std::size_t sent = env.server.judgement_count();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(env.server.judgement_count(), sent);   // nothing is sent after the stop
    EXPECT_EQ(sent, GetParam() ? 3u : 1u);           // each chunk's first attempt (parallel) or the first chunk's
    EXPECT_EQ(xp::test::read_file(env.path("out.xhtml")), previous);
    // A chunk cut short by a stop is not logged as a failed one.
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - ")), 0);
}

TEST_P(RetryRun, BatchStageRetriesThroughTheBatchClient)
{
    const auto ps = pairs(30);
    xp::test::write_file(env.path("in.xhtml"), document(ps).toUtf8());
    // The two refusals go to whichever requests come first. In sequence the first chunk takes
    // both; in parallel they may be shared. Either way the default retries suffice, and two
    // refusals plus two answers make 4 requests.
    env.server.set_handler(FakeLlmServer::first_judgements(2, R::rate_limited(1)));
    // Unlike JudgementRun above, llm_clean is not handed a client or a prompt record, so this
    // covers retries with the ones it picks itself.
    const LlmCleanResult r = llm_clean(*env.config, env.path("in.xhtml"), env.path("out.xhtml"), running);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.summary.failed_chunks, 0);
    EXPECT_EQ(env.server.judgement_count(), 4u);
    EXPECT_EQ(QString::fromUtf8(xp::test::read_file(env.path("out.xhtml"))), xp::test::platform_text(document(ps, true)));
}

// Runs every RetryRun test twice, with use_llm_parallel off and on; the lambda puts the mode into
// the test's name.
INSTANTIATE_TEST_SUITE_P(Modes, RetryRun, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Parallel" : "Sequential"); });
