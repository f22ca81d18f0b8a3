// The LLM endpoint client against the fake server over real sockets: exact
// request bytes in both dialects for both clients, headers, reply shapes,
// fences, log records, keep-alive, model lists and the connection test.

#include "LlmTestEnv.h"
#include "TestUtil.h"
#include "core/AppError.h"
#include "core/JsonNesting.h"
#include "core/Log.h"
#include "spacing/HttpTransfer.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

#include <QMutex>
#include <QRegularExpression>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace xp;
using xp::test::FakeLlmServer;
using xp::test::LlmTestEnv;
using xp::test::platform_text;

namespace {

// Expected content of the default prompt record, spelled out here rather than read from
// ConfigManager, so a changed byte in the shipped prompt fails the tests that compare against it.
const std::string kDefaultContent =
    "당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다.\n"
    "제공되는 문맥(prev_w, next_w)과 단어 쌍(w1, w2)을 분석하여, 띄어쓰기를 하는 것이 맞는지, 붙여쓰기를 하는 것이 맞는지 평가하세요.\n"
    "\n"
    "결과(result) 값은 다음 중 하나만 사용해야 합니다:\n"
    "- 'spaced': 띄어쓰기가 맞는 경우\n"
    "- 'nospaced': 붙여쓰기가 맞는 경우\n"
    "- 'ambiguous': 둘 다 맞거나 둘 다 틀려 판단하기 어려운 경우\n"
    "\n"
    "**[입력 예시]**\n"
    "[{\"id\": 0, \"prev_w\": \"새로운\", \"w1\": \"프로\", \"w2\": \"젝트를\", \"next_w\": \"시작\"}]\n"
    "\n"
    "**[출력 예시]**\n"
    "[{\"id\": 0, \"result\": \"nospaced\"}]\n"
    "\n"
    "**[주의사항]**\n"
    "1. 반드시 위 출력 예시와 같이 JSON 배열 포맷으로만 응답하세요.\n"
    "2. 어떠한 부연 설명이나 단어 수정도 절대 하지 마세요.\n"
    "3. JSON 키와 구조({\"id\": 정수, \"result\": \"결과값\"})를 정확히 유지하세요.";

// Begins with two line feeds, which put a blank line after the record's content, and ends with
// one. The separators expected in the Ollama request below are added to that final line feed.
const std::string kFixedBlock =
    "\n\n"
    "제공되는 문맥(prev_w, next_w)과 단어 쌍(w1, w2)을 분석하여, 띄어쓰기를 하는 것이 맞는지, 붙여쓰기를 하는 것이 맞는지 평가하세요.\n"
    "결과(result) 값은 다음 중 하나만 사용해야 합니다:\n"
    "- 'spaced': 띄어쓰기가 맞는 경우\n"
    "- 'nospaced': 붙여쓰기가 맞는 경우\n"
    "- 'ambiguous': 둘 다 맞거나 둘 다 틀려 판단하기 어려운 경우\n"
    "\n"
    "반드시 아래 JSON 배열 포맷으로만 응답하고, 다른 부연 설명이나 단어 수정은 절대 하지 마세요.\n";

// Expected item JSON for sample_pair(): a space follows every colon and comma, Korean text stays
// unescaped, and id is the pair's index in the chunk, here 0. Json::dump() without arguments
// writes no such spaces, so the two forms are not interchangeable.
const std::string kOneItem =
    "[{\"id\": 0, \"prev_w\": \"새로운\", \"w1\": \"프로\", \"w2\": \"젝트를\", \"next_w\": \"시작\"}]";

// The values are given by position: previous word, first word, second word, next word. kOneItem
// shows the member each one must end up in.
WordPair sample_pair() { return {QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")}; }

Json default_record() { return ConfigManager::default_prompt_record(); }

// Keys in the order the object iterates them. The request tests compare this with a literal list
// such as model, prompt, stream, options, which is not alphabetical, so they depend on Json
// keeping insertion order.
std::vector<std::string> member_names(const Json& object)
{
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

// Calls call_llm and returns the failure message, or "" on success.
QString failure_of(LlmClient& client, const std::vector<WordPair>& chunk, const Json& record)
{
    // Catches AppError alone, so an exception of another type leaves the helper and fails the
    // calling test. The parsed value is dropped, since callers look at nothing but the message.
    try {
        client.call_llm(chunk, compose_prompt_text(record), record);
    } catch (const AppError& e) {
        return e.message();
    }
    return QString();
}

// A loopback port on which nothing listens any more.
int free_port()
{
    // The port is read before the local server is destroyed on return, so it was really bound a
    // moment ago and is closed when the caller gets it. Nothing reserves it afterwards.
    FakeLlmServer gone;
    return gone.port();
}

} // namespace

// ---------------------------------------------------------------------------
// Instruction text and item JSON

TEST(ComposePromptText, DefaultPromptRecordGivesContentThenFixedBlock)
{
    EXPECT_EQ(compose_prompt_text(default_record()).toStdString(), kDefaultContent + kFixedBlock);
}

TEST(ComposePromptText, MissingContentUsesOpeningSentenceButEmptyContentStaysEmpty)
{
    // A record without content falls back to the opening sentence alone, not to the whole default
    // content.
    EXPECT_EQ(compose_prompt_text(Json::object()).toStdString(),
              "당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다." + kFixedBlock);
    // A present but empty content counts as a value. No fallback is used, and the text starts
    // directly with the two line feeds of the fixed block.
    Json empty = Json::object();
    empty["content"] = "";
    EXPECT_EQ(compose_prompt_text(empty).toStdString(), kFixedBlock);
}

TEST(DumpCompact, SeparatorsAndEscapesMatchThePromptForm)
{
    EXPECT_EQ(dump_compact(make_items({sample_pair()})), kOneItem);

    Json odd = Json::object();
    odd["q"] = std::string("a\"b\\c\nd\te\x01") + "/é한";
    odd["n"] = Json::array({1, 2.5, true, nullptr});
    EXPECT_EQ(dump_compact(odd), "{\"q\": \"a\\\"b\\\\c\\nd\\te\\u0001/é한\", \"n\": [1, 2.5, true, null]}");
}

TEST(Dialect, OnlyTheExactSubstringSelectsOllama)
{
    // The test is a case-sensitive search over the whole URL. A match inside the query string
    // therefore counts, and so does generate2, because it contains the substring; the upper-case
    // path does not.
    struct Case {
        const char* url;
        bool ollama;
    } cases[] = {
        {"http://localhost:11434/api/generate", true},
        {"https://api.openai.com/v1/chat/completions", false},
        {"http://host/v1/chat/completions?next=/api/generate", true},
        {"http://localhost:11434/API/GENERATE", false},
        {"http://localhost:11434/api/generate2", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_ollama_url(QString::fromUtf8(c.url)), c.ollama) << c.url;
}

// ---------------------------------------------------------------------------
// Exact requests: both clients in both dialects

struct RequestCase {
    // Becomes the last part of the generated test name, so it must be unique within the suite and
    // hold only characters that GoogleTest accepts there.
    const char* name;
    std::string endpoint;
    LlmClient::Kind kind;
};

class JudgementRequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(JudgementRequestBytes, PayloadMatchesTheWireFormat)
{
    const RequestCase& c = GetParam();
    LlmTestEnv env(c.endpoint);
    // Both accessors return a reference to a shared client, so the test configures it through env
    // and does not build its own.
    LlmClient& client = c.kind == LlmClient::Kind::Xhtml ? LlmClient::xhtml() : LlmClient::batch();
    const Json record = default_record();
    // The returned value is not needed here: a reply that cannot be used would throw and fail the
    // test.
    client.call_llm({sample_pair()}, compose_prompt_text(record), record);

    // An assertion and not an expectation, because the code below reads request 0 and needs it to
    // exist.
    ASSERT_EQ(env.server.judgement_count(), 1u);
    const auto req = env.server.requests().at(0);
    const Json body = req.json();
    const std::string instruction = kDefaultContent + kFixedBlock;
    EXPECT_EQ(body["model"], "test-model");
    if (c.endpoint == "/api/generate") {
        // The two clients differ by one line feed before the input marker. As the instruction
        // already ends with one, the XHTML client leaves one blank line before the marker and the
        // batch client two.
        const std::string sep = c.kind == LlmClient::Kind::Xhtml ? "\n[입력]\n" : "\n\n[입력]\n";
        // Compares the names and their order, so an added, missing or moved member fails.
        EXPECT_EQ(member_names(body), (std::vector<std::string>{"model", "prompt", "stream", "options"}));
        EXPECT_EQ(body["prompt"].get<std::string>(), instruction + sep + kOneItem);
        EXPECT_EQ(body["stream"], false);
        EXPECT_EQ(member_names(body["options"]), (std::vector<std::string>{"temperature", "top_p", "top_k"}));
        EXPECT_EQ(body["options"]["temperature"], 0.1);
        EXPECT_EQ(body["options"]["top_p"], 0.9);
        EXPECT_EQ(body["options"]["top_k"], 40);
    } else {
        // The chat form carries neither stream nor top_k, and its sampling values sit at the top
        // level instead of under options.
        EXPECT_EQ(member_names(body), (std::vector<std::string>{"model", "messages", "temperature", "top_p"}));
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(member_names(body["messages"][0]), (std::vector<std::string>{"role", "content"}));
        EXPECT_EQ(body["messages"][0]["role"], "system");
        // In the chat form the instruction and the items travel as separate messages, which is why
        // no separator or input marker is expected anywhere in the body.
        EXPECT_EQ(body["messages"][0]["content"].get<std::string>(), instruction);
        EXPECT_EQ(body["messages"][1]["role"], "user");
        EXPECT_EQ(body["messages"][1]["content"].get<std::string>(), kOneItem);
        EXPECT_EQ(body["temperature"], 0.1);
        EXPECT_EQ(body["top_p"], 0.9);
        EXPECT_EQ(req.body.find("[입력]"), std::string::npos);
    }
}

// Crosses two clients with two endpoints. Expected bytes depend on both: the endpoint selects the
// body layout, and the client changes the separator in the Ollama layout.
INSTANTIATE_TEST_SUITE_P(
    BothClientsBothDialects, JudgementRequestBytes,
    ::testing::Values(RequestCase{"XhtmlOllama", "/api/generate", LlmClient::Kind::Xhtml},
                      RequestCase{"BatchOllama", "/api/generate", LlmClient::Kind::Batch},
                      RequestCase{"XhtmlChat", "/v1/chat/completions", LlmClient::Kind::Xhtml},
                      RequestCase{"BatchChat", "/v1/chat/completions", LlmClient::Kind::Batch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JudgementRequest, SamplingValuesAreSentAsStoredWithDefaultsForMissingFields)
{
    LlmTestEnv env;
    // Built from an empty object so that top_k is truly absent; the expected 40 can then come only
    // from the default for a missing field.
    Json record = Json::object();
    record["content"] = "c";
    record["temperature"] = 1;   // an integer stays an integer
    record["top_p"] = 0.5;
    LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
    const Json options = env.server.requests().at(0).json()["options"];
    // Compared as text because 1 and 1.0 are equal as numbers, so a numeric comparison would not
    // notice an integer that had been turned into a floating-point value.
    EXPECT_EQ(options.dump(), R"({"temperature":1,"top_p":0.5,"top_k":40})");
}

TEST(JudgementRequest, AuthorizationHeaderOnlyWithAKey)
{
    LlmTestEnv env;
    const Json record = default_record();
    LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
    // Set between two calls on the same client, so the pair of requests shows the header missing
    // first and present afterwards.
    env.config->set_value("api_key", "sk-secret-123");
    LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);

    const auto reqs = env.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("content-type"), "application/json");
        // Some HTTP libraries add Expect: 100-continue to larger POST requests and then wait for
        // an interim reply. The client must send its body without that exchange.
        EXPECT_FALSE(r.has_header("expect"));
    }
    EXPECT_FALSE(reqs[0].has_header("authorization"));
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer sk-secret-123");
    // Checked after the call that used the key, because that call also wrote its request record to
    // the log.
    EXPECT_EQ(env.log_count(QStringLiteral("sk-secret-123")), 0);
}

TEST(JudgementRequest, KeyWithALineBreakIsRefusedBeforeSending)
{
    LlmTestEnv env;
    // A carriage return and line feed inside the value would end the Authorization header and turn
    // the rest into a header of its own. The call has to fail while the server has still seen no
    // request at all.
    env.config->set_value("api_key", "sk-1\r\nX-Injected: yes");
    EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
    EXPECT_EQ(env.server.request_count(), 0u);
}

TEST(JudgementRequest, SettingsAreReadAtEveryCall)
{
    LlmTestEnv env;
    // A second endpoint that runs beside env's server, so the counts show which of the two
    // received which call.
    FakeLlmServer second;
    const Json record = default_record();
    LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
    // Changes the address and the dialect together. The same client must pick up both, along with
    // the model name, without being recreated; anything cached from the first call would send the
    // second request to the old server.
    env.config->set_value("api_url", second.url("/v1/chat/completions").toStdString());
    env.config->set_value("model_name", "other");
    LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
    EXPECT_EQ(env.server.judgement_count(), 1u);
    ASSERT_EQ(second.judgement_count(), 1u);
    EXPECT_EQ(second.requests().at(0).json()["model"], "other");
}

// ---------------------------------------------------------------------------
// The reply's shape (llm_structured_output)

namespace {

const std::string kVerdictSchema =
    R"({"type": "array", "items": {"type": "object", "properties": {"id": {"type": "integer"}, )"
    R"("result": {"type": "string", "enum": ["spaced", "nospaced", "ambiguous"]}}, )"
    R"("required": ["id", "result"], "additionalProperties": false}})";

std::string quoted(const std::string& text) { return Json(text).dump(); }

int shape_requests(const FakeLlmServer& server)
{
    int n = 0;
    for (const auto& r : server.requests()) n += r.asks_reply_shape() ? 1 : 0;
    return n;
}

} // namespace

TEST(StructuredOutput, RequestBytesCarryTheSchemaAfterStreamOrMessages)
{
    Json record = Json::object();
    record["content"] = "c";
    const std::string instruction = "c" + kFixedBlock;
    const std::string ollama =
        R"({"model": "test-model", "prompt": )" + quoted(instruction + "\n[입력]\n" + kOneItem) +
        R"(, "stream": false, "format": )" + kVerdictSchema +
        R"(, "options": {"temperature": 0.1, "top_p": 0.9, "top_k": 40}})";
    const std::string chat =
        R"({"model": "test-model", "messages": [{"role": "system", "content": )" + quoted(instruction) +
        R"(}, {"role": "user", "content": )" + quoted(kOneItem) +
        R"(}], "response_format": {"type": "json_schema", "json_schema": {"name": "spacing_verdicts", "strict": true, )"
        R"("schema": {"type": "object", "properties": {"verdicts": )" + kVerdictSchema +
        R"(}, "required": ["verdicts"], "additionalProperties": false}}}, "temperature": 0.1, "top_p": 0.9})";
    for (const auto& [endpoint, body] : {std::pair{std::string("/api/generate"), ollama}, std::pair{std::string("/v1/chat/completions"), chat}}) {
        LlmTestEnv env(endpoint);
        env.config->set_value(kStructuredOutputKey, true);
        // A server that follows the schema: the chat dialect's list comes wrapped.
        const Json value = LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
        ASSERT_EQ(env.server.judgement_count(), 1u) << endpoint;
        EXPECT_EQ(env.server.requests().at(0).body, body) << endpoint;
        EXPECT_EQ(value.dump(), endpoint == "/api/generate" ? R"([{"id":0,"result":"spaced"}])"
                                                             : R"({"verdicts":[{"id":0,"result":"spaced"}]})")
            << endpoint;
        // The logged payload is the one sent.
        EXPECT_EQ(env.log_count(endpoint == "/api/generate" ? QStringLiteral("\"format\": {") : QStringLiteral("\"response_format\": {")), 1);
    }
}

TEST(StructuredOutput, SettingOffOrOfAnotherTypeSendsNoSchema)
{
    for (const Json& setting : {Json(false), Json("true"), Json(1), Json()}) {
        LlmTestEnv env;
        if (!setting.is_null()) env.config->set_value(kStructuredOutputKey, setting);
        const Json record = default_record();
        LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
        EXPECT_EQ(shape_requests(env.server), 0) << setting.dump();
        EXPECT_FALSE(llm_structured_output(*env.config)) << setting.dump();
    }
}

struct RefusalCase {
    const char* name;
    std::string endpoint;
    int status;
};

class ShapeRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ShapeRefused, AskedAgainWithoutTheFieldAndNeverAgainThisSession)
{
    const RefusalCase& c = GetParam();
    LlmTestEnv env(c.endpoint);
    env.config->set_value(kStructuredOutputKey, true);
    const bool ollama = c.endpoint == "/api/generate";
    const std::string refusal = ollama ? R"({"error": "invalid format: expected \"json\" or a JSON schema"})"
                                       : R"({"detail": [{"loc": ["body", "response_format"], "msg": "extra fields not permitted"}]})";
    const int status = c.status;
    env.server.set_handler([status, refusal](const FakeLlmServer::Request& r) -> std::optional<FakeLlmServer::Reply> {
        if (r.asks_reply_shape()) return FakeLlmServer::Reply::raw(status, refusal);
        return std::nullopt;
    });
    const Json record = default_record();
    for (int i = 0; i < 3; ++i) {
        const Json value = LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
        EXPECT_EQ(value.dump(), R"([{"id":0,"result":"spaced"}])") << i;
    }
    const auto reqs = env.server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_TRUE(reqs[0].asks_reply_shape());
    for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_FALSE(reqs[i].asks_reply_shape()) << i;
    // The same request otherwise.
    Json first = reqs[0].json();
    first.erase(ollama ? "format" : "response_format");
    EXPECT_EQ(first, reqs[1].json());
    EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - ")), 1);
    EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - LLM 서버가 답 형식 지정(")), 1);
    // The batch client has a session of its own; it learns the same way once.
    LlmClient::batch().call_llm({sample_pair()}, compose_prompt_text(record), record);
    LlmClient::batch().call_llm({sample_pair()}, compose_prompt_text(record), record);
    EXPECT_EQ(shape_requests(env.server), 2);
    // Another server is asked with the field again.
    FakeLlmServer second;
    env.config->set_value("api_url", second.url(c.endpoint).toStdString());
    LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
    EXPECT_EQ(shape_requests(second), 1);
}

INSTANTIATE_TEST_SUITE_P(
    BothDialects, ShapeRefused,
    ::testing::Values(RefusalCase{"Ollama400", "/api/generate", 400}, RefusalCase{"Ollama422", "/api/generate", 422},
                      RefusalCase{"Chat400", "/v1/chat/completions", 400}, RefusalCase{"Chat422", "/v1/chat/completions", 422}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StructuredOutput, RefusalsThatDoNotNameTheFieldFailAsBefore)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"BadRequestAboutTheModel", 400, R"({"error": "model 'x' not found"})"},
        {"ServerErrorNamingTheField", 500, R"({"error": "format"})"},
    };
    for (const Case& c : cases) {
        LlmTestEnv env;
        env.config->set_value(kStructuredOutputKey, true);
        env.config->set_value("llm_retries", 0);
        env.server.set_handler([status = c.status, body = c.body](const FakeLlmServer::Request&) {
            return std::optional(FakeLlmServer::Reply::raw(status, body));
        });
        EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty()) << c.name;
        EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty()) << c.name;
        EXPECT_EQ(shape_requests(env.server), 2) << c.name;   // still asked with the field
        EXPECT_EQ(env.log_count(QStringLiteral(" - WARNING - LLM 서버가 답 형식 지정(")), 0) << c.name;
    }
}

