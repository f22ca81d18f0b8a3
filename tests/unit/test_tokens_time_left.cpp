// Token counts the services report, summed per run in both dialects with
// "unknown" where a reply has none; and the time left of a batch from the
// pace of its answered chunks.

#include "LlmTestEnv.h"
#include "TestUtil.h"
#include "batch/BatchMeter.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"
#include "spacing/TokenUsage.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace xp;
using xp::test::FakeLlmServer;
using xp::test::LlmTestEnv;

namespace {

QString document(int n)
{
    QString text;
    for (int i = 0; i < n; ++i)
        text += QStringLiteral("<p>") +
                before_marker({QStringLiteral("앞"), QStringLiteral("단%1").arg(i), QStringLiteral("어"), QStringLiteral("뒤")}) +
                QStringLiteral("</p>\n");
    return text;
}

} // namespace

TEST(TokenUsage, TextSaysUnknownAndAtLeastWhereRepliesLackCounts)
{
    struct Reply {
        std::optional<long long> in, out;
    };
    struct Case {
        std::vector<Reply> replies;
        const char* text;
    } cases[] = {
        {{}, "토큰: 입력 알 수 없음 · 출력 알 수 없음"},
        {{{std::nullopt, std::nullopt}}, "토큰: 입력 알 수 없음 · 출력 알 수 없음"},
        {{{12000, 2000}, {345, 345}}, "토큰: 입력 12,345 · 출력 2,345"},
        {{{0, 0}}, "토큰: 입력 0 · 출력 0"},   // zero is a count, not unknown
        {{{1000, std::nullopt}, {500, std::nullopt}}, "토큰: 입력 1,500 · 출력 알 수 없음"},
        {{{1000, 10}, {std::nullopt, std::nullopt}}, "토큰: 입력 1,000 이상 · 출력 10 이상"},
        {{{1234567, 999}}, "토큰: 입력 1,234,567 · 출력 999"},
    };
    for (const Case& c : cases) {
        TokenUsage u;
        for (const Reply& r : c.replies) u.add_reply(r.in, r.out);
        EXPECT_EQ(u.text(), QString::fromUtf8(c.text)) << c.text;
    }
    TokenUsage a, b;
    a.add_reply(10, 1);
    b.add_reply(std::nullopt, 2);
    a.add(b);
    EXPECT_EQ(a.text(), QStringLiteral("토큰: 입력 10 이상 · 출력 3"));
}

TEST(TokenUsage, CountsAreReadFromEitherDialectsReply)
{
    using J = Json;
    struct Case {
        const char* body;
        bool ollama;
        std::optional<long long> in, out;
    } cases[] = {
        {R"({"response": "[]", "prompt_eval_count": 310, "eval_count": 42})", true, 310, 42},
        {R"({"response": "[]"})", true, std::nullopt, std::nullopt},
        {R"({"response": "[]", "eval_count": 5})", true, std::nullopt, 5},
        {R"({"choices": [], "usage": {"prompt_tokens": 1200, "completion_tokens": 80, "total_tokens": 1280}})", false, 1200, 80},
        {R"({"choices": []})", false, std::nullopt, std::nullopt},
        {R"({"choices": [], "usage": null})", false, std::nullopt, std::nullopt},
        {R"({"choices": [], "usage": {"prompt_tokens": "12", "completion_tokens": -3}})", false, std::nullopt, std::nullopt},
        {R"({"choices": [], "usage": {"prompt_tokens": 1.5}})", false, std::nullopt, std::nullopt},
        {R"({"choices": [], "prompt_eval_count": 9})", false, std::nullopt, std::nullopt},   // not this dialect's field
    };
    for (const Case& c : cases) {
        const auto [in, out] = reply_token_counts(J::parse(c.body), c.ollama);
        EXPECT_EQ(in, c.in) << c.body;
        EXPECT_EQ(out, c.out) << c.body;
    }
}

