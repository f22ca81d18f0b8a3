#include "FakeLlmServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace xp::test {

namespace {

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // bytes above 127 have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Idle keep-alive connections hold a server thread until the client closes
// them; the clients under test keep their connections open on purpose. At
// shutdown the server's side of every connection to `port` is shut down so
// those threads end at once.
void shutdown_accepted_sockets(int port)
{
#ifdef __linux__
    // The descriptor limit can be huge or unknown, so the scan stops at 65536, or at 1024 when
    // sysconf gives no number. Descriptors 0 to 2 are the standard streams.
    const long max_fd = sysconf(_SC_OPEN_MAX) > 0 ? std::min(sysconf(_SC_OPEN_MAX), 65536L) : 1024L;
    for (int fd = 3; fd < max_fd; ++fd) {
        sockaddr_storage local{};
        socklen_t len = sizeof(local);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
        if (local.ss_family != AF_INET) continue;
        // The port is stored in network byte order. Comparing the local port picks the server's
        // end only; a client socket in this process has the same port as its peer, not as its own.
        if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) continue;
        sockaddr_storage peer{};
        socklen_t plen = sizeof(peer);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;   // the listener
        ::shutdown(fd, SHUT_RDWR);
    }
#elif defined(_WIN32)
    // Sockets are kernel handles here, multiples of four and small in a
    // test program: every handle is asked the same way. Under Wine, shutting
    // the server's end down does not end a server thread's wait on it, so
    // the client's end (in this process too) is shut down as well, which the
    // server sees as the client closing.
    for (SOCKET s = 4; s < 65536; s += 4) {
        sockaddr_storage local{};
        int len = sizeof(local);
        if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
        if (local.ss_family != AF_INET) continue;
        sockaddr_storage peer{};
        int plen = sizeof(peer);
        if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;   // a listener
        if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port &&
            ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port)
            continue;
        ::shutdown(s, SD_BOTH);
    }
#else
    (void)port;
#endif
}

} // namespace

// ---------------------------------------------------------------------------

bool FakeLlmServer::Request::has_header(const std::string& name) const
{
    // serve stores the names in lower case, so ask for "authorization", not "Authorization". The
    // same holds for header().
    return headers.count(name) > 0;
}

// A missing header and an empty one both give an empty string; has_header tells them apart.
std::string FakeLlmServer::Request::header(const std::string& name) const
{
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Throws when the body is not JSON. The readers below parse without exceptions and give an empty
// result or false instead.
FakeLlmServer::Json FakeLlmServer::Request::json() const { return Json::parse(body); }

// Gives the text the model would see, for both request styles. A "prompt" string wins; otherwise
// the string contents of the messages are joined in order, so a system "A" and a user "B" give
// "A\nB".
std::string FakeLlmServer::Request::prompt() const
{
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return {};
    if (j.contains("prompt") && j["prompt"].is_string()) return j["prompt"].get<std::string>();
    std::string out;
    if (j.contains("messages") && j["messages"].is_array()) {
        for (const Json& m : j["messages"]) {
            if (!m.is_object() || !m.contains("content") || !m["content"].is_string()) continue;
            if (!out.empty()) out += "\n";
            out += m["content"].get<std::string>();
        }
    }
    return out;
}

// Only the presence of the key counts, whatever its value: "format" for Ollama requests,
// "response_format" for the others.
bool FakeLlmServer::Request::asks_reply_shape() const
{
    const Json j = Json::parse(body, nullptr, false);
    return j.is_object() && j.contains(is_ollama() ? "format" : "response_format");
}

// Recovers the list of items to judge from the request. Anything that cannot be read as a JSON
// array gives an empty array, never an exception, so default_reply then answers with an empty
// list.
FakeLlmServer::Json FakeLlmServer::Request::items() const
{
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return Json::array();
    std::string text;
    if (j.contains("prompt") && j["prompt"].is_string()) {
        const std::string p = j["prompt"].get<std::string>();
        const std::string mark = "[입력]\n";
        // The last mark is the one before the real input; an earlier one could belong to the
        // instructions. All text after it must be the JSON array, since trailing words would make
        // the parse fail.
        const auto at = p.rfind(mark);
        if (at == std::string::npos) return Json::array();
        text = p.substr(at + mark.size());
    } else if (j.contains("messages") && j["messages"].is_array()) {
        // There is no break, so with several user messages the last one supplies the items. Its
        // whole content must be the array, without a mark.
        for (const Json& m : j["messages"])
            if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_string())
                text = m["content"].get<std::string>();
    }
    Json items = Json::parse(text, nullptr, false);
    return items.is_array() ? items : Json::array();
}

