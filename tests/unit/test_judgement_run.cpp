// The judgement run against the fake LLM server over real sockets: chunking,
// deduplication, folding of replies, progress in both modes, the stop points,
// failing chunks and whole-run failures, for the XHTML tab's worker and the
// batch stage.

#include "LlmTestEnv.h"
#include "SampleDocuments.h"
#include "TestUtil.h"
#include "core/AppError.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"
#include "spacing/LlmWordCleanThread.h"
#include "spacing/RequestPool.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <gtest/gtest.h>

using namespace xp;
using xp::test::FakeLlmServer;
using xp::test::LlmTestEnv;
using xp::test::platform_text;

namespace {

// These three short names forward to the shared sample helpers, so the documents the tests feed in
// and the pairs they expect come from the same numbering.
WordPair pair_no(int i) { return xp::test::numbered_pair(i); }
std::vector<WordPair> pairs(int n) { return xp::test::numbered_pairs(n); }
QString document(const std::vector<WordPair>& ps) { return xp::test::question_document(ps); }

// Builds the output expected from document(ps) once the run has answered it. The callback gives
// the data-result per pair, so a test can mix verdicts. The html and body lines have to match
// those of the question document, because the comparison covers the whole file and not just the
// markers.
QString expected_document(const std::vector<WordPair>& ps, const std::function<QString(const WordPair&)>& verdict)
{
    QString text = QStringLiteral("<html>\n<body>\n");
    for (const WordPair& p : ps) text += QStringLiteral("<p>") + after_marker(p, verdict(p)) + QStringLiteral("</p>\n");
    return text + QStringLiteral("</body>\n</html>\n");
}

// Texts a test writes itself are read back and compared as they are. Texts the run has written are
// compared with an expected value passed through platform_text.
void write_utf8(const QString& path, const QString& text) { xp::test::write_file(path, text.toUtf8()); }
QString read_utf8(const QString& path) { return QString::fromUtf8(xp::test::read_file(path)); }

// Names a chunk by the w1 of its first question, so that a handler can tell chunks apart when they
// arrive in any order. A request without items gives an empty string instead of an access past the
// end.
std::string first_w1(const FakeLlmServer::Request& r)
{
    const auto items = r.items();
    return items.empty() ? std::string() : items[0].value("w1", std::string());
}

// Runs the XHTML tab's worker to its end and records what it emitted.
struct WorkerRecord {
    // The two numbers of each report in the order of emission: for three chunks {1, 3}, {2, 3},
    // {3, 3}.
    std::vector<std::pair<int, int>> progress;
    QStringList finished;
    QStringList errors;
};

// Wraps the tab's thread so that a test can run it like a function call. The recording slots are
// connected in the constructor, before the thread can start, so no signal is missed. Tests that
// need more attach their own slots or handlers to the public thread member before calling run().
class Worker {
public:
    Worker(LlmTestEnv& env, const QString& in, const QString& out, const Json& record = ConfigManager::default_prompt_record())
        : thread(in, out, record, *env.config, nullptr)
    {
        // The context object lives in the thread that created it, which runs no event loop here. A
        // queued connection would therefore not be delivered before run() returns. The direct
        // connection runs the slot inside the emitting thread, which also lets a test act at the
        // very moment of the signal.
        QObject::connect(&thread, &LlmWordCleanThread::progress_signal, &thread,
                         [this](int a, int b) { locked([&] { rec.progress.emplace_back(a, b); }); },
                         Qt::DirectConnection);
        QObject::connect(&thread, &LlmWordCleanThread::finished_signal, &thread,
                         [this](const QString& p) { locked([&] { rec.finished << p; }); }, Qt::DirectConnection);
        QObject::connect(&thread, &LlmWordCleanThread::error_signal, &thread,
                         [this](const QString& m) { locked([&] { rec.errors << m; }); }, Qt::DirectConnection);
    }
    // Blocks until the thread has ended and then copies the record. After wait() no slot can still
    // be writing, so the copy needs no lock.
    WorkerRecord run()
    {
        thread.start();
        thread.wait();
        return rec;
    }
    // Declared before the mutex and the record, so it is destroyed after them. The thread must
    // have ended by then, or a slot would write into destroyed members; run() sees to that for a
    // started thread.
    LlmWordCleanThread thread;

private:
    // The slots run in the thread that emits and change containers that belong to the test's
    // object, so each change is made under the mutex.
    template <class F> void locked(F f)
    {
        QMutexLocker lock(&mutex);
        f();
    }
    QMutex mutex;
    WorkerRecord rec;
};

// Gives a port that was just in use by a server and has no listener any more. The number is read
// before the local server is destroyed at the end of the function, so a later connection to it is
// refused.
int free_port()
{
    FakeLlmServer gone;
    return gone.port();
}

} // namespace

// ---------------------------------------------------------------------------
// Pure pieces: chunks, folding, verdict texts

TEST(Chunks, TwentyPairsPerChunkOnlyTheLastShorter)
{
    struct Case {
        int pairs;
        std::vector<std::size_t> sizes;
    } cases[] = {{1, {1}}, {20, {20}}, {21, {20, 1}}, {40, {20, 20}}, {41, {20, 20, 1}}};
    for (const Case& c : cases) {
        std::vector<std::size_t> sizes;
        for (const auto& chunk : make_chunks(pairs(c.pairs))) sizes.push_back(chunk.size());
        EXPECT_EQ(sizes, c.sizes) << c.pairs;
    }
}

// Strict folding, with ids 0 to 2 valid for the three pairs. Numbers outside that range are
// skipped, fractions too: 3.5 and -0.5 lie outside and do no harm, whereas 1.0 in the next test
// lies inside and fails the chunk. Booleans count as 1 and 0, a later item with the same id
// replaces the earlier one, and a null or missing id skips the item.
TEST(FoldReply, ItemsAreMatchedByIdAsTheRulesSay)
{
    const std::vector<WordPair> chunk = pairs(3);
    const WordPair p0 = chunk[0], p1 = chunk[1], p2 = chunk[2];
    // A missing result is stored as "ambiguous", but an explicit null stays null in the map and is
    // turned into text later by verdict_text. The id 18446744073709551615 is the largest unsigned
    // 64-bit value and must not wrap round into a valid index.
    struct Case {
        const char* reply;
        std::vector<std::pair<WordPair, Json>> verdicts;
    } cases[] = {
        {R"({"id": 0, "result": "nospaced"})", {{p0, "nospaced"}}},
        {R"([{"id": 25, "result": "a"}, {"id": -1, "result": "b"}, {"id": 3, "result": "c"}])", {}},
        {R"([{"id": 1}])", {{p1, "ambiguous"}}},
        {R"([{"id": true, "result": "t"}, {"id": false, "result": "f"}])", {{p1, "t"}, {p0, "f"}}},
        {R"([{"id": 0, "result": "first"}, {"id": 0, "result": "second"}])", {{p0, "second"}}},
        {R"([{"id": null, "result": "a"}, {"result": "b"}, 5, "s", [1], null])", {}},
        {R"([{"id": 3.5, "result": "a"}, {"id": -0.5, "result": "b"}, {"id": 1e9, "result": "c"}])", {}},
        {R"([{"id": 2, "result": 7}, {"id": 1, "result": null}])", {{p2, 7}, {p1, nullptr}}},
        {R"([{"id": 18446744073709551615, "result": "big"}])", {}},
        {R"("just a text")", {}},
        {R"(42)", {}},
        {R"(null)", {}},
        {R"(true)", {}},
        {R"([])", {}},
    };
    for (const Case& c : cases) {
        Verdicts got;
        fold_reply(Json::parse(c.reply), chunk, got);
        // The whole map is compared, so a verdict stored for a pair the reply did not name fails
        // the case as well as a missing one.
        Verdicts want(c.verdicts.begin(), c.verdicts.end());
        EXPECT_EQ(got, want) << c.reply;
    }
}

