// The three judge modes of the judgement run against the fake LLM server:
// "local" sends nothing and leaves what the local judge left; "hybrid" sends
// exactly the rest in chunks of twenty; the after-markers of both carry
// data-source; the counts, the unreachable-server sentence, the setting and
// the batch stage's result. The local judge is a scripted one except where a
// test says it uses the program's own.

#include "LlmTestEnv.h"
#include "SampleDocuments.h"
#include "TestUtil.h"
#include "batch/BatchManifest.h"
#include "batch/BatchStages.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

#include <QFile>
#include <gtest/gtest.h>

#include <mutex>
#include <set>

using namespace xp;
using xp::test::FakeLlmServer;
using xp::test::LlmTestEnv;

namespace {

// These short names wrap the shared sample documents. A question is known by its number, so a test
// can name the same pair in the scripted answers, the input and the expected output.
WordPair pair_no(int i) { return xp::test::numbered_pair(i); }
std::vector<WordPair> pairs(int n) { return xp::test::numbered_pairs(n); }
QString document(const std::vector<WordPair>& ps) { return xp::test::question_document(ps); }

QString read_utf8(const QString& path) { return QString::fromUtf8(xp::test::read_file(path)); }

// A local judge that answers the chosen pairs and records what it was asked.
struct ScriptedJudge {
    // A number without an entry is a question the local judge leaves unanswered.
    std::map<int, LocalVerdict> answers;   // pair number -> answer
    // Held while the judge function reads and writes this object. The tests look at calls, asked
    // and document without it, which is fine only after the run has returned.
    std::mutex mutex;
    int calls = 0;
    std::vector<WordPair> asked;
    QString document;

    // The function keeps a pointer to this object, so the object must outlive every run that uses
    // it. The answers are read when the judge is called, not when fn() is, so a test may fill them
    // in after the function was handed over; BatchJudgeModes depends on that.
    JudgementRun::LocalJudgeFn fn()
    {
        return [this](QStringView doc, const std::vector<WordPair>& questions, const std::atomic<bool>*) {
            std::lock_guard lock(mutex);
            ++calls;
            asked = questions;
            document = doc.toString();
            // All scripted answers are returned, without a look at whether their pairs were among
            // the questions.
            LocalVerdicts out;
            for (const auto& [i, v] : answers) out.emplace(pair_no(i), v);
            return out;
        };
    }
};

// The first field says whether a space belongs between the words: false is written as "nospaced",
// true as "spaced".
LocalVerdict joined(VerdictSource s) { return {false, s, "test"}; }
LocalVerdict apart(VerdictSource s) { return {true, s, "test"}; }

// The distinct items all judgement requests carried, by w1.
std::multiset<std::string> sent_w1(const FakeLlmServer& server)
{
    // A multiset keeps repeats, so a question sent twice shows up as a difference instead of
    // vanishing.
    std::multiset<std::string> out;
    for (const auto& r : server.requests()) {
        if (r.method != "POST") continue;
        for (const auto& item : r.items()) out.insert(item.value("w1", std::string()));
    }
    return out;
}

// The server is destroyed when the function returns, after its port was read. Nothing listens on
// that port any more, so a connection to it fails without any reply.
int free_port()
{
    FakeLlmServer gone;
    return gone.port();
}

} // namespace

// The value must match exactly: another case, a leading space, an empty string or a value that is
// not a string all read as "llm".
TEST(JudgeModeSetting, UnknownOrMissingReadsAsLlm)
{
    LlmTestEnv env;
    // This must come before the loop, which sets the key; only here is the setting really missing.
    EXPECT_EQ(judge_mode(*env.config), JudgeMode::Llm) << "missing";
    const std::pair<Json, JudgeMode> cases[] = {
        {"llm", JudgeMode::Llm},     {"hybrid", JudgeMode::Hybrid}, {"local", JudgeMode::Local},
        {"Local", JudgeMode::Llm},   {" hybrid", JudgeMode::Llm},   {"", JudgeMode::Llm},
        {2, JudgeMode::Llm},         {true, JudgeMode::Llm},
    };
    for (const auto& [value, mode] : cases) {
        env.config->set_value(kJudgeModeKey, value);
        EXPECT_EQ(judge_mode(*env.config), mode) << value.dump();
    }
    // An added key: not among the defaults, so a new settings file lacks it.
    EXPECT_FALSE(ConfigManager::default_settings().contains(kJudgeModeKey));
}