class RunTokens : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(RunTokens, SummedOverTheRequestsOfARun)
{
    LlmTestEnv env(std::get<0>(GetParam()));
    env.config->set_value("use_llm_parallel", std::get<1>(GetParam()));
    xp::test::write_file(env.path("in.xhtml"), document(45).toUtf8());   // three requests
    std::atomic<bool> running{true};

    env.server.set_usage(1000, 150);
    // A refused first attempt is no reply: it costs nothing here.
    env.server.set_handler(FakeLlmServer::first_judgements(1, FakeLlmServer::Reply::rate_limited(1)));
    JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    ASSERT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Written);
    EXPECT_EQ(run.summary().tokens.text(), QStringLiteral("토큰: 입력 3,000 · 출력 450"));
    EXPECT_EQ(env.log_count(QStringLiteral(" - INFO - LLM 판정 끝 (요청 3개, 실패 0개): 토큰: 입력 3,000 · 출력 450")), 1);

    env.server.set_handler(nullptr);
    env.server.set_usage(-1, -1);
    const LlmCleanResult batch = llm_clean(*env.config, env.path("in.xhtml"), env.path("out2.xhtml"), running);
    ASSERT_TRUE(batch.written);
    EXPECT_EQ(batch.summary.tokens.replies, 3);
    EXPECT_EQ(batch.summary.tokens.text(), QStringLiteral("토큰: 입력 알 수 없음 · 출력 알 수 없음"));
}

INSTANTIATE_TEST_SUITE_P(DialectsAndModes, RunTokens,
                         ::testing::Combine(::testing::Values("/api/generate", "/v1/chat/completions"), ::testing::Bool()));

TEST(RunProgress, AnsweredObserverCountsEveryChunkInBothModes)
{
    for (bool parallel : {false, true}) {
        LlmTestEnv env;
        env.config->set_value("use_llm_parallel", parallel);
        env.config->set_value("llm_retries", 0);
        xp::test::write_file(env.path("in.xhtml"), document(61).toUtf8());   // four requests
        env.server.set_handler(FakeLlmServer::first_judgements(1, FakeLlmServer::Reply::raw(500, "{}")));
        std::atomic<bool> running{true};
        JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
        std::vector<std::pair<int, int>> seen;
        run.set_answered_observer([&](int done, int total) { seen.emplace_back(done, total); });
        ASSERT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Written);
        // A failed chunk is answered too: nothing more will be asked for it.
        EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}})) << parallel;
    }
}

// ---------------------------------------------------------------------------
// Time left