TEST(StructuredOutput, ReasoningFieldsAreNeverReadAsTheReply)
{
    for (const std::string endpoint : {"/api/generate", "/v1/chat/completions"}) {
        for (const bool structured : {false, true}) {
            LlmTestEnv env(endpoint);
            env.config->set_value(kStructuredOutputKey, structured);
            env.server.set_habit(FakeLlmServer::Habit::ReasoningField);
            const Json record = default_record();
            Json value = LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
            EXPECT_EQ(value.dump().find("draft"), std::string::npos) << endpoint << structured;
            EXPECT_EQ(env.log_count(QStringLiteral("draft")), 0) << endpoint << structured;
        }
    }
}

// ---------------------------------------------------------------------------
// Secrets in the URL

namespace {
// Runs the worker to its end and returns the lines it emitted, in order. Settings go straight to
// the thread, so env's configuration is not involved.
QStringList run_connection_test(const Json& settings)
{
    QStringList lines;
    QMutex mutex;
    TestGenerationThread thread(settings, nullptr);
    // With the direct connection the slot runs in the worker, at the moment of emission. A queued
    // one would wait for the event loop of this thread, which is blocked in wait(), and the
    // returned list would lack the lines.
    QObject::connect(&thread, &TestGenerationThread::log_signal, &thread,
                     [&](const QString& line) {
                         QMutexLocker lock(&mutex);
                         lines << line;
                     },
                     Qt::DirectConnection);
    thread.start();
    // The slot refers to lines and mutex on this stack, so the worker must have finished before
    // the function returns. After that, lines can be read without the lock.
    thread.wait();
    return lines;
}

Json test_settings(const QString& url, const std::string& key)
{
    Json s = Json::object();
    s["api_url"] = url.toStdString();
    s["api_key"] = key;
    // Differs from the test-model expected in the judgement tests, so the requests show that the
    // name came from these settings.
    s["model_name"] = "m1";
    return s;
}
} // namespace