// One unreadable id spoils the chunk even if other items are fine. The first reply has a good item
// 0 ahead of the text id "1", and the map must still be empty afterwards: a chunk that fails
// leaves no half of its verdicts behind.
TEST(FoldReply, AnIdThatIsNotAnIntegerFailsTheWholeChunk)
{
    const std::vector<WordPair> chunk = pairs(3);
    for (const char* reply : {R"([{"id": 0, "result": "nospaced"}, {"id": "1", "result": "spaced"}])",
                              R"([{"id": 1.0, "result": "spaced"}])", R"([{"id": [0], "result": "spaced"}])",
                              R"({"id": {}, "result": "spaced"})"}) {
        Verdicts got;
        EXPECT_THROW(fold_reply(Json::parse(reply), chunk, got), AppError) << reply;
        EXPECT_TRUE(got.empty()) << reply;
    }
    // A boolean id beyond a one-pair chunk is skipped, not a failure.
    Verdicts one;
    // Here true means 1, and a chunk of one pair has just the id 0, so the item is out of range
    // and is passed over like any other such number.
    fold_reply(Json::parse(R"([{"id": true, "result": "x"}])"), pairs(1), one);
    EXPECT_TRUE(one.empty());
}

// Folding with the last argument true. Ids written as digit texts are read, so "0001" is 1, and a
// digit text too large for the chunk is skipped. Verdicts are trimmed, lowered and matched to
// known spellings: "\tno-spaced\n" and "NOSPACE" both become "nospaced". "No Spaced" with a space
// is not such a spelling and stays as given, as do other texts and numbers.
TEST(FoldReply, TolerantFoldingTakesWhatChatModelsWrite)
{
    const std::vector<WordPair> chunk = pairs(3);
    const WordPair p0 = chunk[0], p1 = chunk[1], p2 = chunk[2];
    struct Case {
        const char* reply;
        std::vector<std::pair<WordPair, Json>> verdicts;   // empty with fails: the chunk fails
        // Set for ids that are text but not plain ASCII digits. The text "-1" fails the chunk,
        // while the number -1 in strict folding is merely skipped.
        bool fails = false;
    } cases[] = {
        {R"({"verdicts": [{"id": 0, "result": "nospaced"}, {"id": "2", "result": "Spaced"}]})", {{p0, "nospaced"}, {p2, "spaced"}}},
        // Only an object whose one member is the list is unwrapped.
        {R"({"results": [{"id": 0, "result": "nospaced"}], "note": "x"})", {}},
        {R"({"id": 1, "result": "NOSPACE"})", {{p1, "nospaced"}}},
        {R"([{"id": "0001", "result": "\tno-spaced\n"}, {"id": "12345678901234567890", "result": "spaced"}])", {{p1, "nospaced"}}},
        {R"([{"id": 0, "result": "띄어 씀"}, {"id": 1, "result": "No Spaced"}, {"id": 2, "result": 3}])",
         {{p0, "띄어 씀"}, {p1, "No Spaced"}, {p2, 3}}},
        {R"([{"id": "", "result": "spaced"}])", {}, true},
        {R"([{"id": "1.0", "result": "spaced"}])", {}, true},
        {R"([{"id": "-1", "result": "spaced"}])", {}, true},
        {R"([{"id": "١", "result": "spaced"}])", {}, true},   // Arabic-Indic digit
    };
    for (const Case& c : cases) {
        Verdicts got;
        if (c.fails) {
            // The exception type matters here: UnreadableReply is expected, not just the general
            // AppError that the strict test accepts.
            EXPECT_THROW(fold_reply(Json::parse(c.reply), chunk, got, true), UnreadableReply) << c.reply;
            continue;
        }
        fold_reply(Json::parse(c.reply), chunk, got, true);
        EXPECT_EQ(got, Verdicts(c.verdicts.begin(), c.verdicts.end())) << c.reply;
    }
}

// Texts pass through without trimming or lowering, so "spaced " keeps its space; tidying belongs
// to tolerant folding. Numbers and booleans take their JSON spelling. Null, arrays and objects
// become "ambiguous", which keeps brackets and quotes out of the data-result attribute.
TEST(VerdictText, TextsAsTheyAreOtherValuesInAFormThatKeepsTheMarkerReadable)
{
    const std::pair<Json, QString> cases[] = {
        {"spaced ", QStringLiteral("spaced ")}, {"NoSpaced", QStringLiteral("NoSpaced")},
        {1, QStringLiteral("1")},               {2.5, QStringLiteral("2.5")},
        {true, QStringLiteral("true")},         {nullptr, QStringLiteral("ambiguous")},
        {Json::array({"a"}), QStringLiteral("ambiguous")}, {Json::object({{"k", "v"}}), QStringLiteral("ambiguous")},
    };
    for (const auto& [verdict, text] : cases) EXPECT_EQ(verdict_text(verdict), text) << verdict.dump();
}

// ---------------------------------------------------------------------------
// Whole runs

class JudgementRunTest : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter is the mode, true for parallel. Each test gets a fresh fixture with its
    // own environment, so the setting does not carry over to the next one.
    void SetUp() override { env.config->set_value("use_llm_parallel", GetParam()); }
    // For tests that need just the outcome. The JudgementRun ends with this call and its summary
    // with it, so a test that looks at the summary builds its own run.
    JudgementRun::Outcome run_xhtml(const QString& in, const QString& out,
                                    const JudgementRun::Progress& progress = {})
    {
        JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
        return run.run(in, out, running, progress);
    }
    LlmTestEnv env;
    // The run's go-ahead flag. It stays true in this fixture's tests; stopping is tested further
    // down through the worker and the batch stage.
    std::atomic<bool> running{true};
};

