// The request pool's adaptive limit: halved by a 429, raised by a run of
// successes, counted per wave; and a parallel run against a throttling fake
// server, whose requests in flight are counted by the server.

#include "LlmTestEnv.h"
#include "TestUtil.h"
#include "spacing/AdaptiveLimit.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace xp;
using namespace std::chrono_literals;
using xp::test::FakeLlmServer;
using xp::test::LlmTestEnv;
using Answer = AdaptiveLimit::Answer;

namespace {

// One request through the limit that ends with `answer`.
void one(AdaptiveLimit& limit, Answer answer)
{
    const auto t = limit.acquire(nullptr);
    ASSERT_TRUE(t);
    limit.release(*t, answer);
}

} // namespace

TEST(AdaptiveLimit, HalvedByThrottlingRaisedByARunOfSuccesses)
{
    AdaptiveLimit limit(5);
    EXPECT_EQ(limit.limit(), 5);
    one(limit, Answer::Throttled);
    EXPECT_EQ(limit.limit(), 2);
    one(limit, Answer::Throttled);
    EXPECT_EQ(limit.limit(), 1);
    one(limit, Answer::Throttled);
    EXPECT_EQ(limit.limit(), 1);   // never below one

    // Failures other than 429 neither lower it nor count as successes, and a
    // 429 breaks a run.
    for (int i = 0; i < AdaptiveLimit::kRaiseAfter - 1; ++i) one(limit, Answer::Success);
    one(limit, Answer::Other);
    EXPECT_EQ(limit.limit(), 1);
    one(limit, Answer::Success);
    EXPECT_EQ(limit.limit(), 2);
    for (int i = 0; i < AdaptiveLimit::kRaiseAfter - 1; ++i) one(limit, Answer::Success);
    one(limit, Answer::Throttled);
    for (int i = 0; i < AdaptiveLimit::kRaiseAfter - 1; ++i) one(limit, Answer::Success);
    EXPECT_EQ(limit.limit(), 1);

    for (int i = 0; i < 10 * AdaptiveLimit::kRaiseAfter; ++i) one(limit, Answer::Success);
    EXPECT_EQ(limit.limit(), 5);   // never above the start
}

TEST(AdaptiveLimit, RequestsRefusedTogetherLowerItOnce)
{
    AdaptiveLimit limit(5);
    std::vector<AdaptiveLimit::Ticket> wave;
    for (int i = 0; i < 5; ++i) wave.push_back(*limit.acquire(nullptr));
    EXPECT_EQ(limit.in_flight(), 5);
    for (const auto& t : wave) limit.release(t, Answer::Throttled);
    EXPECT_EQ(limit.limit(), 2);
    EXPECT_EQ(limit.in_flight(), 0);
    // A request sent at the new limit may lower it again.
    one(limit, Answer::Throttled);
    EXPECT_EQ(limit.limit(), 1);
}

TEST(AdaptiveLimit, AcquireWaitsForAPlaceAndAStopEndsTheWait)
{
    AdaptiveLimit limit(2);
    const auto a = limit.acquire(nullptr);
    const auto b = limit.acquire(nullptr);
    ASSERT_TRUE(a && b);

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        const auto c = limit.acquire(nullptr);
        got = true;
        limit.release(*c, Answer::Success);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got.load());
    limit.release(*a, Answer::Success);
    waiter.join();
    EXPECT_TRUE(got.load());

    std::atomic<bool> running{true};
    const auto c = limit.acquire(nullptr);   // full again
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        running = false;
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(limit.acquire(&running));
    EXPECT_LT(timer.elapsed(), 3000);
    stopper.join();
    limit.release(*b, Answer::Success);
    limit.release(*c, Answer::Success);
    EXPECT_EQ(limit.in_flight(), 0);
}

// ---------------------------------------------------------------------------

TEST(AdaptiveConcurrency, ParallelRunUnderRateLimitsSlowsDownThenSpeedsUp)
{
    LlmTestEnv env("/v1/chat/completions");
    env.config->set_value("use_llm_parallel", true);
    env.server.set_latency_ms(30);
    // The first five requests (the first wave) are refused with a short wait.
    env.server.set_handler(FakeLlmServer::first_judgements(
        5, FakeLlmServer::Reply::raw(429, "{}").with_header("retry-after-ms", "20")));
    std::vector<WordPair> ps;
    for (int i = 0; i < 40 * 20; ++i)
        ps.push_back({QStringLiteral("앞"), QStringLiteral("단%1").arg(i), QStringLiteral("어"), QStringLiteral("뒤")});
    QString text;
    for (const WordPair& p : ps) text += QStringLiteral("<p>") + before_marker(p) + QStringLiteral("</p>\n");
    xp::test::write_file(env.path("in.xhtml"), text.toUtf8());

    std::atomic<bool> running{true};
    JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    ASSERT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Written);
    EXPECT_EQ(run.summary().failed_chunks, 0);
    EXPECT_EQ(run.summary().open_questions, 0);

    const auto requests = env.server.requests();
    ASSERT_EQ(requests.size(), 45u);   // 40 chunks, five of them twice
    int first_wave = 0;
    for (int i = 0; i < 5; ++i) first_wave = std::max(first_wave, requests[std::size_t(i)].in_flight);
    EXPECT_GE(first_wave, 2);
    // After the wave was refused at most two requests are on the wire until
    // five have succeeded.
    for (std::size_t i = 5; i < 10; ++i) EXPECT_LE(requests[i].in_flight, 2) << i;
    int late = 0;
    for (std::size_t i = 30; i < requests.size(); ++i) late = std::max(late, requests[i].in_flight);
    EXPECT_GE(late, 3);   // raised again

    const QString log = env.log_text();
    EXPECT_TRUE(log.contains(QStringLiteral(" - WARNING - LLM 동시 요청 수 5 → 2 (HTTP 429)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" - INFO - LLM 동시 요청 수 2 → 3")));
    EXPECT_TRUE(log.contains(QStringLiteral(" - INFO - LLM 동시 요청 수 4 → 5")));
    EXPECT_EQ(log.count(QStringLiteral(" - WARNING - LLM API 재시도 1/3: HTTP 429")), 5);
}