TEST(UrlSecrets, UserInfoAndQueryValuesAreNotShown)
{
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"http://user:secret@127.0.0.1:1/api/generate?key=secret2", "http://127.0.0.1:1/api/generate?key=…"},
        {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
        {"https://sk-abc@host/v1?a=1&b=&c", "https://host/v1?a=…&b=…&…"},   // a bare part may be a key
        {"https://a@b:c@host:8/x", "https://host:8/x"},
        {"http://host/path@not-user-info?k=v#frag", "http://host/path@not-user-info?k=…#frag"},
        {"http://host/p#frag?not=query", "http://host/p#frag?not=query"},
        {"http://host?key=1", "http://host?key=…"},
        {"user:pw@host/api/generate", "host/api/generate"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_for_display(QString::fromUtf8(c.url)).toStdString(), c.shown) << c.url;

    const QString url = QStringLiteral("https://me:p%40ss@host/api/generate?key=k%2Bey&x=visible-not");
    const QString text = QStringLiteral("Failed for https://me:p%40ss@host/api/generate?key=k%2Bey&x=visible-not: "
                                        "user me, password p@ss, key k+ey, k%2Bey");
    const QString hidden = hide_url_secrets(text, url);
    for (const char* secret : {"p@ss", "p%40ss", "k+ey", "k%2Bey", "visible-not"})
        EXPECT_FALSE(hidden.contains(QString::fromUtf8(secret))) << secret << ": " << hidden.toStdString();
    EXPECT_TRUE(hidden.contains(QStringLiteral("https://host/api/generate?key=…&x=…"))) << hidden.toStdString();
    // Pieces too short to be secrets leave ordinary words alone.
    EXPECT_EQ(hide_url_secrets(QStringLiteral("a b: connection refused"), QStringLiteral("http://a:b@h/?q=")),
              QStringLiteral("a b: connection refused"));
}