// Checks the requests and the output together: the sizes add up to n and the set of asked words
// has n members, so no pair was asked twice and none was left out.
TEST_P(JudgementRunTest, EveryDistinctPairIsAskedOnceInChunksOfTwenty)
{
    for (int n : {20, 21, 40, 41}) {
        // The server is shared by the four rounds. Without this the round for 21 pairs would also
        // count the request of the round for 20.
        env.server.clear_records();
        const auto ps = pairs(n);
        write_utf8(env.path("in.xhtml"), document(ps));
        ASSERT_EQ(run_xhtml(env.path("in.xhtml"), env.path("out.xhtml")), JudgementRun::Outcome::Written);

        std::vector<std::size_t> sizes;
        std::set<std::string> asked;
        for (const auto& r : env.server.requests()) {
            const Json items = r.items();
            sizes.push_back(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                // Ids are positions within the chunk and start again at 0 in each request. They
                // are not positions in the document.
                EXPECT_EQ(items[i]["id"], i);
                asked.insert(items[i]["w1"].get<std::string>());
            }
        }
        // In parallel mode the short chunk may arrive before a full one. Sorting from large to
        // small gives one form for both modes, for example {20, 20, 1} for 41 pairs.
        std::sort(sizes.begin(), sizes.end(), std::greater<>());
        std::vector<std::size_t> want(std::size_t(n / 20), 20);
        if (n % 20) want.push_back(std::size_t(n % 20));
        EXPECT_EQ(sizes, want) << n;
        EXPECT_EQ(asked.size(), std::size_t(n));
        EXPECT_EQ(read_utf8(env.path("out.xhtml")),
                  platform_text(expected_document(ps, [](const WordPair&) { return QStringLiteral("spaced"); })));
    }
}

// Five markers hold three questions. The two copies of a are one, the pair with another preceding
// word is a second, and the two forms of "가 나" are the third. All five places still get a verdict,
// since the answer to a question goes to each marker that asks it.
TEST_P(JudgementRunTest, EqualQuestionsAreOneItemAndShareTheVerdict)
{
    const WordPair a{QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")};
    // Just the preceding word differs. The context is part of the question, so this pair must be
    // asked separately although both words to be judged are the same.
    WordPair a_other_prev = a;
    a_other_prev.prev_w = QStringLiteral("낡은");
    // A marker without data-prev and data-next is the same question as one where both are empty.
    // Both are rebuilt from the same pair and so come out identical.
    const QString bare = QStringLiteral("<em class=\"llm_gramma_before\">가 나</em>");
    const QString empty_attrs = QStringLiteral("<em class=\"llm_gramma_before\" data-prev=\"\" data-next=\"\">가 나</em>");
    const QString text = before_marker(a) + QStringLiteral("\n") + before_marker(a) + QStringLiteral("\n") +
                         before_marker(a_other_prev) + QStringLiteral("\n") + bare + QStringLiteral("\n") +
                         empty_attrs + QStringLiteral("\n");
    write_utf8(env.path("in.xhtml"), text);
    // The rule goes by w1 alone, so a and a_other_prev get the same answer even though they are
    // two items.
    env.server.set_verdict_rule([](const Json& item) {
        return item["w1"] == "프로" ? Json("nospaced") : Json("spaced");
    });
    ASSERT_EQ(run_xhtml(env.path("in.xhtml"), env.path("out.xhtml")), JudgementRun::Outcome::Written);

    ASSERT_EQ(env.server.judgement_count(), 1u);
    EXPECT_EQ(env.server.requests()[0].items().size(), 3u);
    const WordPair ga{QString(), QStringLiteral("가"), QStringLiteral("나"), QString()};
    const QString want = after_marker(a, QStringLiteral("nospaced")) + QStringLiteral("\n") +
                         after_marker(a, QStringLiteral("nospaced")) + QStringLiteral("\n") +
                         after_marker(a_other_prev, QStringLiteral("nospaced")) + QStringLiteral("\n") +
                         after_marker(ga, QStringLiteral("spaced")) + QStringLiteral("\n") +
                         after_marker(ga, QStringLiteral("spaced")) + QStringLiteral("\n");
    EXPECT_EQ(read_utf8(env.path("out.xhtml")), platform_text(want));
}

// One chunk of two questions is answered with each text, first with the structured output setting
// off, then on. While it is off the reply as a whole must be JSON of the expected shape. While it
// is on, prose, fences and a closed think block around the list are tolerated. A think block that
// never closes fails either way, and so does the id "1a", which also takes the good item 0 with
// it.
TEST_P(JudgementRunTest, RepliesAreFoldedOrFailTheirChunkWithOneErrorRecord)
{
    // Verdicts of the two questions as data-result, with llm_structured_output
    // off and on; "" leaves the question open (its before-marker stays).
    struct Case {
        const char* name;
        std::string reply_text;
        QStringList off;
        QStringList on;
    } cases[] = {
        {"Clean", R"([{"id": 0, "result": "nospaced"}, {"id": 1, "result": "spaced"}])", {"nospaced", "spaced"}, {"nospaced", "spaced"}},
        {"ProseAround", "Here are the results:\n[{\"id\": 0, \"result\": \"nospaced\"}, {\"id\": 1, \"result\": \"spaced\"}]\nLet me know!",
         {"", ""}, {"nospaced", "spaced"}},
        {"InlineReasoning",
         "<think>\nDraft: [{\"id\": 0, \"result\": \"spaced\"}] -- no, {w1} and {w2} form one word.\n</think>\n\n"
         "[{\"id\": 0, \"result\": \"nospaced\"}, {\"id\": 1, \"result\": \"spaced\"}]",
         {"", ""}, {"nospaced", "spaced"}},
        {"UnclosedReasoning", "<think>\n[{\"id\": 0, \"result\": \"nospaced\"}, {\"id\": 1, \"result\": \"spaced\"}]", {"", ""}, {"", ""}},
        {"FenceInTheMiddle",
         "분석 결과입니다. ```json [{\"id\": 0, \"result\": \"nospaced\"}, {\"id\": 1, \"result\": \"spaced\"}] ``` 위와 같이 판정했습니다.",
         {"", ""}, {"nospaced", "spaced"}},
        {"BracketedProseBeforeTheList", R"([1] 결과: [{"id": 0, "result": "nospaced"}, {"id": 1, "result": "spaced"}])",
         {"", ""}, {"nospaced", "spaced"}},
        {"CapitalisedVerdicts", R"([{"id": 0, "result": "Nospaced"}, {"id": 1, "result": " SPACED "}])",
         {"Nospaced", " SPACED "}, {"nospaced", "spaced"}},
        {"RespelledVerdicts", R"([{"id": 0, "result": "no_spaced"}, {"id": 1, "result": "No-Spaced"}])",
         {"no_spaced", "No-Spaced"}, {"nospaced", "nospaced"}},
        {"OtherTextsAsGiven", R"([{"id": 0, "result": "Maybe"}, {"id": 1, "result": "Ambiguous"}])", {"Maybe", "Ambiguous"},
         {"Maybe", "ambiguous"}},
        {"DigitTextIds", R"([{"id": "0", "result": "nospaced"}, {"id": " 1 ", "result": "spaced"}])", {"", ""}, {"nospaced", "spaced"}},
        {"TextId", R"([{"id": 0, "result": "nospaced"}, {"id": "1a", "result": "spaced"}])", {"", ""}, {"", ""}},
        {"WrappingObject", R"({"results": [{"id": 0, "result": "nospaced"}, {"id": 1, "result": "spaced"}]})", {"", ""},
         {"nospaced", "spaced"}},
        {"MissingId", R"([{"id": 0, "result": "nospaced"}])", {"nospaced", ""}, {"nospaced", ""}},
        {"SingleObject", R"({"id": 0, "result": "nospaced"})", {"nospaced", ""}, {"nospaced", ""}},
        {"NotJson", "죄송합니다, 판단할 수 없습니다.", {"", ""}, {"", ""}},
        {"JsonText", R"("nospaced")", {"", ""}, {"", ""}},
        {"JsonNumber", "3", {"", ""}, {"", ""}},
        {"TrailingSpace", R"([{"id": 0, "result": "spaced "}, {"id": 1, "result": "NOSPACED"}])", {"spaced ", "NOSPACED"},
         {"spaced", "nospaced"}},
        // A verdict the reply gives stays, "ambiguous" for an item without one included.
        {"NumberVerdict", R"([{"id": 0, "result": 1}, {"id": 1}])", {"1", "ambiguous"}, {"1", "ambiguous"}},
    };
    const auto ps = pairs(2);
    write_utf8(env.path("in.xhtml"), document(ps));
    for (const bool structured : {false, true}) {
        env.config->set_value(kStructuredOutputKey, structured);
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (structured ? " (on)" : " (off)");
            const QStringList& want = structured ? c.on : c.off;
            // Counts the questions expected to stay open. Qt treats a null QString as equal to an
            // empty one, so this finds the "" entries.
            const int open = int(want.count(QString()));
            env.server.set_handler(FakeLlmServer::text_replies(c.reply_text));
            // The output of the case before would otherwise satisfy or spoil the check for whether
            // this run wrote a file.
            QFile::remove(env.path("out.xhtml"));
            // The log grows over all the cases, so each case looks at the increase and not at the
            // total.
            const int errors_before = env.log_count(QStringLiteral(" - ERROR - LLM API 실패: "));
            JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
            const auto outcome = run.run(env.path("in.xhtml"), env.path("out.xhtml"), running);
            const JudgementSummary& summary = run.summary();
            // The record is per chunk, not per question: with two questions open there is still
            // one new line in the log.
            EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - LLM API 실패: ")) - errors_before, open > 0 ? 1 : 0) << name;
            EXPECT_EQ(summary.chunks, 1) << name;
            // A chunk that is answered in part also counts as failed. In "MissingId" item 0 gets
            // its verdict, question 1 stays open, and the summary says one failed chunk with one
            // open question.
            EXPECT_EQ(summary.failed_chunks, open > 0 ? 1 : 0) << name;
            EXPECT_EQ(summary.open_questions, open) << name;
            // Unreadable replies name the setting while it is off.
            const QString message = open == 2 ? summary.all_failed_detail() : summary.some_failed_text();
            // Naming the setting helps only where switching it on could make the reply readable.
            // With the setting on, or with nothing left open, the message must leave it out.
            EXPECT_EQ(message.contains(kStructuredOutputLabel), open > 0 && !structured) << name << ": " << message.toStdString();
            if (open == 2) {
                // No verdict at all: nothing is written, the reason is kept.
                EXPECT_EQ(outcome, JudgementRun::Outcome::RequestsFailed) << name;
                EXPECT_FALSE(summary.first_error.isEmpty()) << name;
                EXPECT_FALSE(QFileInfo::exists(env.path("out.xhtml"))) << name;
                continue;
            }
            ASSERT_EQ(outcome, JudgementRun::Outcome::Written) << name;
            // Built by hand instead of with expected_document, because an open question keeps its
            // before-marker while the other becomes an after-marker, as in "MissingId".
            QString expected = QStringLiteral("<html>\n<body>\n");
            for (int i = 0; i < 2; ++i) {
                const QString& v = want[i];
                expected += QStringLiteral("<p>") + (v.isEmpty() ? before_marker(ps[std::size_t(i)]) : after_marker(ps[std::size_t(i)], v)) +
                            QStringLiteral("</p>\n");
            }
            expected += QStringLiteral("</body>\n</html>\n");
            EXPECT_EQ(read_utf8(env.path("out.xhtml")), platform_text(expected)) << name;
        }
    }
    // A failure record of a request carries the stack trace after the message.
    EXPECT_TRUE(env.log_text().contains(platform_text(QStringLiteral("\nTraceback (most recent call last):\n"))));
}