// Wraps the text in the envelope that belongs to the request: "response" for Ollama,
// choices[0].message.content otherwise. Handlers can therefore serve both kinds of client with one
// text.
FakeLlmServer::Reply FakeLlmServer::Reply::text_reply(const Request& r, const std::string& text)
{
    Json body = Json::object();
    if (r.is_ollama()) {
        body["model"] = "fake";
        body["response"] = text;
        body["done"] = true;
    } else {
        Json message = Json::object();
        message["role"] = "assistant";
        message["content"] = text;
        Json choice = Json::object();
        choice["index"] = 0;
        choice["message"] = message;
        choice["finish_reason"] = "stop";
        body["choices"] = Json::array({choice});
    }
    return raw(200, body.dump());
}

FakeLlmServer::Reply FakeLlmServer::Reply::raw(int status, std::string body, std::string content_type)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// The body is a complete Ollama reply; the failure comes from the flag alone, which makes serve
// break off after half of it.
FakeLlmServer::Reply FakeLlmServer::Reply::dropped()
{
    Reply r = raw(200, R"({"response": "[{\"id\": 0, \"result\": \"spaced\"}]", "done": true})");
    r.drop_connection = true;
    return r;
}

FakeLlmServer::Reply FakeLlmServer::Reply::rate_limited(int seconds)
{
    Reply r = raw(429, R"({"error": {"message": "Rate limit reached", "type": "rate_limit_error"}})");
    // A negative number leaves the header out, for clients that must choose their own delay; 0 is
    // sent as "0".
    if (seconds >= 0) r.with_header("Retry-After", std::to_string(seconds));
    return r;
}

FakeLlmServer::Reply& FakeLlmServer::Reply::with_header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Gives the reply to the first `count` POST requests and then declines, which hands later ones to
// default_reply. With a count of 2 the third POST is answered normally. GET requests are neither
// answered nor counted, so model lists keep working.
FakeLlmServer::Handler FakeLlmServer::first_judgements(int count, Reply reply)
{
    // serve copies the handler for each request, so a counter held inside the lambda would start
    // again in every copy; the shared pointer gives all copies one counter. It is atomic because
    // the copies run on several threads without the server's mutex.
    auto seen = std::make_shared<std::atomic<int>>(0);
    return [count, reply = std::move(reply), seen](const Request& r) -> std::optional<Reply> {
        if (r.method != "POST") return std::nullopt;
        if (seen->fetch_add(1) < count) return reply;
        return std::nullopt;
    };
}

FakeLlmServer::Handler FakeLlmServer::text_replies(std::string text)
{
    return [text = std::move(text)](const Request& r) -> std::optional<Reply> {
        if (r.method != "POST") return std::nullopt;
        return Reply::text_reply(r, text);
    };
}

namespace {

using Json = FakeLlmServer::Json;
using Habit = FakeLlmServer::Habit;

// The verdict as a model that does not keep to the exact texts writes it.
Json respelled(const Json& verdict, std::size_t n)
{
    // Verdicts that are not strings, and texts not known below, pass unchanged. n is the item's
    // position in the answer, so the spellings are repeatable: a "nospaced" at position 6 becomes
    // " NOSPACED " (6 % 5 = 1).
    if (!verdict.is_string()) return verdict;
    const std::string v = verdict.get<std::string>();
    if (v == "nospaced") {
        static const char* const forms[] = {"Nospaced", " NOSPACED ", "no_spaced", "No-Spaced", "nospace"};
        return forms[n % 5];
    }
    if (v == "spaced") {
        static const char* const forms[] = {"Spaced", " SPACED", "spaced\n"};
        return forms[n % 3];
    }
    if (v == "ambiguous") return "Ambiguous";
    return verdict;
}

// The reply text of a default answer with `answer` (the clean list).
std::string habit_text(Habit habit, const Json& answer, const FakeLlmServer::Request& r)
{
    switch (habit) {
    case Habit::Clean:
    case Habit::ReasoningField:
        // A chat request that asked for a reply shape gets an object with the list under
        // "verdicts"; Ollama requests and those without a shape get the bare list.
        if (r.asks_reply_shape() && !r.is_ollama()) return Json{{"verdicts", answer}}.dump();
        return answer.dump();
    case Habit::ProseAround:
        // The closing sentence has square brackets of its own, so cutting from the first "[" to
        // the last "]" takes in more than the list.
        return "Here are the results:\n" + answer.dump(2) + "\n\n위와 같이 판정했습니다. [참고] 문맥을 함께 보았습니다.";
    case Habit::InlineReasoning:
        // The draft is a valid list that stands before the real one, and {w1, w2} looks like an
        // object but is not JSON. A reader that takes the first list finds the wrong verdict.
        return "<think>\nThe user wants verdicts. Draft: [{\"id\": 0, \"result\": \"draft\"}] -- "
               "no, let me check {w1, w2} again.\n</think>\n\n" +
               answer.dump();
    case Habit::FenceInTheMiddle:
        return "분석 결과입니다. ```json " + answer.dump() + " ``` 위와 같이 판정했습니다.";
    case Habit::RespelledVerdicts: {
        Json out = answer;
        for (std::size_t i = 0; i < out.size(); ++i) out[i]["result"] = respelled(out[i]["result"], i);
        return out.dump();
    }
    case Habit::DigitTextIds: {
        Json out = answer;
        // Id 3 becomes "3"; ids that are not integers stay as they are.
        for (Json& item : out)
            if (item["id"].is_number_integer()) item["id"] = std::to_string(item["id"].get<long long>());
        return out.dump();
    }
    case Habit::WrappingObject:
        return Json{{"results", answer}}.dump();
    case Habit::MissingId: {
        Json out = answer;
        // Drops the last judgement, so a request with one item is answered with an empty list.
        if (!out.empty()) out.erase(out.size() - 1);
        return out.dump();
    }
    }
    return answer.dump();
}

} // namespace

// ---------------------------------------------------------------------------

struct FakeLlmServer::Impl {
    // server, thread and port are set up by the constructor and are not covered by the mutex; port
    // is written before the listening thread starts and does not change afterwards.
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards the fields below it. It is not recursive, so handlers and verdict rules are called
    // without it, which lets them use the server's own setters and counters.
    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    int latency_ms = 0;
    Handler handler;
    VerdictRule rule;
    std::vector<std::string> models{"llama3:8b", "qwen2.5:7b"};
    // -1 leaves that count out of the reply; 0 is sent as a number.
    int usage_in = -1, usage_out = -1;
    Habit habit = Habit::Clean;
    bool refuse_shape = false;
    std::vector<Request> records;
    // Numbers connections from 1 by the client's address and port. Requests over one kept-alive
    // connection share a number, while a reconnect from another port gets a new one.
    std::map<std::pair<std::string, int>, int> connection_ids;
    int active = 0;
    int max_active = 0;

    void serve(const httplib::Request& in, httplib::Response& out, FakeLlmServer& self);
};

// Runs on several pool threads at once. The lock is held only for the bookkeeping, never during
// the delay or the handler, because otherwise requests could not overlap and max_concurrent()
// would stay at 1.
void FakeLlmServer::Impl::serve(const httplib::Request& in, httplib::Response& out, FakeLlmServer& self)
{
    Request r;
    r.method = in.method;
    r.path = in.path;
    r.target = in.target;
    r.body = in.body;
    for (const auto& [k, v] : in.headers) r.headers.emplace(lower(k), v);

    Handler h;
    int latency;
    {
        std::lock_guard lock(mutex);
        const auto key = std::make_pair(in.remote_addr, in.remote_port);
        auto it = connection_ids.find(key);
        // The size is read before the insertion, so the first connection becomes 1 and the second
        // 2.
        if (it == connection_ids.end()) it = connection_ids.emplace(key, int(connection_ids.size()) + 1).first;
        r.connection = it->second;
        // The count includes this request: three that overlap are recorded as 1, 2 and 3. It is
        // set before the record is stored, so the stored copy has it too.
        r.in_flight = ++active;
        max_active = std::max(max_active, active);
        records.push_back(r);
        // A copy, because set_handler may replace the original while this request is still using
        // it.
        h = handler;
        latency = latency_ms;
    }
    if (latency > 0) {
        std::unique_lock lock(mutex);
        // The wait releases the mutex, so other requests go on during the delay. The destructor
        // ends it early through `stopping`, so a long latency does not hold up the end of a test.
        stop_cv.wait_for(lock, std::chrono::milliseconds(latency), [this] { return stopping; });
    }

    std::optional<Reply> reply;
    if (h) reply = h(r);
    if (!reply) reply = self.default_reply(r);

    {
        std::lock_guard lock(mutex);
        // Counted down before the reply goes out. A client that sends its next request as soon as
        // it has the answer is therefore not seen as overlapping with itself.
        --active;
    }
    out.status = reply->status;
    for (const auto& [name, value] : reply->headers) out.set_header(name, value);
    if (reply->drop_connection) {
        // Announce the whole body, send half of it, then give up: the client
        // sees the connection close in the middle of the reply.
        auto body = std::make_shared<std::string>(reply->body);
        // The content is sent after serve has returned and its reply is gone, so the lambda shares
        // ownership of the body. For a body of 60 bytes, 60 are announced and 30 are sent;
        // returning false then makes httplib close the connection.
        out.set_content_provider(body->size(), reply->content_type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write(body->data(), body->size() / 2);
                                     return false;
                                 });
        return;
    }
    out.set_content(reply->body, reply->content_type);
}

