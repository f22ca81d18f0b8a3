// Whole judgement runs against an LLM endpoint that answers with hostile
// replies: nested too deeply, too large, injecting markup through a verdict,
// or of the wrong shape. The hostile reply's chunk either fails (its
// questions stay open, one error record) or is judged, the other chunk is
// judged normally, and the output stays well-formed markup whose markers the
// review rule reads back, one per question.

#include "LlmTestEnv.h"
#include "TestUtil.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace xp;
using xp::test::FakeLlmServer;
using xp::test::LlmTestEnv;

namespace {

// 21 questions: the first chunk holds 20, the second one.
std::vector<WordPair> questions()
{
    std::vector<WordPair> out;
    // The order is previous word, the two halves in question, next word. The number makes the
    // pairs distinct, so 21 pairs stay 21 questions and none are merged.
    for (int i = 0; i < 21; ++i)
        out.push_back({QStringLiteral("앞%1").arg(i), QStringLiteral("단%1").arg(i), QStringLiteral("어%1").arg(i), QString()});
    return out;
}

// One marker per paragraph in the order of ps, so the markers found in the output can be compared
// with the pairs by index.
QString document(const std::vector<WordPair>& ps)
{
    QString text = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<body>\n");
    for (const WordPair& p : ps) text += QStringLiteral("<p>") + before_marker(p) + QStringLiteral("</p>\n");
    return text + QStringLiteral("</body>\n</html>\n");
}

QString xml_error(const QString& text)
{
    // atEnd() also turns true after a parse error, so the loop ends on broken markup as well. An
    // empty result means well-formed.
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) xml.readNext();
    return xml.hasError() ? xml.errorString() : QString();
}

// Puts inner inside depth arrays: nested(2, "1") gives [[1]].
std::string nested(int depth, const std::string& inner)
{
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

struct HostileCase {
    const char* name;
    // Reply text for the first chunk (in the request's dialect), or a raw body.
    std::string reply_text;
    // If not empty, it is sent as the whole body with status 200, and reply_text is not used.
    std::string raw_body;
    QStringList verdicts;   // data-result of questions 0 and 1; empty: the chunk fails
};

class HostileReplies : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { env.config->set_value("use_llm_parallel", GetParam()); }
    LlmTestEnv env;
    // Stays true throughout, so a question left open here comes from a failed chunk and not from a
    // stop.
    std::atomic<bool> running{true};
};

TEST_P(HostileReplies, ChunkFailsOrIsJudgedAndTheOutputStaysWellFormed)
{
    const std::string deep = nested(100000, "");
    const HostileCase cases[] = {
        {"DeepReplyText", deep, {}, {}},
        {"DeepReplyAroundValidItems", nested(100000, R"({"id": 0, "result": "nospaced"})"), {}, {}},
        {"DeepBody", {}, R"({"response": "[]", "x": )" + deep + "}", {}},
        {"HugeBody", {}, R"({"response": "[]", "pad": ")" + std::string(kMaxReplyBodyBytes, 'x') + "\"}", {}},
        {"DeepVerdict", R"([{"id": 0, "result": )" + nested(30, "\"nospaced\"") + R"(}, {"id": 1, "result": "nospaced"}])", {},
         {"ambiguous", "nospaced"}},
        {"ScriptThroughTheVerdict", R"([{"id": 0, "result": "spaced\"><script>alert(1)</script><b x=\""}, {"id": 1, "result": "spaced"}])",
         {}, {"ambiguous", "spaced"}},
        {"QuoteAlone", R"([{"id": 0, "result": "nospaced\""}, {"id": 1, "result": "\"nospaced"}])", {}, {"ambiguous", "ambiguous"}},
        {"AngleBrackets", R"([{"id": 0, "result": "<nospaced"}, {"id": 1, "result": "nospaced>"}])", {}, {"ambiguous", "ambiguous"}},
        {"CharacterReference", R"([{"id": 0, "result": "&quot;"}, {"id": 1, "result": "spaced&amp;"}])", {}, {"ambiguous", "ambiguous"}},
        {"ControlCharacters", R"([{"id": 0, "result": "no\nspaced"}, {"id": 1, "result": "spaced\u0000"}])", {}, {"ambiguous", "ambiguous"}},
        {"C1ControlAndDelete", R"([{"id": 0, "result": "spaced\u0085"}, {"id": 1, "result": "\u007fnospaced"}])", {}, {"ambiguous", "ambiguous"}},
        {"OtherTextsStayAsGiven", R"([{"id": 0, "result": "띄어 씀"}, {"id": 1, "result": "nospaced"}])", {}, {"띄어 씀", "nospaced"}},
        {"WrongShapes", R"([{"id": 0, "result": {"verdict": "nospaced"}}, {"id": 1, "result": ["nospaced"]}])", {}, {"ambiguous", "ambiguous"}},
    };
    const auto ps = questions();
    xp::test::write_file(env.path("in.xhtml"), document(ps).toUtf8());
    // The judged replies speak of questions 0 and 1; the other eighteen of
    // the chunk are answered "spaced" after them, so none is left open.
    std::string rest;
    for (int id = 2; id < 20; ++id) rest += R"(, {"id": )" + std::to_string(id) + R"(, "result": "spaced"})";
    for (const HostileCase& c : cases) {
        std::string text = c.reply_text;
        if (!c.verdicts.isEmpty()) text.insert(text.rfind(']'), rest);
        env.server.set_handler([text, body = c.raw_body](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
            if (r.items().size() == 1) return std::nullopt;   // the second chunk: "spaced"
            return body.empty() ? FakeLlmServer::Reply::text_reply(r, text) : FakeLlmServer::Reply::raw(200, body);
        });
        const bool fails = c.verdicts.isEmpty();
        const int errors_before = env.log_count(QStringLiteral(" - ERROR - LLM API 실패: "));
        JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
        ASSERT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Written) << c.name;
        EXPECT_EQ(run.summary().failed_chunks, fails ? 1 : 0) << c.name;
        EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - LLM API 실패: ")) - errors_before, fails ? 1 : 0) << c.name;

        const QString out = QString::fromUtf8(xp::test::read_file(env.path("out.xhtml")));
        EXPECT_EQ(xml_error(out), QString()) << c.name;
        const auto markers = find_review_markers(out);
        ASSERT_EQ(markers.size(), ps.size()) << c.name << "\n" << out.toStdString();
        for (std::size_t i = 0; i < ps.size(); ++i) {
            const bool last = i + 1 == ps.size();
            EXPECT_EQ(markers[i].kind, fails && !last ? MarkerKind::Before : MarkerKind::After) << c.name << " " << i;
            if (markers[i].kind == MarkerKind::After) {
                EXPECT_EQ(markers[i].before, ps[i].w1 + QLatin1Char(' ') + ps[i].w2) << c.name;
            }
            if (last || (!fails && i >= 2)) {
                EXPECT_EQ(markers[i].result, QStringLiteral("spaced")) << c.name << " " << i;
            } else if (!fails && i < 2) {
                EXPECT_EQ(markers[i].result, c.verdicts[qsizetype(i)]) << c.name << " " << i;
            }
        }
    }
}

// Runs the whole table once per mode, since both have to treat a bad reply alike.
INSTANTIATE_TEST_SUITE_P(Modes, HostileReplies, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Parallel" : "Sequential"; });

} // namespace