TEST(JudgeCountsText, SaysWhatEachSourceAnsweredAndWhatIsLeft)
{
    const struct {
        const char* name;
        // The first three numbers are the local answers by document, dictionary and rule, then
        // come the questions sent to the LLM and those left unanswered. The first flag shows the
        // LLM part of the text, the second the unanswered part, even when their number is 0. With
        // both flags off and no counts the text is empty. The hybrid row gives 200 + 100 + 112 =
        // 412; the breakdown in brackets is left out when the total is 0.
        JudgeCounts counts;
        const char* text;
    } cases[] = {
        {"llm run", {}, ""},
        {"hybrid", {200, 100, 112, 188, 0, true, false},
         "문서·사전 판정 412개 (문서 200 · 사전 100 · 규칙 112) · LLM 질문 188개"},
        {"hybrid, nothing answered locally", {0, 0, 0, 20, 0, true, false}, "문서·사전 판정 0개 · LLM 질문 20개"},
        {"local", {1, 0, 4, 0, 3, false, true}, "문서·사전 판정 5개 (문서 1 · 사전 0 · 규칙 4) · 판정이 없는 질문 3개"},
        {"large numbers are grouped", {1234, 0, 0, 0, 0, false, true},
         "문서·사전 판정 1,234개 (문서 1,234 · 사전 0 · 규칙 0) · 판정이 없는 질문 0개"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.counts.text(), QString::fromUtf8(c.text)) << c.name;

    // Adds the "hybrid" and the "local" row: 201 + 100 + 116 = 417 local answers, 188 asked and 3
    // unanswered. Each row shows only one of the last two parts, but the sum shows both, so adding
    // must keep a flag that either side has set.
    JudgeCounts sum = cases[1].counts;
    sum.add(cases[3].counts);
    EXPECT_EQ(sum.text(), QStringLiteral("문서·사전 판정 417개 (문서 201 · 사전 100 · 규칙 116) · LLM 질문 188개 · "
                                         "판정이 없는 질문 3개"));
}

class JudgeModeRun : public ::testing::Test {
protected:
    // Writes the questions as the input file, puts the mode into the settings and runs with the
    // scripted judge. It overwrites the settings and the summary of an earlier call, so a test can
    // call it several times.
    JudgementRun::Outcome run(JudgeMode mode, const std::vector<WordPair>& ps, bool parallel = false,
                              std::vector<std::pair<int, int>>* progress = nullptr)
    {
        write(ps);
        env.config->set_value("use_llm_parallel", parallel);
        env.config->set_value(kJudgeModeKey, judge_mode_name(mode).toStdString());
        JudgementRun r(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
        r.set_local_judge(judge.fn());
        // In parallel mode the progress calls may come from several threads at once, and the
        // vector they append to has no lock of its own.
        std::mutex m;
        const auto outcome = r.run(in, out, running, [&](int done, int total) {
            std::lock_guard lock(m);
            if (progress) progress->emplace_back(done, total);
        });
        // The run object ends with this function, so its summary is copied for the test to read.
        summary = r.summary();
        return outcome;
    }
    void write(const std::vector<WordPair>& ps) { xp::test::write_file(in, document(ps).toUtf8()); }
    // Points the settings at a port where nothing listens. With no retries each request fails
    // after one attempt, which keeps the test quick.
    void unreachable_server()
    {
        env.config->set_value("api_url", QStringLiteral("http://127.0.0.1:%1/api/generate").arg(free_port()).toStdString());
        env.config->set_value("llm_retries", 0);
    }

    LlmTestEnv env;
    ScriptedJudge judge;
    std::atomic<bool> running{true};
    // Both paths are made from env in their initializers. Members are initialized in the order of
    // their declaration, so env must stay declared above them.
    const QString in = env.path(QStringLiteral("in.xhtml"));
    const QString out = env.path(QStringLiteral("out.xhtml"));
    JudgementSummary summary;
};

TEST_F(JudgeModeRun, LocalSendsNothingAndLeavesTheRestAsQuestions)
{
    // Question 2 is left out on purpose: it must come back as an open marker between answered
    // ones.
    judge.answers = {{0, joined(VerdictSource::Document)}, {1, apart(VerdictSource::Rule)},
                     {3, joined(VerdictSource::Dictionary)}};
    const std::vector<WordPair> ps = pairs(4);
    // Not even a server that cannot be reached matters.
    unreachable_server();
    ASSERT_EQ(run(JudgeMode::Local, ps), JudgementRun::Outcome::Written);
    EXPECT_EQ(env.server.request_count(), 0u);
    EXPECT_EQ(judge.calls, 1);
    // The judge gets all the questions in one call and in document order, not in chunks.
    EXPECT_EQ(judge.asked, ps);
    EXPECT_EQ(judge.document, document(ps)) << "the local judge sees the document as read";

    // Answered questions become after-markers that carry their source, question 2 keeps its
    // before-marker, and the text around them stays as it was.
    const QString expected = QStringLiteral("<html>\n<body>\n<p>") + after_marker(ps[0], QStringLiteral("nospaced"), u"document") +
                             QStringLiteral("</p>\n<p>") + after_marker(ps[1], QStringLiteral("spaced"), u"rule") +
                             QStringLiteral("</p>\n<p>") + before_marker(ps[2]) + QStringLiteral("</p>\n<p>") +
                             after_marker(ps[3], QStringLiteral("nospaced"), u"dictionary") +
                             QStringLiteral("</p>\n</body>\n</html>\n");
    EXPECT_EQ(read_utf8(out), xp::test::platform_text(expected));
    // Chunks count requests to the LLM, so a local run has none and none can fail.
    EXPECT_EQ(summary.chunks, 0);
    EXPECT_EQ(summary.failed_chunks, 0);
    EXPECT_EQ(summary.open_questions, 0) << "left for the reviewer, not failed";
    EXPECT_FALSE(summary.unreachable);
    EXPECT_EQ(summary.counts.text(),
              QStringLiteral("문서·사전 판정 3개 (문서 1 · 사전 1 · 규칙 1) · 판정이 없는 질문 1개"));
    EXPECT_EQ(env.log_count(QStringLiteral("INFO - 판정 방식 local: 문서·사전 판정 3개")), 1) << env.log_text().toStdString();
}

TEST_F(JudgeModeRun, HybridSendsExactlyTheRemainingQuestionsInChunksOfTwenty)
{
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "sequential");
        // Both passes share one server, so the requests of the first must be dropped or the second
        // would count them again.
        env.server.clear_records();
        // Every seventh of 50 questions is answered locally: 42 are left,
        // which make chunks of 20, 20 and 2.
        judge.answers.clear();
        // Answers 0, 7, 14, 21, 28, 35, 42 and 49, eight in all. The even four are given the
        // source document, the odd four the source rule.
        for (int i = 0; i < 50; i += 7) judge.answers[i] = apart(i % 2 ? VerdictSource::Rule : VerdictSource::Document);
        // The server says "nospaced" while every local answer says "spaced", so the output shows
        // which of the two decided each question.
        env.server.set_verdict_rule([](const Json&) { return Json("nospaced"); });
        std::vector<std::pair<int, int>> progress;
        const std::vector<WordPair> ps = pairs(50);
        ASSERT_EQ(run(JudgeMode::Hybrid, ps, parallel, &progress), JudgementRun::Outcome::Written);

        // Sizes and words are compared as multisets, because parallel requests may arrive in any
        // order.
        std::multiset<std::size_t> sizes;
        for (const auto& r : env.server.requests()) sizes.insert(r.items().size());
        EXPECT_EQ(sizes, (std::multiset<std::size_t>{2, 20, 20}));
        std::multiset<std::string> remaining;
        for (int i = 0; i < 50; ++i)
            if (i % 7) remaining.insert(pair_no(i).w1.toStdString());
        EXPECT_EQ(sent_w1(env.server), remaining) << "each remaining question once, no answered one";
        // Progress is reported once for each chunk, not for each question, and the last report
        // must be the complete one.
        EXPECT_EQ(progress.size(), 3u);
        EXPECT_EQ(progress.back(), (std::pair<int, int>{3, 3}));

        const QString text = read_utf8(out);
        for (int i = 0; i < 50; ++i) {
            const QString marker = i % 7 ? after_marker(pair_no(i), QStringLiteral("nospaced"), u"llm")
                                         : after_marker(pair_no(i), QStringLiteral("spaced"),
                                                        i % 2 ? u"rule" : u"document");
            EXPECT_TRUE(text.contains(marker)) << i;
        }
        // With 8 local answers and 42 from the server, no question may still stand open.
        EXPECT_FALSE(text.contains(QStringLiteral("llm_gramma_before")));
        EXPECT_EQ(summary.counts.asked, 42);
        EXPECT_EQ(summary.counts.text(), QStringLiteral("문서·사전 판정 8개 (문서 4 · 사전 0 · 규칙 4) · LLM 질문 42개"));
    }
}