TEST(TimeLeft, Texts)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "남은 시간 약 1분 미만"},       {59.9, "남은 시간 약 1분 미만"}, {60, "남은 시간 약 1분"},
        {61, "남은 시간 약 2분"},           {719, "남은 시간 약 12분"},     {3540, "남은 시간 약 59분"},
        {3541, "남은 시간 약 1시간"},       {3600, "남은 시간 약 1시간"},   {3601, "남은 시간 약 1시간 1분"},
        {7500, "남은 시간 약 2시간 5분"},
    };
    for (const Case& c : cases) EXPECT_EQ(time_left_text(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(TimeLeft, EstimateNeedsAFewAnsweredChunks)
{
    EXPECT_EQ(estimate_seconds_left(10, 0, 5), std::nullopt);
    EXPECT_EQ(estimate_seconds_left(10, kMinAnsweredForEstimate - 1, 5), std::nullopt);
    EXPECT_EQ(estimate_seconds_left(12, 3, 9), 36.0);   // 4 s a chunk, 9 to go
    EXPECT_EQ(estimate_seconds_left(12, 3, 0), 0.0);
}

TEST(BatchMeter, ChunksStillToAskIncludeTheFilesNotYetJudgedAtTheirAverage)
{
    double now = 100;
    BatchMeter meter(5, [&] { return now; });
    EXPECT_EQ(meter.seconds_left(), std::nullopt);

    meter.answered(0, 0, 4);   // file 0: four chunks, the clock starts
    now = 102;
    meter.answered(0, 1, 4);
    EXPECT_EQ(meter.seconds_left(), std::nullopt);   // one chunk is too few
    now = 106;
    meter.answered(0, 3, 4);
    // 2 s a chunk; 1 chunk of file 0 and four files at 4 chunks each to go.
    EXPECT_EQ(meter.seconds_left(), 2.0 * (1 + 4 * 4));

    meter.answered(0, 4, 4);
    meter.ended(0);
    meter.ended(1);            // failed before its judgement: asks nothing
    meter.answered(2, 0, 2);   // file 2: two chunks; the average is now 3
    now = 108;
    // 4 answered in 8 s; file 2's two and files 3, 4 at three each.
    EXPECT_EQ(meter.seconds_left(), 2.0 * (2 + 2 * 3));

    for (int row : {2, 3, 4}) meter.ended(row);
    EXPECT_EQ(meter.seconds_left(), 0.0);
}

// The time shown during a batch: chunks that take 2 s and 10 s in turn make
// the estimate after each chunk go up and down; the shown time only counts
// down. A stretch of slow chunks makes it grow, and nothing left shows 0.
TEST(BatchMeter, ShownTimeLeftCountsDownThroughUnevenChunksAndGrowsInASlowStretch)
{
    struct Case {
        const char* name;
        std::vector<double> chunk_seconds;
        bool may_grow;
    };
    std::vector<double> uneven{6, 6, 6}, slow_stretch;
    for (int i = 0; i < 37; ++i) uneven.push_back(i % 2 == 0 ? 2 : 10);
    for (int i = 0; i < 40; ++i) slow_stretch.push_back(i < 20 ? 1 : 20);
    const Case cases[] = {{"uneven", uneven, false}, {"slow_stretch", slow_stretch, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double now = 0;
        BatchMeter meter(1, [&] { return now; });
        const int total = int(c.chunk_seconds.size());
        meter.answered(0, 0, total);
        std::vector<double> estimates, shown;
        for (int k = 0; k < total; ++k) {
            now += c.chunk_seconds[std::size_t(k)];
            meter.answered(0, k + 1, total);
            const std::optional<double> estimate = meter.seconds_left();
            const std::optional<double> s = meter.shown_seconds_left();
            ASSERT_EQ(estimate.has_value(), s.has_value()) << k;
            if (!s) continue;
            estimates.push_back(*estimate);
            shown.push_back(*s);
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), 0.0);   // every chunk answered
        const auto rises = [](const std::vector<double>& v) {
            int n = 0;
            for (std::size_t i = 1; i < v.size(); ++i) n += v[i] > v[i - 1];
            return n;
        };
        // The estimates themselves rise again and again in both cases.
        EXPECT_GE(rises(estimates), 5);
        if (c.may_grow) {
            // Grows once the slow chunks begin (the 18th estimate is the
            // last of the quick ones), and comes down again as they end.
            const double before = shown[17];
            EXPECT_GT(*std::max_element(shown.begin() + 18, shown.end()), before + 20);
        } else {
            EXPECT_EQ(rises(shown), 0);
        }
    }
}

TEST(BatchMeter, ShownTimeLeftFollowsTheClockBetweenSteadyEstimates)
{
    TimeLeftSmoothing s;
    EXPECT_EQ(s.update(std::nullopt, 0), std::nullopt);
    EXPECT_EQ(s.update(300.0, 10), 300.0);
    // Within the band (a fifth of the time, at least 20 s): the countdown.
    EXPECT_EQ(s.update(330.0, 20), 290.0);
    EXPECT_EQ(s.update(250.0, 30), 280.0);
    // Far above twice in a row: half-way up; once alone changes nothing.
    EXPECT_EQ(s.update(600.0, 40), 270.0);
    EXPECT_EQ(s.update(260.0, 50), 260.0);
    EXPECT_EQ(s.update(600.0, 60), 250.0);
    EXPECT_EQ(s.update(640.0, 70), 240.0 + (640.0 - 240.0) / 2);
    // Nothing left is shown at once.
    EXPECT_EQ(s.update(0.0, 71), 0.0);
}