TEST(UrlSecrets, FailedRequestsKeepThemOutOfTheLogAndTheMessages)
{
    LlmTestEnv env;
    env.config->set_value("llm_retries", 0);
    // Nothing listens on port 1; then a server whose error page quotes the request.
    env.config->set_value("api_url", "http://user:secret@127.0.0.1:1/api/generate?key=secret2");
    const QString unreachable = failure_of(LlmClient::xhtml(), {sample_pair()}, default_record());
    env.server.set_handler([](const FakeLlmServer::Request& r) {
        return std::optional(FakeLlmServer::Reply::raw(404, "Cannot POST " + r.target + " for user:secret", "text/plain"));
    });
    const QString quoting = QStringLiteral("http://user:secret@127.0.0.1:%1/api/generate?key=secret2").arg(env.server.port());
    env.config->set_value("api_url", quoting.toStdString());
    const QString status = failure_of(LlmClient::xhtml(), {sample_pair()}, default_record());
    const QStringList test_lines = run_connection_test(test_settings(quoting, ""));
    QString model_list;
    try {
        list_models(QStringLiteral("http://user:secret@127.0.0.1:1/api/tags?key=secret2"), QString());
    } catch (const AppError& e) {
        model_list = e.message();
    }
    // A judgement run logs its failures, with curl's message.
    xp::test::write_file(env.path("in.xhtml"), before_marker(sample_pair()).toUtf8());
    env.config->set_value("api_url", "http://user:secret@127.0.0.1:1/api/generate?key=secret2");
    JudgementRun run(*env.config, LlmClient::xhtml(), default_record());
    const std::atomic<bool> running{true};
    EXPECT_EQ(run.run(env.path("in.xhtml"), env.path("out.xhtml"), running), JudgementRun::Outcome::RequestsFailed);
    EXPECT_EQ(env.log_count(QStringLiteral(" - ERROR - LLM API 실패: ")), 1);

    for (const QString& text : {unreachable, status, test_lines.value(1), model_list, env.log_text()}) {
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QStringLiteral("secret"))) << text.toStdString();
    }
    EXPECT_TRUE(unreachable.contains(QStringLiteral("http://127.0.0.1:1/api/generate?key=…"))) << unreachable.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("HTTP 404"))) << status.toStdString();
}

// A server that names the key it refused (a 401 error page) or quotes the
// request in a body that is not JSON (a 200 from a proxy): the message and
// the log show "…" for the key and the URL's secrets, in a judgement request
// and in the connection test.
TEST(UrlSecrets, AKeyTheServerEchoesIsHiddenToo)
{
    LlmTestEnv env;
    env.config->set_value("llm_retries", 0);
    const std::string key = "sk-echoed-7f3a9c";
    env.config->set_value("api_key", key);
    const struct {
        const char* name;
        int status;
        const char* body;   // "KEY" stands for the key
        const char* expected;
    } cases[] = {
        {"error page", 401, R"({"error": {"message": "Incorrect API key provided: KEY"}})", "Incorrect API key provided: …"},
        {"not JSON", 200, "proxy: forwarded /api/generate?key=secret2 with Bearer KEY", "with Bearer …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = c.body;
        body.replace(body.find("KEY"), 3, key);
        const int status = c.status;
        env.server.set_handler([body, status](const FakeLlmServer::Request&) {
            return std::optional(FakeLlmServer::Reply::raw(status, body, "text/plain"));
        });
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/generate?key=secret2").arg(env.server.port());
        env.config->set_value("api_url", url.toStdString());
        const QString judged = failure_of(LlmClient::xhtml(), {sample_pair()}, default_record());
        const QStringList test_lines = run_connection_test(test_settings(url, key));
        for (const QString& text : {judged, test_lines.join(QLatin1Char('\n')), env.log_text()}) {
            EXPECT_FALSE(text.contains(QString::fromStdString(key))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("secret2"))) << text.toStdString();
        }
        EXPECT_TRUE(judged.contains(QString::fromUtf8(c.expected))) << judged.toStdString();
    }
}