TEST_F(JudgeModeRun, HybridWithEverythingAnsweredLocallySendsNothing)
{
    for (int i = 0; i < 3; ++i) judge.answers[i] = joined(VerdictSource::Dictionary);
    std::vector<std::pair<int, int>> progress;
    // With nothing left to ask there are no chunks, so progress is never called. The file is still
    // written, as it holds the three local answers.
    ASSERT_EQ(run(JudgeMode::Hybrid, pairs(3), true, &progress), JudgementRun::Outcome::Written);
    EXPECT_EQ(env.server.request_count(), 0u);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(summary.counts.text(), QStringLiteral("문서·사전 판정 3개 (문서 0 · 사전 3 · 규칙 0) · LLM 질문 0개"));
}

TEST_F(JudgeModeRun, LlmModeNeverAsksTheLocalJudgeAndWritesNoSource)
{
    // The scripted answer would be "nospaced" with a source. The output below has "spaced" and no
    // source, so it can only come from the server.
    judge.answers = {{0, joined(VerdictSource::Rule)}};
    const std::vector<WordPair> ps = pairs(2);
    ASSERT_EQ(run(JudgeMode::Llm, ps), JudgementRun::Outcome::Written);
    EXPECT_EQ(judge.calls, 0);
    EXPECT_EQ(sent_w1(env.server).size(), 2u);
    const QString text = read_utf8(out);
    EXPECT_FALSE(text.contains(QStringLiteral("data-source")));
    EXPECT_TRUE(text.contains(after_marker(ps[0], QStringLiteral("spaced"))));
    EXPECT_TRUE(summary.counts.empty());
    EXPECT_EQ(env.log_count(QStringLiteral("판정 방식")), 0);
}