// A marker is recognised by its exact form. Each of the lookalikes differs from it in one way and
// must come out as it went in, next to one true marker that shows the run did do its work.
TEST_P(JudgementRunTest, TextOutsideJudgeableBeforeMarkersPassesUnchanged)
{
    const WordPair p = pair_no(1);
    const QString after = after_marker(pair_no(2), QStringLiteral("nospaced"));
    const QString single_quoted = QStringLiteral("<em class='llm_gramma_before' data-prev=\"\" data-next=\"\">a b</em>");
    // Both attributes are present, but data-next stands before data-prev. The order alone is
    // enough for the text not to be a question.
    const QString extra_attr = QStringLiteral("<em class=\"llm_gramma_before\" data-next=\"\" data-prev=\"\">c d</em>");
    // The quote inside the value ends the attribute early, so what follows no longer fits the form
    // of a marker.
    const QString quote_in_prev = QStringLiteral("<em class=\"llm_gramma_before\" data-prev=\"x\"y\" data-next=\"\">e f</em>");
    // The first line ends in a lone carriage return. That is the one thing that does change: it
    // comes out as a line end, which is why the expected text below replaces it. The entity after
    // it must not be decoded.
    const QString head = QStringLiteral("<?xml version=\"1.0\"?>\r&amp; 그대로\n") + after + QStringLiteral("\n") +
                         single_quoted + QStringLiteral("\n") + extra_attr + QStringLiteral("\n") + quote_in_prev +
                         QStringLiteral("\n");
    write_utf8(env.path("in.xhtml"), head + before_marker(p) + QStringLiteral("\n"));
    ASSERT_EQ(run_xhtml(env.path("in.xhtml"), env.path("out.xhtml")), JudgementRun::Outcome::Written);
    EXPECT_EQ(env.server.judgement_count(), 1u);
    EXPECT_EQ(read_utf8(env.path("out.xhtml")),
              platform_text(QString(head).replace(QLatin1Char('\r'), QLatin1Char('\n')) +
                            after_marker(p, QStringLiteral("spaced")) + QStringLiteral("\n")));
}