FakeLlmServer::FakeLlmServer() : impl_(std::make_unique<Impl>())
{
    httplib::Server& s = impl_->server;
    // Enough threads for the five connections of each judgement client that
    // a test keeps open, plus model lists and connection tests.
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Replies go out in several writes (headers, body); without NODELAY the
    // client's delayed ACK holds each reply back by about 40 ms. Real LLM
    // servers (Go, uvicorn) set it too.
    s.set_tcp_nodelay(true);
    // With a low limit the server would close connections after some requests, and connections()
    // would count reconnects that the client did not cause.
    s.set_keep_alive_max_count(1000000);
    s.set_keep_alive_timeout(30);
    auto handle = [this](const httplib::Request& in, httplib::Response& out) { impl_->serve(in, out, *this); };
    // Every path goes to serve, so unknown ones are recorded too and get their 404 from
    // default_reply.
    s.Get(".*", handle);
    s.Post(".*", handle);
    // The system picks a free port, so servers in parallel tests do not collide. Binding comes
    // before the thread starts: url() is valid once the constructor returns, and a failed bind
    // throws while there is no thread to join.
    impl_->port = s.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("FakeLlmServer: cannot bind 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so wait for it: a server
    // destroyed right after construction must not leave the loop running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters. Delayed replies are woken first, then stop() ends the accept loop, then the
// open connections are shut down to release the threads waiting on them. Only then can join()
// return soon, because listen_after_bind waits for its pool threads.
FakeLlmServer::~FakeLlmServer()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    shutdown_accepted_sockets(impl_->port);
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeLlmServer::port() const { return impl_->port; }

QString FakeLlmServer::url(const std::string& path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(impl_->port) + QString::fromStdString(path);
}

void FakeLlmServer::set_latency_ms(int ms)
{
    std::lock_guard lock(impl_->mutex);
    impl_->latency_ms = ms;
}

void FakeLlmServer::set_handler(Handler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void FakeLlmServer::set_verdict_rule(VerdictRule rule)
{
    std::lock_guard lock(impl_->mutex);
    impl_->rule = std::move(rule);
}

void FakeLlmServer::set_habit(Habit habit)
{
    std::lock_guard lock(impl_->mutex);
    impl_->habit = habit;
}

void FakeLlmServer::set_refuse_reply_shape(bool refuse)
{
    std::lock_guard lock(impl_->mutex);
    impl_->refuse_shape = refuse;
}

void FakeLlmServer::set_usage(int prompt_tokens, int completion_tokens)
{
    std::lock_guard lock(impl_->mutex);
    impl_->usage_in = prompt_tokens;
    impl_->usage_out = completion_tokens;
}

void FakeLlmServer::set_models(std::vector<std::string> names)
{
    std::lock_guard lock(impl_->mutex);
    impl_->models = std::move(names);
}

// Returns a copy, which stays valid and unchanged while the server records further requests.
std::vector<FakeLlmServer::Request> FakeLlmServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t FakeLlmServer::request_count() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

// Counts the requests received, not the successes: records are made before the reply is chosen, so
// retries and those answered with an error or a cut body count too. Model lists do not.
std::size_t FakeLlmServer::judgement_count() const
{
    std::lock_guard lock(impl_->mutex);
    return std::size_t(std::count_if(impl_->records.begin(), impl_->records.end(), [](const Request& r) {
        return r.method == "POST" && (r.path == "/api/generate" || r.path == "/v1/chat/completions");
    }));
}

int FakeLlmServer::connections() const
{
    std::lock_guard lock(impl_->mutex);
    return int(impl_->connection_ids.size());
}

int FakeLlmServer::max_concurrent() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->max_active;
}

// Connections that are still open are numbered from 1 again at their next request. `active` is
// left alone, because requests in progress will still count it down and a reset would take it
// below zero.
void FakeLlmServer::clear_records()
{
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
    impl_->connection_ids.clear();
    impl_->max_active = 0;
}

FakeLlmServer::Reply FakeLlmServer::default_reply(const Request& r) const
{
    std::vector<std::string> models;
    VerdictRule rule;
    int usage_in, usage_out;
    Habit habit;
    bool refuse_shape;
    {
        // Takes one consistent copy of the settings, so that a setter called in the meantime
        // cannot mix old and new behaviour within one reply, and the rule can run unlocked.
        std::lock_guard lock(impl_->mutex);
        models = impl_->models;
        rule = impl_->rule;
        usage_in = impl_->usage_in;
        usage_out = impl_->usage_out;
        habit = impl_->habit;
        refuse_shape = impl_->refuse_shape;
    }
    if (r.method == "GET" && r.path == "/api/tags") {
        Json list = Json::array();
        for (const std::string& m : models) list.push_back(Json{{"name", m}, {"model", m}, {"size", 1}});
        return Reply::raw(200, Json{{"models", list}}.dump());
    }
    if (r.method == "GET" && r.path == "/v1/models") {
        Json list = Json::array();
        for (const std::string& m : models) list.push_back(Json{{"id", m}, {"object", "model"}, {"owned_by", "fake"}});
        return Reply::raw(200, Json{{"object", "list"}, {"data", list}}.dump());
    }
    if (r.method == "POST" && (r.path == "/api/generate" || r.path == "/v1/chat/completions")) {
        // Only requests that ask for a reply shape are refused, so a client that repeats the
        // request without it gets its verdicts.
        if (refuse_shape && r.asks_reply_shape()) {
            // What servers without the feature answer.
            if (r.is_ollama())
                return Reply::raw(400, R"({"error":"json: cannot unmarshal object into Go struct field GenerateRequest.format of type string"})");
            return Reply::raw(400, R"({"error": {"message": "Unrecognized request argument supplied: response_format", )"
                                   R"("type": "invalid_request_error", "param": "response_format", "code": null}})");
        }
        Json answer = Json::array();
        for (const Json& item : r.items()) {
            // Without a rule each item is "spaced": ids 4 and 7 give two entries with those ids
            // and that verdict. An item without an id is answered with a null id.
            Json verdict = rule ? rule(item) : Json("spaced");
            answer.push_back(Json{{"id", item.value("id", Json())}, {"result", verdict}});
        }
        Reply reply = Reply::text_reply(r, habit_text(habit, answer, r));
        // text_reply returns finished text, so the body is parsed again to put the draft beside
        // the answer, in a field of its own.
        if (habit == Habit::ReasoningField) {
            // A wrong draft where a client must never look for the answer.
            Json body = Json::parse(reply.body);
            const std::string draft = R"([{"id": 0, "result": "draft"}])";
            if (r.is_ollama()) body["thinking"] = draft;
            else body["choices"][0]["message"]["reasoning_content"] = draft;
            reply.body = body.dump();
        }
        // Either count can be sent alone. Ollama replies carry them at the top level, chat replies
        // inside a "usage" object.
        if (usage_in >= 0 || usage_out >= 0) {
            Json body = Json::parse(reply.body);
            if (r.is_ollama()) {
                if (usage_in >= 0) body["prompt_eval_count"] = usage_in;
                if (usage_out >= 0) body["eval_count"] = usage_out;
            } else {
                Json usage = Json::object();
                if (usage_in >= 0) usage["prompt_tokens"] = usage_in;
                if (usage_out >= 0) usage["completion_tokens"] = usage_out;
                body["usage"] = usage;
            }
            reply.body = body.dump();
        }
        return reply;
    }
    return Reply::raw(404, R"({"error": "not found"})");
}

} // namespace xp::test