TEST_F(JudgeModeRun, SetModeOverridesTheSetting)
{
    // The setting stays "hybrid" and the override says "local". The judge has no answers, so under
    // the setting both questions would go to the server; under the override none is sent and the
    // output equals the input.
    env.config->set_value(kJudgeModeKey, "hybrid");
    write(pairs(2));
    // The run is built by hand here because the fixture's run() would write the mode into the
    // settings and hide the difference.
    JudgementRun r(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    r.set_local_judge(judge.fn());
    r.set_mode(JudgeMode::Local);
    ASSERT_EQ(r.run(in, out, running), JudgementRun::Outcome::Written);
    EXPECT_EQ(env.server.request_count(), 0u);
    EXPECT_EQ(r.summary().mode, JudgeMode::Local);
    EXPECT_EQ(read_utf8(out), xp::test::platform_text(document(pairs(2))));
}

TEST_F(JudgeModeRun, UnreachableServer)
{
    unreachable_server();
    judge.answers = {{1, apart(VerdictSource::Rule)}};
    // One of the 25 questions is answered locally. The other 24 make a chunk of 20 and one of 4,
    // hence the two failed requests below.
    const std::vector<WordPair> ps = pairs(25);

    // "hybrid": the local verdicts are written, the LLM's questions stay open,
    // and the failure names the mode that needs no server.
    ASSERT_EQ(run(JudgeMode::Hybrid, ps), JudgementRun::Outcome::Written);
    const QString text = read_utf8(out);
    EXPECT_TRUE(text.contains(after_marker(ps[1], QStringLiteral("spaced"), u"rule")));
    EXPECT_EQ(text.count(QStringLiteral("llm_gramma_before")), 24);
    // All requests can fail and the outcome still be Written: the one local verdict is enough to
    // write the file.
    EXPECT_TRUE(summary.all_failed());
    EXPECT_TRUE(summary.unreachable);
    EXPECT_EQ(summary.open_questions, 24);
    // The text has three lines: how much failed and what stays open, the first error as it came,
    // and the hint about the mode that needs no server.
    const QStringList lines = summary.some_failed_text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << summary.some_failed_text().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("요청 2개 중 2개 실패: 낱말 24개는 질문으로 남겨 두었습니다. "
                                       "다시 실행하면 그 낱말만 묻습니다."));
    EXPECT_EQ(lines[1], summary.first_error);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("127.0.0.1"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], server_unreachable_hint());
    EXPECT_TRUE(server_unreachable_hint().contains(QStringLiteral("문서·사전만")));
    // Where to change it in the desktop program, and on the command line.
    EXPECT_TRUE(server_unreachable_hint().contains(QStringLiteral("\"API/프롬프트 설정\"의 판정 방식")));
    EXPECT_TRUE(server_unreachable_hint().contains(QStringLiteral("--mode local")));

    // "hybrid" with nothing answered locally, and "llm": nothing to write.
    QFile::remove(out);
    // Without this the hybrid run would again have a verdict to write and would not end as
    // RequestsFailed.
    judge.answers.clear();
    for (const JudgeMode mode : {JudgeMode::Hybrid, JudgeMode::Llm}) {
        SCOPED_TRACE(judge_mode_name(mode).toStdString());
        ASSERT_EQ(run(mode, ps), JudgementRun::Outcome::RequestsFailed);
        // The first hybrid run left a file at this path. It had to be removed before the loop, or
        // this check would find the old one.
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_TRUE(summary.unreachable);
        EXPECT_TRUE(summary.all_failed_detail().endsWith(QLatin1Char('\n') + server_unreachable_hint()));
    }
}