// The record is looked up again for the options of each request, but the instruction text is taken
// once at the start. Changing the record between two requests makes the difference visible: the
// second request has the new temperature, top_p and top_k under the old instruction.
TEST_P(JudgementRunTest, BatchVariantReadsItsRecordByNameAtEachRequest)
{
    Json start = Json::object();
    start["content"] = "배치 지시";
    start["temperature"] = 0.3;
    start["top_p"] = 0.8;
    start["top_k"] = 10;
    env.config->set_prompt(QStringLiteral("배치"), start);
    env.config->set_value("batch_prompt_key", "배치");
    // Overrides the mode set in SetUp, so both instances of this test run one request after the
    // other and reqs[0] is known to be the one before the change.
    env.config->set_value("use_llm_parallel", false);   // request order matters here
    Json changed = Json::object();
    changed["content"] = "바뀐 지시";
    changed["temperature"] = 0.7;
    changed["top_p"] = 0.5;
    changed["top_k"] = 7;
    env.server.set_handler([&](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
        // The count already includes the request being handled, so this is true during the first
        // of the two. The change is in place before that request is answered, and thus before the
        // second one is built.
        if (env.server.judgement_count() == 1) env.config->set_prompt(QStringLiteral("배치"), changed);
        // An empty optional leaves the answer to the server's default reply. The handlers below
        // use the same way to act on a request without answering it themselves.
        return std::nullopt;
    });
    write_utf8(env.path("in.xhtml"), document(pairs(21)));
    ASSERT_TRUE(llm_clean(*env.config, env.path("in.xhtml"), env.path("out.xhtml"), running).written);

    const auto reqs = env.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(reqs[0].json()["options"].dump(), R"({"temperature":0.3,"top_p":0.8,"top_k":10})");
    EXPECT_EQ(reqs[1].json()["options"].dump(), R"({"temperature":0.7,"top_p":0.5,"top_k":7})");
    for (const auto& r : reqs) {
        const std::string prompt = r.json()["prompt"];
        // A search backwards from position 0 can match at the start only, so this is a test for
        // the beginning of the prompt.
        EXPECT_EQ(prompt.rfind("배치 지시\n\n제공되는", 0), 0u);   // instruction text fixed at the start
        EXPECT_NE(prompt.find("절대 하지 마세요.\n\n\n[입력]\n[{\"id\": 0"), std::string::npos);
    }

    // A name the library lacks: the opening sentence and the default values.
    env.server.set_handler(nullptr);
    env.server.clear_records();
    // An unknown name is no failure. The run is still written, using 0.1, 0.9 and 40 and the
    // standard opening sentence.
    env.config->set_value("batch_prompt_key", "없는 프롬프트");
    ASSERT_TRUE(llm_clean(*env.config, env.path("in.xhtml"), env.path("out.xhtml"), running).written);
    for (const auto& r : env.server.requests()) {
        EXPECT_EQ(r.json()["options"].dump(), R"({"temperature":0.1,"top_p":0.9,"top_k":40})");
        EXPECT_EQ(r.json()["prompt"].get<std::string>().rfind("당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다.\n\n제공되는", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, JudgementRunTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Parallel" : "Sequential"; });

// ---------------------------------------------------------------------------
// Progress and stops through the XHTML tab's worker

TEST(JudgementWorker, SequentialProgressComesBeforeEachRequest)
{
    LlmTestEnv env;
    write_utf8(env.path("in.xhtml"), document(pairs(45)));
    Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
    std::vector<std::size_t> sent_at_report;
    QObject::connect(&w.thread, &LlmWordCleanThread::progress_signal, &w.thread,
                     [&](int, int) { sent_at_report.push_back(env.server.judgement_count()); }, Qt::DirectConnection);
    const WorkerRecord rec = w.run();
    EXPECT_EQ(rec.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(sent_at_report, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(rec.finished, QStringList{env.path("out.xhtml")});
    EXPECT_TRUE(rec.errors.isEmpty());
}

// The counterpart for parallel mode, where a report stands for a request that has ended. Chunks
// may finish in any order, but the reported numbers still go up 1, 2, 3.
TEST(JudgementWorker, ParallelProgressComesAfterEachRequestEnds)
{
    LlmTestEnv env;
    env.config->set_value("use_llm_parallel", true);
    std::atomic<int> answered{0};
    env.server.set_latency_ms(30);
    // Each reply waits (a bounded time) until the three requests have all
    // arrived, so that they are in flight together however slowly the
    // machine starts them (a Wine run under load did not always overlap the
    // third with the others in 30 ms).
    std::mutex arrival_mutex;
    std::condition_variable arrival;
    int arrived = 0;
    env.server.set_handler([&](const FakeLlmServer::Request& r) {
        {
            std::unique_lock lock(arrival_mutex);
            ++arrived;
            arrival.notify_all();
            // The time limit lets the test go on if the three requests never overlap. The failure
            // then shows in the check of max_concurrent and not as a test that hangs.
            arrival.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 3; });
        }
        auto reply = env.server.default_reply(r);
        // Counted before the reply leaves the handler, so a request the worker has seen end is
        // already included when the report reads the counter.
        ++answered;
        return std::optional(reply);
    });
    write_utf8(env.path("in.xhtml"), document(pairs(45)));
    Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
    std::vector<int> answered_at_report;
    QObject::connect(&w.thread, &LlmWordCleanThread::progress_signal, &w.thread,
                     [&](int, int) { answered_at_report.push_back(answered.load()); }, Qt::DirectConnection);
    const WorkerRecord rec = w.run();
    EXPECT_EQ(rec.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(answered_at_report.size(), 3u);
    // A lower bound, because other replies may have come in by the time of a report. At the first
    // report the counter may be 1, 2 or 3, but never 0.
    for (int c = 0; c < 3; ++c) EXPECT_GE(answered_at_report[std::size_t(c)], c + 1);
    EXPECT_EQ(env.server.max_concurrent(), 3);
    EXPECT_EQ(rec.finished.size(), 1);
}

// The stop arrives while the first of three requests is being answered. That request is allowed to
// end, the check before the second chunk sees the stop, and nothing is sent or reported after it.
// The verdicts already received are dropped and the file from the earlier run keeps its content.
TEST(JudgementWorker, StopBetweenSequentialChunksWritesNothingAndSignalsNothing)
{
    LlmTestEnv env;
    write_utf8(env.path("in.xhtml"), document(pairs(45)));
    write_utf8(env.path("out.xhtml"), QStringLiteral("earlier run"));
    Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
    env.server.set_handler([&](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
        w.thread.stop();
        return std::nullopt;
    });
    const WorkerRecord rec = w.run();
    EXPECT_EQ(env.server.judgement_count(), 1u);
    EXPECT_EQ(rec.progress, (std::vector<std::pair<int, int>>{{1, 3}}));
    EXPECT_TRUE(rec.finished.isEmpty());
    EXPECT_TRUE(rec.errors.isEmpty());
    EXPECT_EQ(read_utf8(env.path("out.xhtml")), QStringLiteral("earlier run"));
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - ")), 0);
}

// 21 pairs give two chunks. A stop that comes when no check is left to see it does not undo the
// work: the file is written and the finished signal is sent. The moment differs by mode, since
// sequential runs check before a request and parallel runs after one has ended.
TEST(JudgementWorker, StopAfterTheLastCheckStillCompletes)
{
    for (bool parallel : {false, true}) {
        LlmTestEnv env;
        env.config->set_value("use_llm_parallel", parallel);
        write_utf8(env.path("in.xhtml"), document(pairs(21)));
        Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
        if (parallel) {
            // The last report comes after the last check, before its reply is folded.
            QObject::connect(&w.thread, &LlmWordCleanThread::progress_signal, &w.thread,
                             [&](int done, int total) {
                                 if (done == total) w.thread.stop();
                             },
                             Qt::DirectConnection);
        } else {
            // During the last chunk's request.
            env.server.set_handler([&](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
                if (env.server.judgement_count() == 2) w.thread.stop();
                return std::nullopt;
            });
        }
        const WorkerRecord rec = w.run();
        // Shows that the stop did reach the thread. Without this the test would also pass if the
        // stop had never been called.
        EXPECT_FALSE(w.thread.is_running_flag_set()) << parallel;
        EXPECT_EQ(rec.finished, QStringList{env.path("out.xhtml")}) << parallel;
        EXPECT_TRUE(QFileInfo::exists(env.path("out.xhtml"))) << parallel;
    }
}

// Differs from the parallel case above by when the stop comes: before the last request has ended,
// so the check that follows it still sees the stop. Both chunks were sent, yet nothing is written.
TEST(JudgementWorker, ParallelStopWhenTheLastRequestEndsWritesNothing)
{
    LlmTestEnv env;
    env.config->set_value("use_llm_parallel", true);
    write_utf8(env.path("in.xhtml"), document(pairs(21)));
    Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
    env.server.set_handler([&](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
        // Of 21 pairs the second chunk holds one, which tells the two requests apart whatever
        // their order of arrival.
        if (r.items().size() == 1) {
            // The short chunk ends last; the stop arrives while it is in flight.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            w.thread.stop();
        }
        return std::nullopt;
    });
    const WorkerRecord rec = w.run();
    EXPECT_EQ(env.server.judgement_count(), 2u);
    EXPECT_TRUE(rec.finished.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(env.path("out.xhtml")));
}

// 240 pairs make twelve chunks, more than the run has in flight at once. The stop must cancel
// those still waiting, let those already sent come to their end, and return only after that.
TEST(JudgementWorker, ParallelStopWaitsForRequestsInFlightAndNeverSendsTheRest)
{
    LlmTestEnv env;
    env.config->set_value("use_llm_parallel", true);
    const auto ps = pairs(12 * 20);
    write_utf8(env.path("in.xhtml"), document(ps));
    Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
    std::atomic<int> answered{0};
    const std::string chunk0 = ps[0].w1.toStdString();
    env.server.set_handler([&](const FakeLlmServer::Request& r) {
        if (first_w1(r) == chunk0) {
            w.thread.stop();   // chunk 0 answers at once, after the stop
        } else {
            // Keeps the other requests open well past the answer to chunk 0, so that the run
            // notices the stop while they are still in flight.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        auto reply = env.server.default_reply(r);
        ++answered;
        return std::optional(reply);
    });
    const WorkerRecord rec = w.run();
    const std::size_t sent = env.server.judgement_count();
    // Chunk 0 and whichever of chunks 1-4 a pool thread had already begun
    // when the stop was seen (on a loaded machine a pool thread may not have
    // picked its chunk up yet; that chunk is then cancelled, not sent).
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, 6u);   // the thread that ended chunk 0 may have begun one more
    EXPECT_EQ(std::size_t(answered.load()), sent);   // every request in flight had ended
    // The stop is looked at before the report, so even chunk 0, whose request ended normally, is
    // not reported.
    EXPECT_TRUE(rec.progress.empty());
    EXPECT_TRUE(rec.finished.isEmpty());
    EXPECT_TRUE(rec.errors.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(env.path("out.xhtml")));
}

// A text without questions has no chunks, and so no point where a stop could take effect. The
// after-marker in it is an answered question and does not count as one to ask.
TEST(JudgementWorker, NoMarkersCopiesTheTextWithoutRequestsEvenWhenStopped)
{
    LlmTestEnv env;
    const QString text = QStringLiteral("<p>표지 없음</p>\n<em class=\"llm_gramma_after\" data-prev=\"\" data-next=\"\" "
                                        "data-before=\"a b\" data-result=\"spaced\">a b</em>\n");
    write_utf8(env.path("in.xhtml"), text);
    Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
    w.thread.stop();
    const WorkerRecord rec = w.run();
    EXPECT_EQ(rec.finished, QStringList{env.path("out.xhtml")});
    EXPECT_TRUE(rec.progress.empty());
    EXPECT_EQ(env.server.request_count(), 0u);
    EXPECT_EQ(read_utf8(env.path("out.xhtml")), platform_text(text));
}

// Three ways for a run to fail as a whole: input that is not valid UTF-8 (the bytes FF and FE
// never occur in it), input that does not exist, and an output path in a missing directory. Each
// must end in one error signal and no finished signal.
TEST(JudgementWorker, WholeRunFailuresReportAnErrorAndLeaveNoOutput)
{
    LlmTestEnv env;
    xp::test::write_file(env.path("bad.xhtml"), QByteArray("<p>\xff\xfe</p>\n"));
    write_utf8(env.path("good.xhtml"), document(pairs(2)));
    struct Case {
        QString in, out;
    } cases[] = {{env.path("bad.xhtml"), env.path("out.xhtml")},
                 {env.path("missing.xhtml"), env.path("out.xhtml")},
                 {env.path("good.xhtml"), env.path("no-such-dir/out.xhtml")}};
    for (const Case& c : cases) {
        Worker w(env, c.in, c.out);
        const WorkerRecord rec = w.run();
        // An assertion that ends the test, because the next line reads the first error.
        ASSERT_EQ(rec.errors.size(), 1) << c.in.toStdString();
        EXPECT_FALSE(rec.errors[0].isEmpty());
        EXPECT_TRUE(rec.finished.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(c.out));
    }
    // The record is the stack trace alone.
    EXPECT_EQ(env.log_count(platform_text(QStringLiteral(" - ERROR - Traceback (most recent call last):\n"))), 3);
}

// The same endings for the batch stage, which reports through its return value instead of signals.
// A failure leaves a log record and a stop leaves none, though both give written as false.
TEST(BatchStage, StopsAndFailuresReturnFalse)
{
    LlmTestEnv env;
    std::atomic<bool> running{true};
    // C3 opens a two-byte sequence in UTF-8 and 28 cannot continue it, so reading the file fails
    // before any request is sent.
    xp::test::write_file(env.path("bad.xhtml"), QByteArray("\xc3\x28"));
    EXPECT_FALSE(llm_clean(*env.config, env.path("bad.xhtml"), env.path("out.xhtml"), running).written);
    EXPECT_FALSE(QFileInfo::exists(env.path("out.xhtml")));
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - Batch LLM Error: ")), 1);
    EXPECT_TRUE(env.log_text().contains(platform_text(QStringLiteral("\nTraceback (most recent call last):\n"))));

    write_utf8(env.path("in.xhtml"), document(pairs(45)));
    env.server.set_handler([&](const FakeLlmServer::Request&) -> std::optional<FakeLlmServer::Reply> {
        // Clears the flag during the first of three requests. The count of 1 below covers the
        // whole test, since the unreadable file sent nothing.
        running = false;
        return std::nullopt;
    });
    EXPECT_FALSE(llm_clean(*env.config, env.path("in.xhtml"), env.path("out.xhtml"), running).written);
    EXPECT_EQ(env.server.judgement_count(), 1u);
    EXPECT_FALSE(QFileInfo::exists(env.path("out.xhtml")));
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - Batch LLM Error: ")), 1);   // a stop is no failure
}

// Requests cut off by the program's exit must not look like failed requests: no error signal, no
// log record and no output, in either mode.
TEST(JudgementWorker, ProgramExitDuringARunWritesNothingAndLogsNoFailure)
{
    for (bool parallel : {false, true}) {
        LlmTestEnv env;
        env.config->set_value("use_llm_parallel", parallel);
        env.server.set_latency_ms(20000);
        write_utf8(env.path("in.xhtml"), document(pairs(45)));
        Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
        // The shutdown comes from a second thread because run() blocks this one. The replies take
        // 20 seconds and the shutdown starts after 0.2, so it finds the run waiting for its
        // answers.
        std::thread exiting([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            LlmClient::shutdown(3000);
        });
        const WorkerRecord rec = w.run();
        exiting.join();
        // The shutdown is a static call and not tied to this worker. It has to be taken back
        // before the next round and for the tests that follow in the same process.
        LlmClient::reset_shutdown();
        EXPECT_TRUE(rec.finished.isEmpty()) << parallel;
        EXPECT_TRUE(rec.errors.isEmpty()) << parallel;
        EXPECT_FALSE(QFileInfo::exists(env.path("out.xhtml"))) << parallel;
        EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - ")), 0) << parallel;
    }
}

// ---------------------------------------------------------------------------
// Failed requests, in both dialects and both modes: nothing is judged that was
// never answered.

namespace {

// A before-marker as a person may have left it: the judgement rule reads it,
// but rebuilding it would not give these bytes back (two spaces).
QString loose_before(const WordPair& p)
{
    // All four values go into one arg call, which fills the places in a single pass. A word that
    // itself contained something like %2 would not be filled in again, as it could be with chained
    // calls.
    return QStringLiteral("<em class=\"llm_gramma_before\" data-prev=\"%1\" data-next=\"%2\">%3  %4</em>")
        .arg(p.prev_w, p.next_w, p.w1, p.w2);
}

// One marker per pair, each line through `marker`, and the first pair once
// more at the end (one question, two markers).
QString marked_document(const std::vector<WordPair>& ps, const std::function<QString(const WordPair&)>& marker)
{
    QString text = QStringLiteral("<html>\n<body>\n");
    for (const WordPair& p : ps) text += QStringLiteral("<p>") + marker(p) + QStringLiteral("</p>\n");
    // Needs at least one pair. For 45 pairs the document has 46 markers but 45 questions.
    return text + QStringLiteral("<p>") + marker(ps[0]) + QStringLiteral("</p>\n</body>\n</html>\n");
}

// The path of the API address selects the request format; the name is used for the test names.
struct Dialect {
    const char* name;
    const char* path;
};

class FailedRequests : public ::testing::TestWithParam<std::tuple<Dialect, bool>> {
protected:
    // The environment needs the path when it is built, so it is set up in the constructor's
    // initialiser list and not in SetUp. The settings can follow once it exists.
    FailedRequests() : env(std::get<0>(GetParam()).path)
    {
        env.config->set_value("use_llm_parallel", std::get<1>(GetParam()));
        env.config->set_value("llm_retries", 0);   // a failed request stays failed
    }
    LlmTestEnv env;
    std::atomic<bool> running{true};
};

} // namespace

// Goes through the same failure three times, by direct run, tab worker and batch stage, and looks
// at the old output after each. No verdict at all means no file is written, since it would only
// replace earlier work with unanswered questions.
TEST_P(FailedRequests, AllFailingWritesNothingAndKeepsThePreviousOutput)
{
    const int refused = free_port();
    env.config->set_value("api_url",
                          QStringLiteral("http://127.0.0.1:%1%2").arg(refused).arg(std::get<0>(GetParam()).path).toStdString());
    const auto ps = pairs(45);
    write_utf8(env.path("in.xhtml"), marked_document(ps, loose_before));
    // Holds a CR LF line end and raw UTF-8 bytes. Reading it and writing it again as text could
    // change these, so equal bytes show the file was left alone.
    const QByteArray previous("reviewed earlier\r\n<p>\xea\xb0\x80</p>");
    xp::test::write_file(env.path("out.xhtml"), previous);

    JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    EXPECT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::RequestsFailed);
    EXPECT_EQ(run.summary().chunks, 3);
    EXPECT_EQ(run.summary().failed_chunks, 3);
    // Questions are counted, not markers: the first pair stands twice in the document but adds
    // one.
    EXPECT_EQ(run.summary().open_questions, 45);
    EXPECT_TRUE(run.summary().first_error.contains(QStringLiteral("Couldn't connect"))) << run.summary().first_error.toStdString();
    EXPECT_EQ(run.summary().all_failed_text(), QStringLiteral("요청 3개가 모두 실패했습니다."));
    EXPECT_EQ(xp::test::read_file(env.path("out.xhtml")), previous);

    // The tab's worker says so instead of reporting a finished run.
    Worker w(env, env.path("in.xhtml"), env.path("out.xhtml"));
    std::vector<JudgementSummary> failed;
    // Requests that all fail have their own signal, separate from the error signal for failures of
    // the whole run, and it carries the summary.
    QObject::connect(&w.thread, &LlmWordCleanThread::requests_failed_signal, &w.thread,
                     [&](const JudgementSummary& s) { failed.push_back(s); }, Qt::DirectConnection);
    const WorkerRecord rec = w.run();
    EXPECT_TRUE(rec.finished.isEmpty());
    EXPECT_TRUE(rec.errors.isEmpty());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].failed_chunks, 3);
    EXPECT_EQ(xp::test::read_file(env.path("out.xhtml")), previous);

    // The batch stage fails the file and writes nothing either.
    const LlmCleanResult batch = llm_clean(*env.config, env.path("in.xhtml"), env.path("out.xhtml"), running);
    EXPECT_FALSE(batch.written);
    EXPECT_TRUE(batch.summary.all_failed());
    EXPECT_EQ(xp::test::read_file(env.path("out.xhtml")), previous);
}

// The first run leaves some questions open, and its output is the input of the second. This works
// because answered places have become after-markers, which are not asked again, while the open
// ones are still before-markers.
TEST_P(FailedRequests, FailedQuestionsStayOpenAndASecondRunAsksOnlyThem)
{
    const auto ps = pairs(81);   // five requests: 20, 20, 20, 20, 1
    write_utf8(env.path("in.xhtml"), marked_document(ps, loose_before));
    // Shared with the server's handler threads; read only under the lock.
    struct Failing {
        std::mutex mutex;
        int seen = 0;
        std::set<std::string> w1;
    };
    auto failing = std::make_shared<Failing>();
    env.server.set_handler([failing](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
        std::lock_guard lock(failing->mutex);
        // Odd requests get the default reply and even ones fail: of five, numbers 2 and 4. In
        // parallel mode the order of arrival decides which chunks these are, so the failed words
        // are recorded, and 40 or 21 questions stay open. The retries set to 0 in the fixture
        // matter here, since a repeated request would shift the count.
        if (++failing->seen % 2 == 1) return std::nullopt;
        for (const auto& item : r.items()) failing->w1.insert(item["w1"].get<std::string>());
        return FakeLlmServer::Reply::raw(503, R"({"error": "busy"})");
    });

    JudgementRun first(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    ASSERT_EQ(first.run(env.path("in.xhtml"), env.path("mid.xhtml"), running), JudgementRun::Outcome::Written);
    // Copied once under the lock, so that the checks below can use the set without it.
    const std::set<std::string> failed_w1 = [&] {
        std::lock_guard lock(failing->mutex);
        return failing->w1;
    }();
    EXPECT_EQ(first.summary().chunks, 5);
    EXPECT_EQ(first.summary().failed_chunks, 2);
    EXPECT_EQ(first.summary().open_questions, int(failed_w1.size()));
    EXPECT_EQ(first.summary().some_failed_text(),
              QStringLiteral("요청 5개 중 2개 실패: 낱말 %1개는 질문으로 남겨 두었습니다. "
                             "다시 실행하면 그 낱말만 묻습니다.").arg(failed_w1.size()));
    const auto is_open = [&](const WordPair& p) { return failed_w1.count(p.w1.toStdString()) > 0; };
    // Open questions must keep their two spaces, so the original text is left in place and not
    // rebuilt from the pair. The repeated first marker follows its question, open or answered.
    EXPECT_EQ(read_utf8(env.path("mid.xhtml")), platform_text(marked_document(ps, [&](const WordPair& p) {
                  return is_open(p) ? loose_before(p) : after_marker(p, QStringLiteral("spaced"));
              })));

    env.server.set_handler(nullptr);
    env.server.clear_records();
    JudgementRun second(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
    ASSERT_EQ(second.run(env.path("mid.xhtml"), env.path("final.xhtml"), running), JudgementRun::Outcome::Written);
    std::set<std::string> asked;
    for (const auto& r : env.server.requests())
        for (const auto& item : r.items()) asked.insert(item["w1"].get<std::string>());
    // Equality in both directions: all the failed words are asked again, and none that was already
    // answered.
    EXPECT_EQ(asked, failed_w1);
    EXPECT_EQ(second.summary().failed_chunks, 0);
    EXPECT_EQ(read_utf8(env.path("final.xhtml")), platform_text(marked_document(ps, [](const WordPair& p) {
                  return after_marker(p, QStringLiteral("spaced"));
              })));
}

INSTANTIATE_TEST_SUITE_P(
    DialectsAndModes, FailedRequests,
    ::testing::Combine(::testing::Values(Dialect{"Ollama", "/api/generate"}, Dialect{"Chat", "/v1/chat/completions"}),
                       ::testing::Bool()),
    [](const auto& info) {
        // Gives names such as OllamaSequential and ChatParallel for the four combinations of
        // dialect and mode.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Parallel" : "Sequential");
    });

// ---------------------------------------------------------------------------
// One request pool shared by several runs (the batch's files)

TEST(RequestPoolShared, GroupsQueueBehindEachOtherRunAtMostThePoolsThreadsAndCancelOnlyTheirOwn)
{
    RequestPool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    int running = 0, max_running = 0;
    bool release = false;
    // Makes the function a group runs for its index. The group name is copied into it, since the
    // parameter is gone when the task runs; the counters and the lock are shared by reference.
    auto task = [&](std::string group) {
        return [&, group](std::size_t i) {
            std::unique_lock lock(mutex);
            started.push_back(group + std::to_string(i));
            max_running = std::max(max_running, ++running);
            changed.notify_all();
            // Waiting gives up the mutex, so the second task can enter and the test can read the
            // list while both tasks are held here.
            changed.wait(lock, [&] { return release; });
            --running;
            return Json(group + std::to_string(i));
        };
    };
    // The order of these two lines fixes the order of the queue: a0, a1, a2, b0, b1.
    RequestPool::Group a(pool, 3, task("a"));
    RequestPool::Group b(pool, 2, task("b"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() == 2; }));
    }
    // a's first two run; a2, b0 and b1 wait in that order.
    EXPECT_EQ(pool.pending(), 3u);
    // Both of b's tasks are still waiting, so the pending count drops from 3 to 1. What is left is
    // a2, which belongs to the other group.
    b.cancel_pending();
    EXPECT_EQ(pool.pending(), 1u);   // only b's were taken out
    {
        std::lock_guard lock(mutex);
        // Set under the mutex the tasks wait with, so a task cannot miss it between testing the
        // condition and going to sleep.
        release = true;
    }
    changed.notify_all();
    std::set<std::string> replies;
    for (int i = 0; i < 3; ++i) {
        // Completions may come in either order, so the replies are gathered in a set. Three calls
        // match the three tasks of a, none of which was cancelled.
        const RequestPool::Completion c = a.next();
        EXPECT_FALSE(c.error);
        replies.insert(c.reply.get<std::string>());
    }
    // Returns although none of b's tasks ever ran; cancelled tasks must not be waited for.
    b.wait();
    EXPECT_EQ(replies, (std::set<std::string>{"a0", "a1", "a2"}));
    EXPECT_EQ(b.started(), 0u);
    EXPECT_EQ(a.started(), 3u);
    EXPECT_EQ(max_running, 2);
    // The two threads may note a0 and a1 in either order, so those two places are sorted. The
    // third is a2 in any case, because it cannot start before one of the first two has ended.
    std::sort(started.begin(), started.begin() + 2);
    EXPECT_EQ(started, (std::vector<std::string>{"a0", "a1", "a2"}));
}
