#pragma once
// A fake LLM endpoint for tests and benchmarks: a real HTTP server on
// 127.0.0.1 with an ephemeral port, running on its own threads.
//
// It speaks both dialects and both model lists:
//   POST /api/generate           Ollama generate   -> {"response": TEXT, "done": true}
//   POST /v1/chat/completions    chat completions  -> {"choices": [{"message": {"role": "assistant", "content": TEXT}}]}
//   GET  /api/tags               Ollama models     -> {"models": [{"name": ...}, ...]}
//   GET  /v1/models              OpenAI models     -> {"object": "list", "data": [{"id": ...}, ...]}
// Any other path answers 404.
//
// The default answers can take the habits of real models (set_habit): prose
// around the list, reasoning before it, a fence in the middle of a sentence,
// respelled verdicts, ids as texts, a wrapping object, a question left out,
// reasoning in a field of its own. A request that asks for the reply's shape
// (Ollama "format", chat "response_format") is answered as a server that
// follows it (the chat dialect's list wrapped in {"verdicts": ...}) when the
// habit is Clean, and with the habit otherwise (a server that ignores the
// field); set_refuse_reply_shape makes it answer such requests 400 naming
// the field, as servers without the feature do.
//
// By default a judgement request is answered with a verdict for every item
// found in the request (the JSON array after "[입력]" in the Ollama prompt,
// or the user message of the chat dialect): `verdict_rule` decides it, and
// by default every item is "spaced". A `handler` sees every request first and
// may answer it itself (status, raw body, dropped connection) or return
// nullopt for the default answer. Every request is recorded (path, headers,
// body) and the distinct client connections are counted. Handlers run on the
// server's threads, several at once.
//
// Usage:
//   FakeLlmServer server;
//   config.set_value("api_url", server.url("/api/generate").toStdString());
//   server.set_latency_ms(20);
//   server.set_handler([](const FakeLlmServer::Request& r) {
//       return FakeLlmServer::Reply::text_reply(r, R"([{"id": 0, "result": "nospaced"}])");
//   });
//   ... run ...
//   EXPECT_EQ(server.requests().size(), 1u);

#include <nlohmann/json.hpp>

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xp::test {

class FakeLlmServer {
public:
    using Json = nlohmann::ordered_json;

    struct Request {
        std::string method;
        std::string path;                            // without the query
        std::string target;                          // path with query
        std::multimap<std::string, std::string> headers;   // names in lower case
        std::string body;
        int connection = 0;                          // 1-based id of the client connection
        int in_flight = 0;                           // requests being handled on arrival, this one included

        bool has_header(const std::string& lower_name) const;
        std::string header(const std::string& lower_name) const;   // "" when absent
        Json json() const;                          // body parsed (throws when not JSON)
        bool is_ollama() const { return path == "/api/generate"; }
        // The body carries "format" (Ollama) or "response_format" (chat).
        bool asks_reply_shape() const;
        // The prompt text of the request: Ollama "prompt", or the chat
        // dialect's messages joined ("system" + "\n" + "user").
        std::string prompt() const;
        // The item list the request carries (empty when none is found).
        Json items() const;
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        bool drop_connection = false;   // send half the body, then close
        std::vector<std::pair<std::string, std::string>> headers;   // extra reply header fields

        // A body in the request's dialect whose reply text is `text`.
        static Reply text_reply(const Request& r, const std::string& text);
        static Reply raw(int status, std::string body, std::string content_type = "application/json");
        static Reply dropped();
        // 429 "rate limit" with a Retry-After of `seconds` (none when negative).
        static Reply rate_limited(int seconds = 1);
        Reply& with_header(std::string name, std::string value);
    };

    using Handler = std::function<std::optional<Reply>(const Request&)>;
    // A handler that answers `reply` to the first `count` judgement requests
    // and leaves the rest to the default answer.
    static Handler first_judgements(int count, Reply reply);
    // A handler that answers every judgement request with the reply text
    // `text`. The handler owns its copy: handlers run on the server's
    // threads, which may still read it after a test's own data is gone.
    static Handler text_replies(std::string text);
    // (item) -> verdict; item holds id, prev_w, w1, w2, next_w.
    using VerdictRule = std::function<Json(const Json& item)>;

    enum class Habit {
        Clean,                // the verdict list alone
        ProseAround,          // "Here are the results:" before, a Korean sentence after
        InlineReasoning,      // "<think>" with a draft list "</think>" before the list
        FenceInTheMiddle,     // "분석 결과입니다. ```json [...] ``` 위와 같이 판정했습니다."
        RespelledVerdicts,    // "Nospaced", " SPACED ", "no_spaced", "No-Spaced", "nospace", "Ambiguous"
        DigitTextIds,         // "id": "3"
        WrappingObject,       // {"results": [...]}
        MissingId,            // the last item of the list left out
        ReasoningField,       // a clean list, with a wrong draft in Ollama's "thinking" or the chat
                              // dialect's "reasoning_content"
    };

    FakeLlmServer();
    ~FakeLlmServer();
    FakeLlmServer(const FakeLlmServer&) = delete;
    FakeLlmServer& operator=(const FakeLlmServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" + path
    QString url(const std::string& path) const;

    // Delay before every reply (judgement, model lists, everything).
    void set_latency_ms(int ms);
    void set_handler(Handler handler);                // nullptr: default answers only
    void set_verdict_rule(VerdictRule rule);          // for the default answers
    void set_habit(Habit habit);                      // for the default answers
    void set_refuse_reply_shape(bool refuse);
    void set_models(std::vector<std::string> names);  // both model lists
    // Token counts in the default judgement answers (Ollama prompt_eval_count
    // and eval_count, chat usage.prompt_tokens and completion_tokens); none
    // by default, and none again after set_usage(-1, -1).
    void set_usage(int prompt_tokens, int completion_tokens);

    std::vector<Request> requests() const;
    std::size_t request_count() const;
    // Judgement requests only (POST to either endpoint).
    std::size_t judgement_count() const;
    // Distinct client connections seen so far.
    int connections() const;
    // Highest number of requests being handled at the same moment.
    int max_concurrent() const;
    void clear_records();

    // The default answer for any request (judgement, model list or 404).
    Reply default_reply(const Request& r) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace xp::test