// ---------------------------------------------------------------------------
// Replies: fences, shapes, statuses and the two log records

struct FenceCase {
    const char* name;
    // The model's text as it stands before text_reply wraps it in the body layout that fits the
    // request.
    std::string reply_text;
    std::optional<std::string> parsed;   // compact dump of the value; nullopt: the call fails
};

class ReplyFence : public ::testing::TestWithParam<FenceCase> {};

TEST_P(ReplyFence, FenceIsRemovedOnlyInItsExactForm)
{
    const FenceCase& c = GetParam();
    LlmTestEnv env;
    // The handler refers to the parameter by reference, which is valid because GetParam() outlives
    // env and its server.
    env.server.set_handler([&](const FakeLlmServer::Request& r) {
        return std::optional(FakeLlmServer::Reply::text_reply(r, c.reply_text));
    });
    const Json record = default_record();
    if (c.parsed) {
        const Json value = LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
        EXPECT_EQ(value.dump(), *c.parsed);
    } else {
        EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, record).isEmpty());
    }
    // Either way a reply text was extracted, so both records were written.
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM REQUEST]")), 1);
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM RESPONSE]")), 1);
}

// An opening fence goes wherever it starts a line, a closing one only at the end of the text.
// "[4]\n```\n```json" first loses the opening fence, leaving "[4]\n```\n", and the closing fence
// before the final line feed then goes too. In TwoFencedBlocks the middle ``` is at neither place,
// stays, and breaks the parse. A bare ``` at the start or an upper-case JSON tag is not an opening
// fence. Blanks around fences include Unicode ones such as U+3000. SingleObject and TextValue show
// that call_llm does not insist on an array.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFence,
    ::testing::Values(
        FenceCase{"Plain", R"([{"id": 0, "result": "nospaced"}])", R"([{"id":0,"result":"nospaced"}])"},
        FenceCase{"JsonFence", "```json\n[{\"id\": 0, \"result\": \"spaced\"}]\n```", R"([{"id":0,"result":"spaced"}])"},
        FenceCase{"FenceWithUnicodeBlanks", "\u3000```json\u00a0[1]\u2003```\u3000", "[1]"},
        FenceCase{"ClosingFenceWithLineFeedAfterStrip", "```json [2]\n```\n", "[2]"},
        FenceCase{"ClosingFenceBeforeAFinalLineFeed", "[4]\n```\n```json", "[4]"},
        FenceCase{"FenceOnEveryLineStart", "```json\n```json\n[3]", "[3]"},
        FenceCase{"SingleObject", R"({"id": 0, "result": "nospaced"})", R"({"id":0,"result":"nospaced"})"},
        FenceCase{"TextValue", R"("hello")", R"("hello")"},
        FenceCase{"BareFenceKeepsOpening", "```\n[1]\n```", std::nullopt},
        FenceCase{"CapitalJsonFenceNotCleaned", "```JSON\n[1]\n```", std::nullopt},
        FenceCase{"SentenceBeforeFence", "Here you go:\n```json\n[1]\n```", std::nullopt},
        FenceCase{"TwoFencedBlocks", "```json\n[1]\n```\n```json\n[2]\n```", std::nullopt},
        FenceCase{"EmptyText", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyReading, TolerantReadingFindsTheListStrictReadingTakesOnlyJson)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> strict;     // compact dump; nullopt: unreadable
        std::optional<std::string> tolerant;
    } cases[] = {
        {"Plain", R"([{"id": 0}])", R"([{"id":0}])", R"([{"id":0}])"},
        {"ProseAfter", "[{\"id\": 0}]\n위와 같습니다.", std::nullopt, R"([{"id":0}])"},
        {"BracketsInStringsAndProse", R"(참고 [1]: [{"id": 0, "result": "a]}"}] 끝 {)", std::nullopt, R"([{"id":0,"result":"a]}"}])"},
        {"ObjectInProse", R"(결과는 {"results": [{"id": 1}]} 입니다)", std::nullopt, R"({"results":[{"id":1}]})"},
        {"EmptyListInProse", "판정할 것이 없습니다: []", std::nullopt, "[]"},
        {"ReasoningFirst", "  <think>[{\"id\": 9}]</think>\n```json\n[{\"id\": 0}]\n```", std::nullopt, R"([{"id":0}])"},
        {"ReasoningOnly", "<think>[{\"id\": 9}]", std::nullopt, std::nullopt},
        {"ReasoningNotAtTheStart", "[{\"id\": 0}] <think>x</think>", std::nullopt, R"([{"id":0}])"},
        {"NoListAnywhere", "죄송합니다 [참고] 판단할 수 없습니다", std::nullopt, std::nullopt},
        {"UnclosedList", "결과: [{\"id\": 0}", std::nullopt, std::nullopt},
        {"BrokenFirstGoodSecond", R"(초안 [{"id": 0,}] 최종 [{"id": 1}])", std::nullopt, R"([{"id":1}])"},
        {"TextValue", R"("nospaced")", R"("nospaced")", R"("nospaced")"},
        {"EchoedItemsBeforeTheAnswer", R"(입력: [{"id": 0, "w1": "a", "w2": "b"}] 답: {"results": [{"id": 0, "result": "spaced"}]})",
         std::nullopt, R"({"results":[{"id":0,"result":"spaced"}]})"},
        {"ListWithoutResultsWhenNothingElse", R"(답: [{"id": 0}] 끝)", std::nullopt, R"([{"id":0}])"},
    };
    for (const Case& c : cases) {
        for (const bool tolerant : {false, true}) {
            const auto& want = tolerant ? c.tolerant : c.strict;
            if (!want) {
                EXPECT_THROW(parse_reply_text(QString::fromStdString(c.text), tolerant), UnreadableReply) << c.name << tolerant;
                continue;
            }
            try {
                EXPECT_EQ(parse_reply_text(QString::fromStdString(c.text), tolerant).dump(), *want) << c.name << tolerant;
            } catch (const AppError& e) {
                ADD_FAILURE() << c.name << tolerant << ": " << e.message().toStdString();
            }
        }
    }
    // A text of brackets that never close fails like any reply nested too deeply.
    EXPECT_THROW(parse_reply_text(QString::fromStdString(std::string(200000, '[') + "x"), true), AppError);
}

