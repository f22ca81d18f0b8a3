// Whole judgement runs against an LLM endpoint that answers with hostile
// replies: nested too deeply, too large, injecting markup through a verdict,
// or of the wrong shape. Each chunk either fails (every pair "ambiguous", one
// error record) or is judged, and the output stays well-formed markup whose
// after-markers the review rule reads back, one per question.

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

std::vector<WordPair> two_pairs()
{
    return {{QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")},
            {QString(), QStringLiteral("대한"), QStringLiteral("민국"), QString()}};
}

QString document(const std::vector<WordPair>& ps)
{
    QString text = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<body>\n");
    for (const WordPair& p : ps) text += QStringLiteral("<p>") + before_marker(p) + QStringLiteral("</p>\n");
    return text + QStringLiteral("</body>\n</html>\n");
}

QString xml_error(const QString& text)
{
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) xml.readNext();
    return xml.hasError() ? xml.errorString() : QString();
}

std::string nested(int depth, const std::string& inner)
{
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

struct HostileCase {
    const char* name;
    // Reply text for the chunk (in the request's dialect), or a raw body.
    std::string reply_text;
    std::string raw_body;
    QStringList verdicts;   // data-result of the two pairs
    int error_records;
};

class HostileReplies : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { env.config->set_value("use_llm_parallel", GetParam()); }
    LlmTestEnv env;
    std::atomic<bool> running{true};
};

TEST_P(HostileReplies, ChunkFailsOrVerdictIsAmbiguousAndTheOutputStaysWellFormed)
{
    const std::string deep = nested(100000, "");
    const HostileCase cases[] = {
        {"DeepReplyText", deep, {}, {"ambiguous", "ambiguous"}, 1},
        {"DeepReplyAroundValidItems", nested(100000, R"({"id": 0, "result": "nospaced"})"), {}, {"ambiguous", "ambiguous"}, 1},
        {"DeepBody", {}, R"({"response": "[]", "x": )" + deep + "}", {"ambiguous", "ambiguous"}, 1},
        {"HugeBody", {}, R"({"response": "[]", "pad": ")" + std::string(kMaxReplyBodyBytes, 'x') + "\"}",
         {"ambiguous", "ambiguous"}, 1},
        {"DeepVerdict", R"([{"id": 0, "result": )" + nested(30, "\"nospaced\"") + R"(}, {"id": 1, "result": "nospaced"}])", {},
         {"ambiguous", "nospaced"}, 0},
        {"ScriptThroughTheVerdict", R"([{"id": 0, "result": "spaced\"><script>alert(1)</script><b x=\""}, {"id": 1, "result": "spaced"}])",
         {}, {"ambiguous", "spaced"}, 0},
        {"QuoteAlone", R"([{"id": 0, "result": "nospaced\""}, {"id": 1, "result": "\"nospaced"}])", {}, {"ambiguous", "ambiguous"}, 0},
        {"AngleBrackets", R"([{"id": 0, "result": "<nospaced"}, {"id": 1, "result": "nospaced>"}])", {}, {"ambiguous", "ambiguous"}, 0},
        {"CharacterReference", R"([{"id": 0, "result": "&quot;"}, {"id": 1, "result": "spaced&amp;"}])", {}, {"ambiguous", "ambiguous"}, 0},
        {"ControlCharacters", R"([{"id": 0, "result": "no\nspaced"}, {"id": 1, "result": "spaced\u0000"}])", {}, {"ambiguous", "ambiguous"}, 0},
        {"C1ControlAndDelete", R"([{"id": 0, "result": "spaced\u0085"}, {"id": 1, "result": "\u007fnospaced"}])", {}, {"ambiguous", "ambiguous"}, 0},
        {"OtherTextsStayAsGiven", R"([{"id": 0, "result": "띄어 씀"}, {"id": 1, "result": "nospaced"}])", {}, {"띄어 씀", "nospaced"}, 0},
        {"WrongShapes", R"([{"id": 0, "result": {"verdict": "nospaced"}}, {"id": 1, "result": ["nospaced"]}])", {}, {"ambiguous", "ambiguous"}, 0},
    };
    const auto ps = two_pairs();
    xp::test::write_file(env.path("in.xhtml"), document(ps).toUtf8());
    for (const HostileCase& c : cases) {
        env.server.set_handler([&](const FakeLlmServer::Request& r) {
            return std::optional(c.raw_body.empty() ? FakeLlmServer::Reply::text_reply(r, c.reply_text)
                                                    : FakeLlmServer::Reply::raw(200, c.raw_body));
        });
        const int errors_before = env.log_count(QStringLiteral(" - ERROR - LLM API 실패: "));
        JudgementRun run(*env.config, LlmClient::xhtml(), ConfigManager::default_prompt_record());
        ASSERT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::Written) << c.name;
        EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - LLM API 실패: ")) - errors_before, c.error_records) << c.name;

        const QString out = QString::fromUtf8(xp::test::read_file(env.path("out.xhtml")));
        EXPECT_EQ(xml_error(out), QString()) << c.name;
        const auto markers = find_review_markers(out);
        ASSERT_EQ(markers.size(), ps.size()) << c.name << "\n" << out.toStdString();
        for (std::size_t i = 0; i < ps.size(); ++i) {
            EXPECT_EQ(markers[i].kind, MarkerKind::After) << c.name;
            EXPECT_EQ(markers[i].result, c.verdicts[qsizetype(i)]) << c.name;
            EXPECT_EQ(markers[i].before, ps[i].w1 + QLatin1Char(' ') + ps[i].w2) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileReplies, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Parallel" : "Sequential"; });

} // namespace