TEST_F(JudgeModeRun, AServerThatAnswersWithErrorsIsNotUnreachable)
{
    env.config->set_value("llm_retries", 0);
    // A reply with status 500 still shows that a server is there. The requests count as failed,
    // but the hint to do without a server would mislead and must not appear.
    env.server.set_handler([](const FakeLlmServer::Request&) { return FakeLlmServer::Reply::raw(500, "down"); });
    ASSERT_EQ(run(JudgeMode::Llm, pairs(3)), JudgementRun::Outcome::RequestsFailed);
    EXPECT_TRUE(summary.all_failed());
    EXPECT_FALSE(summary.unreachable);
    EXPECT_FALSE(summary.all_failed_detail().contains(server_unreachable_hint()));
}

TEST_F(JudgeModeRun, AStopDuringTheLocalJudgeWritesNothing)
{
    for (const JudgeMode mode : {JudgeMode::Local, JudgeMode::Hybrid}) {
        SCOPED_TRACE(judge_mode_name(mode).toStdString());
        // The judge of the first pass cleared the flag. It must be set again, or the second run
        // would start already stopped.
        running = true;
        write(pairs(3));
        JudgementRun r(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
        r.set_mode(mode);
        // The judge returns a verdict although the stop has come, so there is something that could
        // be written. The run must therefore look at the flag again after the judge, before it
        // sends or writes anything.
        r.set_local_judge([this](QStringView, const std::vector<WordPair>&, const std::atomic<bool>*) {
            running = false;   // the user's cancel arrives while the judge works
            LocalVerdicts v;
            v.emplace(pair_no(0), apart(VerdictSource::Rule));
            return v;
        });
        EXPECT_EQ(r.run(in, out, running), JudgementRun::Outcome::Stopped);
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(env.server.request_count(), 0u);
    }
}

// The program's own local judge; only its clause punctuation rule is relied
// on (a w1 ending in "," is followed by a space).
TEST_F(JudgeModeRun, RealLocalJudgeAnswersClausePunctuation)
{
    const WordPair comma{QStringLiteral("그리고"), QStringLiteral("그러나,"), QStringLiteral("이것은"), QString()};
    write({comma});
    env.config->set_value(kJudgeModeKey, "local");
    // No local judge is set on this run, so it takes the default one.
    JudgementRun r(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    ASSERT_EQ(r.run(in, out, running), JudgementRun::Outcome::Written);
    EXPECT_EQ(env.server.request_count(), 0u);
    EXPECT_TRUE(read_utf8(out).contains(after_marker(comma, QStringLiteral("spaced"), u"rule")));
    // The verdict must be counted under rule, in line with the source written in the marker.
    EXPECT_EQ(r.summary().counts.rule, 1);
}

// ---------------------------------------------------------------------------
// The batch's third stage and its resume record

class BatchJudgeModes : public ::testing::Test {
protected:
    // llm_clean() is given only the settings and the paths, so the scripted judge cannot be set on
    // a single run and is installed as the default for the whole process. The answers are filled
    // in later by each test.
    void SetUp() override { JudgementRun::set_default_local_judge(judge.fn()); }
    // The default outlives the fixture while the function points to its judge. It must be cleared
    // here, before the judge is destroyed, or a later run would call into a dead object.
    void TearDown() override { JudgementRun::set_default_local_judge(nullptr); }
    LlmTestEnv env;
    ScriptedJudge judge;
    std::atomic<bool> running{true};
};

TEST_F(BatchJudgeModes, LocalStageIsDoneWithItsUnansweredQuestionsNoted)
{
    // One of three questions is answered, which leaves two. In local mode they are reported in the
    // note and as unanswered, not as open questions, since no request failed.
    judge.answers = {{0, apart(VerdictSource::Document)}};
    env.config->set_value(kJudgeModeKey, "local");
    const QString in = env.path(QStringLiteral("m.xhtml"));
    const QString out = env.path(QStringLiteral("j.xhtml"));
    xp::test::write_file(in, document(pairs(3)).toUtf8());
    const StageResult r = llm_stage_result(llm_clean(*env.config, in, out, running));
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.done_note, QStringLiteral("판정이 없는 질문 2개"));
    EXPECT_EQ(r.open_questions, 0) << "a resumed batch in this mode takes the file as done";
    EXPECT_EQ(r.counts.unanswered, 2);
    EXPECT_EQ(r.counts.document, 1);
    EXPECT_TRUE(r.detail.isEmpty());
    EXPECT_EQ(env.server.request_count(), 0u);
}

TEST_F(BatchJudgeModes, UnreachableServerReachesTheStageResult)
{
    env.config->set_value("api_url", QStringLiteral("http://127.0.0.1:%1/api/generate").arg(free_port()).toStdString());
    env.config->set_value("llm_retries", 0);
    env.config->set_value(kJudgeModeKey, "hybrid");
    // One local verdict makes the stage write its file even though the server is gone. The other
    // two questions were meant for the LLM, so they count as open and the detail carries the hint.
    judge.answers = {{0, apart(VerdictSource::Rule)}};
    const QString in = env.path(QStringLiteral("m.xhtml"));
    xp::test::write_file(in, document(pairs(3)).toUtf8());
    const StageResult r = llm_stage_result(llm_clean(*env.config, in, env.path(QStringLiteral("j.xhtml")), running));
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(r.unreachable);
    EXPECT_EQ(r.open_questions, 2);
    EXPECT_TRUE(r.detail.contains(server_unreachable_hint()));
}

// The fingerprint tells whether an earlier judgement still fits the current settings. It must
// change with the mode, and with the model only in a mode that asks one.
TEST(JudgementFingerprint, FollowsTheModeAndOnlyWhatTheModeReads)
{
    LlmTestEnv env;
    // Taken before the mode is set at all; a missing mode and an explicit "llm" must give the same
    // value.
    const QString llm_before = judgement_fingerprint(*env.config);
    env.config->set_value(kJudgeModeKey, "llm");
    EXPECT_EQ(judgement_fingerprint(*env.config), llm_before) << "batches judged before modes keep their record";
    env.config->set_value(kJudgeModeKey, "hybrid");
    const QString hybrid = judgement_fingerprint(*env.config);
    EXPECT_NE(hybrid, llm_before);
    env.config->set_value(kJudgeModeKey, "local");
    const QString local = judgement_fingerprint(*env.config);
    EXPECT_NE(local, hybrid);
    EXPECT_NE(local, llm_before);
    // The model is changed while the mode is "local", where it must make no difference. Going back
    // to "hybrid" afterwards then shows that the same change does count there.
    env.config->set_value("model_name", "another-model");
    EXPECT_EQ(judgement_fingerprint(*env.config), local) << "\"local\" reads no LLM setting";
    env.config->set_value(kJudgeModeKey, "hybrid");
    EXPECT_NE(judgement_fingerprint(*env.config), hybrid);
}