TEST(ReplyLog, RecordsHoldTheUrlTheIndentedPayloadAndTheRawReplyText)
{
    LlmTestEnv env;
    env.config->set_value("api_key", "sk-never-logged");
    const std::string reply = "```json\n[{\"id\": 0, \"result\": \"nospaced\"}]\n```";
    env.server.set_handler(FakeLlmServer::text_replies(reply));
    Json record = Json::object();
    record["content"] = "짧은 지시";
    LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);

    const QString log = env.log_text();
    const QString url = env.server.url("/api/generate");
    const QString expected_request = platform_text(
        QStringLiteral(" - INFO - [LLM REQUEST] URL: ") + url +
        QStringLiteral("\nPayload: {\n  \"model\": \"test-model\",\n  \"prompt\": \"짧은 지시\\n\\n제공되는"));
    EXPECT_TRUE(log.contains(expected_request)) << log.toStdString();
    EXPECT_TRUE(log.contains(platform_text(QStringLiteral("\",\n  \"stream\": false,\n  \"options\": {\n    \"temperature\": 0.1,\n"
                                                          "    \"top_p\": 0.9,\n    \"top_k\": 40\n  }\n}\n"))))
        << log.toStdString();
    const QString expected_response =
        platform_text(QStringLiteral(" - INFO - [LLM RESPONSE]\n") + QString::fromStdString(reply) + QLatin1Char('\n') +
                      QString(50, QLatin1Char('=')) + QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(expected_response)) << log.toStdString();
    EXPECT_LT(log.indexOf(QStringLiteral("[LLM REQUEST]")), log.indexOf(QStringLiteral("[LLM RESPONSE]")));
    EXPECT_FALSE(log.contains(QStringLiteral("sk-never-logged")));
}

TEST(ReplyLog, OllamaReplyWithoutResponseLogsBothRecordsThenFails)
{
    LlmTestEnv env;
    env.server.set_handler([](const FakeLlmServer::Request&) {
        return std::optional(FakeLlmServer::Reply::raw(200, R"({"model": "m", "done": true})"));
    });
    EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM REQUEST]")), 1);
    EXPECT_TRUE(env.log_text().contains(platform_text(QStringLiteral("[LLM RESPONSE]\n\n") + QString(50, QLatin1Char('=')))));
}

// One reply from which no text can be taken, with the endpoint that decides how its body is read.
struct FailureCase {
    const char* name;
    std::string endpoint;
    FakeLlmServer::Reply reply;
};

class ReplyFailsBeforeText : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReplyFailsBeforeText, CallFailsAndLeavesNoLogRecords)
{
    const FailureCase& c = GetParam();
    LlmTestEnv env(c.endpoint);
    env.config->set_value("llm_retries", 0);   // retries have tests of their own
    env.server.set_handler([&](const FakeLlmServer::Request&) { return std::optional(c.reply); });
    EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
    EXPECT_EQ(env.server.judgement_count(), 1u);   // sent once, never retried
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM REQUEST]")), 0);
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM RESPONSE]")), 0);
}

using R = FakeLlmServer::Reply;
// Status500 carries a body that would otherwise yield a text, so the status alone must cause the
// failure. A member of the wrong type fails here, as do an empty choices list and a null content,
// whereas a missing response or choices member counts as empty text and is covered by other tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFailsBeforeText,
    ::testing::Values(
        FailureCase{"Status500", "/api/generate", R::raw(500, R"({"response": "[]"})")},
        FailureCase{"Status404", "/api/generate", R::raw(404, "not found", "text/plain")},
        FailureCase{"BodyNotJson", "/api/generate", R::raw(200, "<html>oops</html>", "text/html")},
        FailureCase{"TopLevelArray", "/api/generate", R::raw(200, "[1, 2]")},
        FailureCase{"ResponseNotText", "/api/generate", R::raw(200, R"({"response": 5})")},
        FailureCase{"DroppedMidReply", "/api/generate", R::dropped()},
        FailureCase{"ChoicesEmpty", "/v1/chat/completions", R::raw(200, R"({"choices": []})")},
        FailureCase{"ChoicesNotList", "/v1/chat/completions", R::raw(200, R"({"choices": {"message": {}}})")},
        FailureCase{"MessageNotObject", "/v1/chat/completions", R::raw(200, R"({"choices": [{"message": "x"}]})")},
        FailureCase{"ContentNull", "/v1/chat/completions", R::raw(200, R"({"choices": [{"message": {"content": null}}]})")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hostile replies: nesting and size limits

std::string nested(int depth, const std::string& inner = "")
{
    // Puts inner inside depth pairs of brackets: nested(2, "x") gives "[[x]]".
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

TEST(JsonNesting, DepthIsMeasuredOutsideStringsOnly)
{
    // True means the depth is greater than the limit, so a text exactly at the limit passes. In
    // {"a": [{"b": []}]} the brackets open to depth 4, which exceeds 3 but not 4. For "]]]]][[[" a
    // plain counter would run from -5 to -2; the expected result needs it held at zero, giving
    // depth 3. The text need not be valid JSON, as the unterminated string shows.
    struct Case {
        std::string text;
        int limit;
        bool deeper;
    } cases[] = {
        {"", 0, false},
        {"5", 0, false},
        {"[]", 0, true},
        {"[]", 1, false},
        {R"({"a": [{"b": []}]})", 3, true},
        {R"({"a": [{"b": []}]})", 4, false},
        {R"(["[[[[", "{{{{"])", 1, false},              // brackets inside strings
        {R"(["\"[[[", "\\", [[1]]])", 2, true},          // escaped quotes do not end a string
        {R"(["\\"][[[1]]])", 2, true},                   // an escaped backslash does
        {"]]]]][[[", 2, true},                            // stray closers do not hide depth
        {"[][][][][][]", 1, false},                       // siblings do not add up
        {nested(100000), kMaxReplyDepth, true},
        {nested(kMaxReplyDepth), kMaxReplyDepth, false},
        {"\"unterminated [[[[", 0, false},
    };
    // The message shows at most 40 characters, as one of the texts is 200000 characters long.
    for (const Case& c : cases)
        EXPECT_EQ(json_nests_deeper_than(c.text, c.limit), c.deeper) << c.text.substr(0, 40) << " / " << c.limit;
}

TEST(ReplyLimits, DeepOrHugeRepliesAreRefusedBeforeTheyAreParsed)
{
    const std::string deep = nested(100000);
    // The deepest text still accepted. Wrapping it in one more pair of brackets gives the smallest
    // text that must be refused for depth.
    const std::string at_limit = nested(kMaxReplyDepth);
    struct Case {
        const char* name;
        // The calls are stored and run in the loop below. They hold deep and at_limit by
        // reference, so both strings must be declared before the table and outlive it.
        std::function<void()> call;
        bool fails;
    } cases[] = {
        {"DeepBody", [&] { parse_reply_body(R"({"response": "[]", "x": )" + deep + "}"); }, true},
        {"BodyAtTheDepthLimit", [&] { parse_reply_body(at_limit); }, false},
        {"BodyOneLevelTooDeep", [&] { parse_reply_body("[" + at_limit + "]"); }, true},
        {"HugeBody", [&] { parse_reply_body(R"({"response": ")" + std::string(kMaxReplyBodyBytes, 'x') + "\"}"); }, true},
        {"DeepReplyText", [&] { parse_reply_text(QString::fromStdString(deep)); }, true},
        {"DeepFencedReplyText", [&] { parse_reply_text(QString::fromStdString("```json\n" + deep + "\n```")); }, true},
        {"ReplyTextAtTheDepthLimit", [&] { parse_reply_text(QString::fromStdString(at_limit)); }, false},
    };
    // Accepted cases are checked as well as refused ones, so a limit that is off by one shows up
    // on either side.
    for (const Case& c : cases) {
        if (c.fails) EXPECT_THROW(c.call(), AppError) << c.name;
        else EXPECT_NO_THROW(c.call()) << c.name;
    }
}

TEST(ReplyLimits, DeepOrHugeRepliesFailTheRequestOverHttp)
{
    const std::string deep = nested(100000);
    struct Case {
        const char* name;
        std::function<FakeLlmServer::Reply(const FakeLlmServer::Request&)> reply;
        // Body limits apply before the text is taken out, giving 0 records. The limit on the reply
        // text applies after it was logged, giving 1.
        int log_records;   // the reply text was extracted (and logged) before the failure
    } cases[] = {
        {"DeepBody", [&](const auto&) { return FakeLlmServer::Reply::raw(200, R"({"response": "[]", "x": )" + deep + "}"); }, 0},
        {"BodyOverTheSizeLimit",
         [&](const auto&) {
             return FakeLlmServer::Reply::raw(200, R"({"response": "[]", "pad": ")" + std::string(kMaxReplyBodyBytes, ' ') + "\"}");
         },
         0},
        {"DeepReplyText", [&](const auto& r) { return FakeLlmServer::Reply::text_reply(r, deep); }, 1},
    };
    for (const Case& c : cases) {
        // A new environment for each case, so that the log count starts from zero and no handler
        // carries over.
        LlmTestEnv env;
        env.server.set_handler([&](const FakeLlmServer::Request& r) { return std::optional(c.reply(r)); });
        EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty()) << c.name;
        EXPECT_EQ(env.log_count(QStringLiteral("[LLM RESPONSE]")), c.log_records) << c.name;
    }
}

TEST(ReplyShape, ChatReplyWithoutChoicesGivesEmptyTextAndFailsAtTheParse)
{
    LlmTestEnv env("/v1/chat/completions");
    env.server.set_handler([](const FakeLlmServer::Request&) {
        return std::optional(FakeLlmServer::Reply::raw(200, R"({"id": "x"})"));
    });
    EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
    EXPECT_EQ(env.log_count(platform_text(QStringLiteral("[LLM RESPONSE]\n\n====="))), 1);
}

TEST(ReplyShape, StatusOutsideTheErrorRangeIsReadNormally)
{
    LlmTestEnv env;
    env.server.set_handler([](const FakeLlmServer::Request&) {
        // 203 is neither 200 nor an error status, so a check for exactly 200 would reject this
        // reply.
        return std::optional(FakeLlmServer::Reply::raw(203, R"({"response": "[7]"})"));
    });
    const Json record = default_record();
    EXPECT_EQ(LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record).dump(), "[7]");
}

TEST(Transport, UnreachableEndpointFailsWithoutLogRecords)
{
    LlmTestEnv env;
    // Replaces the address env had set, so the call goes to a port where the connection is
    // refused.
    env.config->set_value("api_url", QStringLiteral("http://127.0.0.1:%1/api/generate").arg(free_port()).toStdString());
    EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
    // The shortened tag matches the request record and the response record alike.
    EXPECT_EQ(env.log_count(QStringLiteral("[LLM")), 0);
}

TEST(Transport, OnlyHttpAndHttpsUrlsAreFollowed)
{
    LlmTestEnv env;
    env.config->set_value("api_url", "file:///etc/passwd");
    EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
}

// ---------------------------------------------------------------------------
// The session: keep-alive and concurrent requests

TEST(Session, SequentialRequestsReuseOneConnection)
{
    LlmTestEnv env;
    const Json record = default_record();
    // Run strictly one after another, so each call can take over the connection the one before it
    // left open. A client that closed its connection after a reply would raise the count to 8.
    for (int i = 0; i < 8; ++i) LlmClient::xhtml().call_llm({sample_pair()}, compose_prompt_text(record), record);
    EXPECT_EQ(env.server.judgement_count(), 8u);
    EXPECT_EQ(env.server.connections(), 1);
}

TEST(Session, FiveConcurrentRequestsRunAtOnceAndTheirConnectionsAreReused)
{
    LlmTestEnv env;
    // Holds the replies back long enough for the five requests to overlap; with instant replies an
    // early one could finish before the last one starts.
    env.server.set_latency_ms(150);
    const Json record = default_record();
    const QString prompt = compose_prompt_text(record);
    // Atomic because several threads may add to it at the same time.
    std::atomic<int> failures{0};
    auto burst = [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 5; ++i)
            threads.emplace_back([&] {
                // An exception that leaves a thread's function ends the whole program, so failures
                // are counted here and checked after the joins.
                try {
                    LlmClient::batch().call_llm({sample_pair()}, prompt, record);
                } catch (...) {
                    ++failures;
                }
            });
        // Joining inside the burst means all five requests have finished before the next burst
        // starts, which leaves their connections idle for it.
        for (auto& t : threads) t.join();
    };
    // The second burst is the one that tests reuse: ten requests in total may open no more than
    // five connections.
    burst();
    burst();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(env.server.judgement_count(), 10u);
    EXPECT_EQ(env.server.max_concurrent(), 5);
    EXPECT_LE(env.server.connections(), 5);
}

TEST(Session, ShutdownAbortsATransferInFlight)
{
    LlmTestEnv env;
    // Far longer than the stopper's delay, so the reply cannot arrive first and the call can end
    // early only by being aborted.
    env.server.set_latency_ms(20000);
    std::thread stopper([] {
        // Gives the main thread time to send its request, so that shutdown meets a transfer
        // already under way. The count of one request checked further down confirms that it was
        // sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        LlmClient::shutdown(3000);
    });
    const QString failure = failure_of(LlmClient::xhtml(), {sample_pair()}, default_record());
    // Joined before the next call, so the refusal below is tested after shutdown has returned.
    stopper.join();
    EXPECT_TRUE(failure.contains(QStringLiteral("종료"))) << failure.toStdString();
    // Later requests are refused without being sent.
    EXPECT_FALSE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
    EXPECT_EQ(env.server.judgement_count(), 1u);
    // The shutdown state belongs to the class and not to this test. Without the reset, later tests
    // in the same process would have their requests refused.
    LlmClient::reset_shutdown();
    // Without this the last call would wait out the long latency before it could show that the
    // client works again.
    env.server.set_latency_ms(0);
    EXPECT_TRUE(failure_of(LlmClient::xhtml(), {sample_pair()}, default_record()).isEmpty());
}

// ---------------------------------------------------------------------------
// Model list

TEST(ModelList, OllamaAndOpenAiListsInReplyOrder)
{
    LlmTestEnv env;
    // Deliberately not in alphabetical order, so a list that had been sorted on the way would
    // fail.
    env.server.set_models({"b-model", "a-model", "c"});
    const auto ollama = list_models(env.server.url("/api/generate"), QString());
    ASSERT_TRUE(ollama.has_value());
    EXPECT_EQ(*ollama, (QStringList{"b-model", "a-model", "c"}));
    // The blanks around the key must be trimmed before it goes into the header, as the expected
    // "Bearer sk-x" shows.
    const auto openai = list_models(env.server.url("/v1/chat/completions"), QStringLiteral("  sk-x "));
    ASSERT_TRUE(openai.has_value());
    EXPECT_EQ(*openai, (QStringList{"b-model", "a-model", "c"}));

    const auto reqs = env.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The list address is derived from the generation endpoint: /api/generate becomes /api/tags,
    // and /v1/chat/completions becomes /v1/models. It is a GET without a body, hence no content
    // type.
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/tags");
    EXPECT_FALSE(reqs[0].has_header("authorization"));
    EXPECT_FALSE(reqs[0].has_header("content-type"));
    EXPECT_EQ(reqs[1].path, "/v1/models");
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer sk-x");
}

TEST(ModelList, RepliesAndTheirResults)
{
    // An unsuccessful status means no list, even for a redirect. A good object without a list
    // member gives an empty list, which is a different result. If both members exist, data is used
    // even at an Ollama address. One bad entry fails the whole list: in EntryWithoutName the valid
    // "a" is not returned on its own.
    struct Case {
        const char* name;
        int status;
        std::string body;
        // List is a returned list, possibly empty; NoList is an empty optional; Fails is an
        // AppError.
        enum { List, NoList, Fails } expect;
        QStringList names;
    } cases[] = {
        {"Unauthorized", 401, R"({"error": "no"})", Case::NoList, {}},
        {"NotFound", 404, "nope", Case::NoList, {}},
        {"Redirect", 302, "", Case::NoList, {}},
        {"NoModelsMember", 200, R"({"other": 1})", Case::List, {}},
        {"DataWinsOverModels", 200, R"({"data": [{"id": "x"}], "models": [{"name": "y"}]})", Case::List, {"x"}},
        {"BodyNotJson", 200, "<html>", Case::Fails, {}},
        {"TopLevelNotObject", 200, "[]", Case::Fails, {}},
        {"EntryWithoutName", 200, R"({"models": [{"name": "a"}, {"model": "b"}]})", Case::Fails, {}},
        {"NameNotText", 200, R"({"models": [{"name": 3}]})", Case::Fails, {}},
    };
    LlmTestEnv env;
    for (const Case& c : cases) {
        // Replaced on each round, since it refers to that round's case. No request is made between
        // two rounds, so an old handler is not called with a case that has ended.
        env.server.set_handler([&](const FakeLlmServer::Request&) {
            return std::optional(FakeLlmServer::Reply::raw(c.status, c.body));
        });
        std::optional<QStringList> got;
        bool failed = false;
        try {
            got = list_models(env.server.url("/api/generate"), QString());
        } catch (const AppError&) {
            failed = true;
        }
        // The two checks together tell the three outcomes apart: NoList is the case with neither
        // an exception nor a value.
        EXPECT_EQ(failed, c.expect == Case::Fails) << c.name;
        EXPECT_EQ(got.has_value(), c.expect == Case::List) << c.name;
        if (got) {
            EXPECT_EQ(*got, c.names) << c.name;
        }
    }
}

TEST(ModelList, UnreachableEndpointThrows)
{
    // A failed connection throws, whereas an HTTP error status yields an empty optional. Callers
    // have to handle both.
    EXPECT_THROW(list_models(QStringLiteral("http://127.0.0.1:%1/api/generate").arg(free_port()), QString()), AppError);
}

// ---------------------------------------------------------------------------
// Connection test


TEST(ConnectionTest, BothDialectsSendTheGreetingAndReportTheReplyUnchanged)
{
    LlmTestEnv env;
    // Fenced text that is not JSON. It must come back fences and all, because the connection test
    // neither cleans nor parses the reply text.
    env.server.set_handler([](const FakeLlmServer::Request& r) {
        return std::optional(FakeLlmServer::Reply::text_reply(r, "```json\n안녕하세요\n```"));
    });
    // The time varies, so only its form is matched; the rest of the start line is fixed.
    const QRegularExpression start(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\] 통신 테스트 시작\.\.\.$)"));
    for (const std::string endpoint : {"/api/generate", "/v1/chat/completions"}) {
        const QStringList lines = run_connection_test(test_settings(env.server.url(endpoint), "k1"));
        ASSERT_EQ(lines.size(), 2) << endpoint;
        EXPECT_TRUE(start.match(lines[0]).hasMatch()) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] 성공: ```json\n안녕하세요\n```"))) << lines[1].toStdString();
    }
    const auto reqs = env.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The greeting goes out with the bare minimum: no options in the Ollama form, and no system
    // message or sampling values in the chat form.
    EXPECT_EQ(reqs[0].json().dump(),
              R"({"model":"m1","prompt":"안녕하세요! 연결 테스트입니다. 짧게 인사만 해주세요.","stream":false})");
    EXPECT_EQ(reqs[1].json().dump(),
              R"({"model":"m1","messages":[{"role":"user","content":"안녕하세요! 연결 테스트입니다. 짧게 인사만 해주세요."}]})");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer k1");
    EXPECT_EQ(env.log_text(), QString());   // the test writes nothing to the log
}

// A reply over the size limit is cut off while it arrives, as for a judgement
// request, not held in memory whole and refused afterwards.
TEST(ConnectionTest, OversizedReplyIsStoppedWhileArriving)
{
    LlmTestEnv env;
    // The padding alone fills the limit, so the rest of the body takes it over. The body is
    // otherwise a valid reply, which leaves its size as the one reason for the error.
    env.server.set_handler([](const FakeLlmServer::Request&) {
        return std::optional(FakeLlmServer::Reply::raw(
            200, R"({"response": "hi", "pad": ")" + std::string(kMaxReplyBodyBytes, ' ') + "\"}"));
    });
    const QStringList lines = run_connection_test(test_settings(env.server.url("/api/generate"), ""));
    ASSERT_EQ(lines.size(), 2);
    // Stops at the opening parenthesis, so the detail that follows it in the message is not pinned
    // down.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("] 에러: 서버의 응답 본문이 너무 큽니다 ("))) << lines[1].toStdString();
}

TEST(ConnectionTest, FailuresBecomeTheErrorLine)
{
    LlmTestEnv env;
    env.server.set_handler([](const FakeLlmServer::Request&) {
        return std::optional(FakeLlmServer::Reply::raw(500, "boom", "text/plain"));
    });
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1/api/generate").arg(free_port());
    // One address answers with an error status, the other refuses the connection. Both must end
    // the same way, with the start line followed by one error line and no exception leaving the
    // thread.
    for (const QString& url : {env.server.url("/api/generate"), unreachable}) {
        const QStringList lines = run_connection_test(test_settings(url, ""));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].contains(QStringLiteral("] 에러: "))) << lines[1].toStdString();
    }
}
