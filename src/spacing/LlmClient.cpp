/*
 * Asks a language model whether word pairs are written apart or together, and turns its reply into
 * JSON. The main path is call_llm(): it reads the settings, builds the payload, sends it through
 * send_with_retries() and send(), then checks the status, the body, the reply text and the verdict
 * JSON in that order. The two clients made by init() each have a Session, whose mutex guards the
 * idle curl handles and the URLs that refused a reply shape. init() must come before xhtml() and
 * batch(). After shutdown(), call_llm() throws before it touches the settings, until
 * reset_shutdown().
 */
#include "spacing/LlmClient.h"

#include "core/AppError.h"
#include "core/JsonNesting.h"
#include "core/JsonText.h"
#include "core/Log.h"
#include "core/UnicodeSpace.h"
#include "spacing/AdaptiveLimit.h"
#include "spacing/HttpTransfer.h"
#include "spacing/TokenUsage.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <curl/curl.h>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

namespace xp {

namespace {

// Opens the prompt when the prompt record has no string "content".
const char* const kDefaultOpening = "당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다.";

// Time-outs in seconds.
constexpr long kJudgementTimeout = 600;
constexpr long kModelListTimeout = 5;

// Idle handles a session keeps; more only when more requests ran at once.
constexpr size_t kMaxIdleHandles = 8;

std::string utf8(const QString& s) { return s.toStdString(); }
QString qstr(const std::string& s) { return QString::fromStdString(s); }

void append_escaped(std::string& out, const std::string& s) { append_json_string(out, s); }

// Appends v to out on one line, recursively, with a space after each comma and colon: {"id": 0,
// "w1": "a"}. A plain dump() would leave those spaces out.
void dump_compact_into(std::string& out, const Json& v)
{
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            append_escaped(out, it.key());
            out += ": ";
            dump_compact_into(out, it.value());
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& e : v) {
            if (!first) out += ", ";
            first = false;
            dump_compact_into(out, e);
        }
        out += ']';
    } else if (v.is_string()) {
        append_escaped(out, v.get_ref<const std::string&>());
    } else {
        // Numbers, booleans and null: nlohmann's own forms ("0.1", "40", "false").
        out += v.dump();
    }
}

// A sampling value as stored in the record, or its default when the record
// lacks it (or holds something that is not a number).
Json sampling_value(const Json& record, const char* key, Json fallback)
{
    if (record.is_object()) {
        auto it = record.find(key);
        if (it != record.end() && it->is_number()) return *it;
    }
    return fallback;
}

// max counts QString units, not bytes, so the cut cannot fall inside the UTF-8 bytes of a Hangul
// syllable. The ellipsis comes on top: a longer body gives 301 units with the default.
std::string short_text(const std::string& body, size_t max = 300)
{
    QString s = qstr(body);
    if (s.size() > qsizetype(max)) s = s.left(qsizetype(max)) + QStringLiteral("…");
    return utf8(s);
}

QString json_kind(const Json& v)
{
    return QString::fromUtf8(v.type_name());
}

// Guards both client pointers; init() sets them together under it.
std::mutex g_clients_mutex;
// Never deleted: threads left running at program exit may still hold a
// handle of these sessions.
LlmClient* g_xhtml = nullptr;
LlmClient* g_batch = nullptr;

// Guards g_retry_wait, which set_retry_wait() may replace while requests run on other threads.
std::mutex g_wait_mutex;
LlmClient::RetryWait g_retry_wait;   // empty: the real wait

// Returns a copy, so the lock is released before the wait itself begins and a long wait blocks
// nobody else.
LlmClient::RetryWait retry_wait()
{
    std::lock_guard lock(g_wait_mutex);
    if (g_retry_wait) return g_retry_wait;
    return &LlmClient::wait_for_retry;
}

// One engine per thread: std::mt19937 has no locking of its own, and several workers may back off
// at once.
double jitter_unit()
{
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

} // namespace

// ---------------------------------------------------------------------------
// Retries

int llm_retries(const ConfigManager& config)
{
    // A missing value, a fraction such as 2.5 or a negative number gives the default; a number
    // above kMaxRetries is cut to it.
    const Json v = config.value(kRetriesKey);
    if (!v.is_number_integer()) return kDefaultRetries;
    // Unsigned values come first because one above the range of long long would change its value
    // in the signed read below.
    if (v.is_number_unsigned()) return int(std::min<unsigned long long>(v.get<unsigned long long>(), kMaxRetries));
    const long long n = v.get<long long>();
    if (n < 0) return kDefaultRetries;
    return int(std::min<long long>(n, kMaxRetries));
}

// The statuses that send_with_retries() sends again for. With any other one, such as 400 or 501,
// the reply goes back to the caller at once.
bool is_retryable_status(long status)
{
    switch (status) {
    case 408: case 409: case 429: case 500: case 502: case 503: case 504: return true;
    default: return false;
    }
}

namespace {

// A non-negative decimal number of the given unit, e.g. "1", "2.5".
std::optional<std::chrono::milliseconds> parse_amount(const std::string& text, double unit_ms)
{
    const QString t = QString::fromStdString(text).trimmed();
    if (t.isEmpty()) return std::nullopt;
    for (QChar c : t)
        if (!(c.isDigit() && c.unicode() < 0x80) && c != QLatin1Char('.')) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || v < 0) return std::nullopt;
    // Large values are cut by the caller; keep the product in range.
    const double ms = std::min(v * unit_ms, 1e12);
    // Rounded up, so a fraction of a millisecond never shortens the wait: "2.5" seconds gives 2500
    // ms, "0.0005" seconds gives 1 ms rather than 0.
    return std::chrono::milliseconds((long long)std::ceil(ms));
}

} // namespace

// The wait the server asks for, uncut; send_with_retries() applies the upper limit. A readable
// retry-after-ms wins over retry-after, which is tried first as seconds and then as an HTTP date.
// Without a readable value the result is empty and the caller uses backoff_delay().
std::optional<std::chrono::milliseconds> requested_wait(const HttpResult& reply, std::time_t now)
{
    if (auto ms = reply.header("retry-after-ms")) {
        if (auto v = parse_amount(*ms, 1.0)) return v;
    }
    const auto after = reply.header("retry-after");
    if (!after) return std::nullopt;
    if (auto v = parse_amount(*after, 1000.0)) return v;
    const std::time_t when = curl_getdate(after->c_str(), nullptr);
    if (when == -1) return std::nullopt;
    // A date already past means the request may go out at once, which differs from having no wait
    // at all: zero keeps the backoff from being used.
    if (when <= now) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds((long long)(when - now) * 1000);
}

// retry counts from 1. The first backoff doubles for each further retry, and jitter (0 to 1)
// scales it by 0.8 to 1.2. With a first backoff of 1000 ms and a high enough maximum, retry 3
// doubles twice to 4000 ms, and a jitter of 0.5 leaves it there, while 0 gives 3200 ms.
std::chrono::milliseconds backoff_delay(int retry, double jitter, const RetryTiming& timing)
{
    double ms = double(timing.first_backoff.count());
    // Stops doubling once the maximum is reached, so a large retry number costs no extra rounds
    // and cannot overflow.
    for (int i = 1; i < retry && ms < double(timing.max_backoff.count()); ++i) ms *= 2;
    ms *= 0.8 + 0.4 * std::clamp(jitter, 0.0, 1.0);
    // Cut again after the jitter, which can lift the value up to a fifth above the maximum.
    return std::chrono::milliseconds((long long)std::min(ms, double(timing.max_backoff.count())));
}

// The wait is shown in seconds with one decimal: 1500 ms becomes "1.5".
QString retry_record(int retry, int retries, const QString& reason, std::chrono::milliseconds wait)
{
    return QStringLiteral("LLM API 재시도 %1/%2: %3, %4초 후")
        .arg(retry)
        .arg(retries)
        .arg(reason)
        .arg(double(wait.count()) / 1000.0, 0, 'f', 1);
}

// A type of its own lets a caller tell a stop from a server error. send() throws it when the limit
// gives no ticket, send_with_retries() when a wait is cut short or running has turned false.
RequestStopped::RequestStopped(SourceLocation where)
    : AppError(QStringLiteral("중지되어 LLM 요청을 다시 보내지 않았습니다."), where)
{
}

// An empty function brings back the real wait, wait_for_retry().
void LlmClient::set_retry_wait(RetryWait wait)
{
    std::lock_guard lock(g_wait_mutex);
    g_retry_wait = std::move(wait);
}

// True when the whole wait has passed, false when running turned false or the program is shutting
// down. With a null running only the shutdown ends it early. The steady clock keeps a change of
// the system time from stretching or cutting the wait.
bool LlmClient::wait_for_retry(std::chrono::milliseconds wait, const std::atomic<bool>* running)
{
    // Slices short enough that a stop ends the wait without a noticeable delay.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Checked before the deadline, so even a wait of zero reports a stop that was already
        // asked for.
        if ((running && !running->load()) || is_shutting_down()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
    }
}

// ---------------------------------------------------------------------------

QString extract_reply_text(const Json& data, bool ollama)
{
    // Picks the answer out of the server's envelope: "response" for Ollama,
    // choices[0].message.content otherwise. A member that is missing reads as empty text, while
    // one that is there with the wrong type throws.
    if (!data.is_object())
        throw AppError(QStringLiteral("LLM 응답이 JSON 객체가 아닙니다 (%1).").arg(json_kind(data)));
    const Json* text = nullptr;
    static const Json empty_text = "";
    if (ollama) {
        auto it = data.find("response");
        text = it == data.end() ? &empty_text : &*it;
    } else {
        // Stands in for a missing "choices", so that the steps below end in empty text. A
        // "choices" that is present but empty throws instead.
        static const Json default_choices = Json::array({Json::object()});
        auto ch = data.find("choices");
        const Json& choices = ch == data.end() ? default_choices : *ch;
        if (!choices.is_array() || choices.empty())
            throw AppError(QStringLiteral("LLM 응답의 choices가 비어 있지 않은 배열이 아닙니다."));
        const Json& first = choices.front();
        if (!first.is_object())
            throw AppError(QStringLiteral("LLM 응답의 choices[0]이 객체가 아닙니다."));
        static const Json empty_object = Json::object();
        auto m = first.find("message");
        const Json& message = m == first.end() ? empty_object : *m;
        if (!message.is_object())
            throw AppError(QStringLiteral("LLM 응답의 message가 객체가 아닙니다."));
        auto c = message.find("content");
        text = c == message.end() ? &empty_text : &*c;
    }
    // A null content lands here too: unlike a missing one it is a value, and not a string.
    if (!text->is_string())
        throw AppError(QStringLiteral("LLM 응답 텍스트가 문자열이 아닙니다 (%1).").arg(json_kind(*text)));
    return qstr(text->get<std::string>());
}

namespace {

// Called before the text is parsed, so nesting past kMaxReplyDepth is refused without building the
// value. what is the Korean phrase that opens the message.
void check_nesting(std::string_view text, const QString& what)
{
    if (json_nests_deeper_than(text, kMaxReplyDepth))
        throw AppError(QStringLiteral("%1 배열과 객체가 너무 깊게 중첩되어 있습니다 (최대 %2단계).").arg(what).arg(kMaxReplyDepth));
}

// A reply body as messages quote it: shortened, the URL's secrets and a key
// the server echoes shown as "…".
QString quoted_body(const std::string& body, const QString& url, const QString& key)
{
    // Secrets are replaced in the whole body before it is shortened: a key split by the cut would
    // no longer match and part of it would show.
    QString shown = hide_url_secrets(qstr(body), url);
    // The check for an empty key matters, because QString::replace() finds an empty search text at
    // every position and would fill the message with "…".
    if (!key.isEmpty()) shown.replace(key, QStringLiteral("…"));
    return qstr(short_text(utf8(shown)));
}

// Size, then nesting, then parsing: each check spares the next one a body it should not work
// through. Verdict replies and model lists bring their own max_bytes.
Json parse_limited_body(const std::string& body, std::size_t max_bytes, const QString& url, const QString& key)
{
    if (body.size() > max_bytes)
        throw AppError(QStringLiteral("LLM 서버의 응답 본문이 너무 큽니다 (%1바이트, 최대 %2바이트).")
                           .arg(qulonglong(body.size()))
                           .arg(qulonglong(max_bytes)));
    check_nesting(body, QStringLiteral("LLM 서버의 응답 본문에서"));
    try {
        return Json::parse(body);
    } catch (const Json::exception&) {
        throw AppError(QStringLiteral("LLM 서버의 응답 본문이 JSON이 아닙니다: %1").arg(quoted_body(body, url, key)));
    }
}

} // namespace

Json parse_reply_body(const std::string& body, const QString& url, const QString& key)
{
    return parse_limited_body(body, kMaxReplyBodyBytes, url, key);
}

namespace {

// At most this many places where a JSON value might begin are tried in a
// reply text that is not JSON as a whole, so a long text full of brackets
// costs a few scans of it, not one per bracket.
constexpr int kMaxEmbeddedTries = 64;

// What a verdict list can look like: an object (one item, or a list wrapped
// in an object), or an array that is empty or holds an object. Bracketed
// prose ("[1]", "[참고]") is passed over.
bool may_hold_verdicts(const Json& v)
{
    if (v.is_object()) return true;
    if (!v.is_array()) return false;
    if (v.empty()) return true;
    return std::any_of(v.begin(), v.end(), [](const Json& e) { return e.is_object(); });
}

// The end (one past the closing bracket) of the bracketed run that starts at
// `start`, counting brackets outside JSON strings; npos when it never closes.
std::size_t balanced_end(const std::string& text, std::size_t start)
{
    // Counts both kinds of bracket in one depth without matching their kinds, so "[}" counts as
    // closed and is left for the JSON parser to reject. In [{"a": "]"}] the bracket at index 8
    // lies inside a string and is skipped, and the result is 12.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') ++depth;
        else if ((c == ']' || c == '}') && --depth == 0) return i + 1;
    }
    return std::string::npos;
}

// An item with a "result", or a list (also one wrapped in an object) that
// holds one: what a model writes as its answer, unlike an echo of the items
// it was asked about.
bool holds_results(const Json& v, bool unwrap = true)
{
    // Only an object with exactly one member is unwrapped: {"list": [{"id": 0, "result":
    // "spaced"}]} holds results, but the same object with a second member beside the list does
    // not.
    if (v.is_object()) {
        if (v.contains("result")) return true;
        return unwrap && v.size() == 1 && v.begin().value().is_array() && holds_results(v.begin().value(), false);
    }
    if (!v.is_array()) return false;
    return std::any_of(v.begin(), v.end(), [](const Json& e) { return e.is_object() && e.contains("result"); });
}

// The first JSON value embedded in other text that holds results, or else the
// first that may hold verdicts at all.
std::optional<Json> embedded_json(const std::string& text)
{
    // Kept as the fallback while the search goes on for a value with results. In a text that
    // repeats the input [{"id": 0, "w1": "a"}] and then answers [{"id": 0, "result": "spaced"}],
    // the echo is stored here and the second list is returned.
    std::optional<Json> first;
    int tries = 0;
    for (std::size_t start = text.find_first_of("[{"); start != std::string::npos && tries < kMaxEmbeddedTries;
         start = text.find_first_of("[{", start + 1), ++tries) {
        const std::size_t end = balanced_end(text, start);
        if (end == std::string::npos) break;   // nothing after it closes either
        const std::string candidate = text.substr(start, end - start);
        if (json_nests_deeper_than(candidate, kMaxReplyDepth)) continue;
        Json value = Json::parse(candidate, nullptr, false);
        // After a rejected candidate the search goes on one character past its opening bracket, so
        // a list inside bracketed prose is still found.
        if (value.is_discarded() || !may_hold_verdicts(value)) continue;
        if (holds_results(value)) return value;
        if (!first) first = std::move(value);
        // The rest of this value was looked at with it.
        start = end - 1;
    }
    return first;
}

} // namespace

QString strip_reasoning(const QString& reply_text)
{
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    const QString text = strip(reply_text);
    // Only a text that begins with the tag, after any whitespace, is changed; otherwise the reply
    // comes back as it was, untrimmed. "<think>a</think> [1]" gives "[1]".
    if (!text.startsWith(open)) return reply_text;
    const qsizetype end = text.indexOf(close, open.size());
    // Reasoning that never ends holds no answer (a draft list in it is none).
    if (end < 0) return QString();
    return strip(text.mid(end + close.size()));
}

Json parse_reply_text(const QString& reply_text, bool tolerant)
{
    // Reasoning goes first, because the fence around the answer follows it. Unfinished reasoning
    // leaves an empty text here, which fails to parse and ends in UnreadableReply.
    const std::string cleaned = utf8(strip_code_fence(tolerant ? strip_reasoning(reply_text) : reply_text));
    check_nesting(cleaned, QStringLiteral("LLM 응답 텍스트에서"));
    Json value = Json::parse(cleaned, nullptr, false);
    // A text that is JSON as a whole is returned whatever its shape; its items are not checked
    // here.
    if (!value.is_discarded()) return value;
    // Only the tolerant reading looks for JSON inside prose: 결과: [{"id": 0, "result": "spaced"}]
    // gives the list here and throws otherwise.
    if (tolerant) {
        if (auto found = embedded_json(cleaned)) return std::move(*found);
    }
    throw UnreadableReply(QStringLiteral("LLM 응답 텍스트를 JSON으로 해석할 수 없습니다: %1").arg(qstr(short_text(cleaned))));
}

void check_reply_status(long status, const std::string& body, const QString& url, const QString& key)
{
    // Lower statuses pass, so a redirect's body is judged by parse_reply_body() instead.
    if (status >= 400 && status <= 599) {
        // Error pages often quote the request's path and query.
        throw AppError(
            QStringLiteral("LLM 서버가 오류 상태를 돌려주었습니다 (HTTP %1): %2").arg(status).arg(quoted_body(body, url, key)));
    }
}

std::vector<std::string> judgement_headers(const QString& key)
{
    std::vector<std::string> headers{"Content-Type: application/json"};
    if (!key.isEmpty()) headers.push_back("Authorization: Bearer " + utf8(key));
    return headers;
}

bool llm_structured_output(const ConfigManager& config)
{
    // Only a JSON true turns it on; the text "true" or the number 1 counts as off.
    const Json v = config.value(kStructuredOutputKey);
    return v.is_boolean() && v.get<bool>();
}

// One item per word pair: the id that make_items() gave it and one of three results. The three
// words must stay the same as those compose_prompt_text() lists, or the prompt and the schema
// would ask for different answers.
Json verdict_list_schema()
{
    Json id = Json::object();
    id["type"] = "integer";
    Json result = Json::object();
    result["type"] = "string";
    result["enum"] = Json::array({"spaced", "nospaced", "ambiguous"});
    Json properties = Json::object();
    properties["id"] = std::move(id);
    properties["result"] = std::move(result);
    Json item = Json::object();
    item["type"] = "object";
    item["properties"] = std::move(properties);
    item["required"] = Json::array({"id", "result"});
    item["additionalProperties"] = false;
    Json list = Json::object();
    list["type"] = "array";
    list["items"] = std::move(item);
    return list;
}

// The payload member that fixes the reply's shape, as name and value. Ollama takes the bare list
// schema; other servers get the list wrapped in an object under kVerdictsMember, so their parsed
// reply is an object holding the list, not the list itself.
std::pair<std::string, Json> reply_shape_member(bool ollama)
{
    if (ollama) return {"format", verdict_list_schema()};
    // A strict json_schema must be an object at its top level.
    Json properties = Json::object();
    properties[kVerdictsMember] = verdict_list_schema();
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({kVerdictsMember});
    schema["additionalProperties"] = false;
    Json json_schema = Json::object();
    json_schema["name"] = "spacing_verdicts";
    json_schema["strict"] = true;
    json_schema["schema"] = std::move(schema);
    Json format = Json::object();
    format["type"] = "json_schema";
    format["json_schema"] = std::move(json_schema);
    return {"response_format", std::move(format)};
}

// A refusal is a 400 or 422 whose body names the member. A 400 about something else, say an
// unknown model, gives false and stays an ordinary error for check_reply_status().
bool refuses_reply_shape(long status, const std::string& body, bool ollama)
{
    if (status != 400 && status != 422) return false;
    return body.find(ollama ? "format" : "response_format") != std::string::npos;
}

QString structured_output_hint()
{
    return QStringLiteral("모델의 답을 읽지 못했습니다. 설정의 \"%1\"을 켜면 서버가 정해진 형식으로만 답하게 합니다.")
        .arg(kStructuredOutputLabel);
}

std::string dump_compact(const Json& value)
{
    std::string out;
    dump_compact_into(out, value);
    return out;
}

// The record's "content" replaces only the opening. The task, the three result words and the
// demand for a bare JSON array follow in either case, since the reading of the reply depends on
// them.
QString compose_prompt_text(const Json& prompt_data)
{
    QString content = QString::fromUtf8(kDefaultOpening);
    if (prompt_data.is_object()) {
        auto it = prompt_data.find("content");
        if (it != prompt_data.end() && it->is_string()) content = qstr(it->get<std::string>());
    }
    return content + QStringLiteral("\n\n") +
           QStringLiteral("제공되는 문맥(prev_w, next_w)과 단어 쌍(w1, w2)을 분석하여, 띄어쓰기를 하는 것이 맞는지, 붙여쓰기를 하는 것이 맞는지 평가하세요.\n") +
           QStringLiteral("결과(result) 값은 다음 중 하나만 사용해야 합니다:\n") +
           QStringLiteral("- 'spaced': 띄어쓰기가 맞는 경우\n") +
           QStringLiteral("- 'nospaced': 붙여쓰기가 맞는 경우\n") +
           QStringLiteral("- 'ambiguous': 둘 다 맞거나 둘 다 틀려 판단하기 어려운 경우\n") +
           QStringLiteral("\n") +
           QStringLiteral("반드시 아래 JSON 배열 포맷으로만 응답하고, 다른 부연 설명이나 단어 수정은 절대 하지 마세요.\n");
}

// The id is the pair's index in this chunk and starts at 0 in each call, so a verdict's id leads
// back to pairs_chunk[id]. An empty chunk gives an empty array.
Json make_items(const std::vector<WordPair>& pairs_chunk)
{
    Json items = Json::array();
    long long id = 0;
    for (const WordPair& p : pairs_chunk) {
        Json item = Json::object();
        item["id"] = id++;
        item["prev_w"] = utf8(p.prev_w);
        item["w1"] = utf8(p.w1);
        item["w2"] = utf8(p.w2);
        item["next_w"] = utf8(p.next_w);
        items.push_back(std::move(item));
    }
    return items;
}

// The path alone decides, case-sensitively. call_llm() uses the answer for the payload's form, the
// shape member and the place of the reply text, so these three always agree.
bool is_ollama_url(const QString& url)
{
    return url.contains(QStringLiteral("/api/generate"));
}

QString strip_code_fence(const QString& reply_text)
{
    // For a fenced reply, step 1 turns "```json\n[1]\n```" into "[1]\n```" and step 2 leaves
    // "[1]". A text without fences comes back only trimmed.
    const QString text = strip(reply_text);
    static const QString open = QStringLiteral("```json");

    // Step 1: "```json" plus the whitespace after it, at every line start.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // Looks back in text, not in out, so what was already dropped does not change where a line
        // starts.
        const bool line_start = i == 0 || text[i - 1] == QLatin1Char('\n');
        if (line_start && QStringView(text).mid(i).startsWith(open)) {
            i += open.size();
            while (i < text.size() && isUnicodeSpace(text[i])) ++i;
            continue;
        }
        out += text[i];
        ++i;
    }

    // Step 2: a closing fence at the end (a single line feed after it still
    // counts as the end) with the whitespace before it.
    qsizetype end = out.size();
    // Holds the line feed found after the closing fence, which is put back once the fence is gone.
    QString tail;
    if (out.endsWith(QStringLiteral("```\n"))) {
        end -= 1;
        tail = QStringLiteral("\n");
    } else if (!out.endsWith(QStringLiteral("```"))) {
        return out;
    }
    // The fence is three characters long; the loop then moves start back over the whitespace
    // before it.
    qsizetype start = end - 3;
    while (start > 0 && isUnicodeSpace(out[start - 1])) --start;
    return out.left(start) + tail;
}

// ---------------------------------------------------------------------------

struct LlmClient::Session {
    // Guards idle and shape_refused; set_config() takes it too when it clears the refusals.
    std::mutex mutex;
    // Handles not in use. curl keeps a handle's connection open between transfers, so reusing one
    // can spare a new connection.
    std::vector<CurlHandle> idle;
    // URLs whose server refused the reply's shape, for the rest of the session.
    std::unordered_set<std::string> shape_refused;

    bool shape_refused_by(const std::string& url)
    {
        std::lock_guard lock(mutex);
        return shape_refused.count(url) > 0;
    }
    // True only for the first request to learn it.
    bool mark_shape_refused(const std::string& url)
    {
        std::lock_guard lock(mutex);
        return shape_refused.insert(url).second;
    }

    // Gives the handle away for one transfer; send() returns it through release(). A new handle is
    // created outside the lock, so other threads need not wait for it.
    CurlHandle acquire()
    {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                // Most recently used first: its connection is the warmest.
                CurlHandle h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        return CurlHandle::create();
    }

    void release(CurlHandle h)
    {
        std::lock_guard lock(mutex);
        // With kMaxIdleHandles already waiting, the handle is not kept.
        if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
    }
};

// One attempt, without retries. The ticket of the adaptive limit is taken before the handle, so a
// request that still waits for its turn keeps no handle from the others.
HttpResult LlmClient::send(const HttpRequest& request, const CallOptions& options)
{
    std::optional<AdaptiveLimit::Ticket> ticket;
    if (options.limit) {
        ticket = options.limit->acquire(options.running);
        if (!ticket) throw RequestStopped();
    }
    CurlHandle handle = session_->acquire();
    HttpResult reply;
    try {
        reply = http_perform(handle, request);
    } catch (...) {
        // A failed transfer gives back both the handle and the ticket; a ticket kept here would go
        // on counting against the limit.
        session_->release(std::move(handle));
        if (ticket) options.limit->release(*ticket, AdaptiveLimit::Answer::Other);
        throw;
    }
    session_->release(std::move(handle));
    if (ticket) {
        // Only a 429 tells the limit that the server is throttling. Any other status outside 200
        // to 299, a 503 included, is reported as Other.
        const auto answer = reply.status == 429                         ? AdaptiveLimit::Answer::Throttled
                            : reply.status >= 200 && reply.status < 300 ? AdaptiveLimit::Answer::Success
                                                                        : AdaptiveLimit::Answer::Other;
        options.limit->release(*ticket, answer);
    }
    return reply;
}

LlmClient::LlmClient(Kind kind, ConfigManager& config)
    : kind_(kind), config_(&config), session_(std::make_unique<Session>())
{
    // Handles are created later, at the first send(), so curl's global set-up is done before any
    // handle of this client exists.
    http_global_init();
}

// Defined here, where Session is a complete type, as the unique_ptr needs to delete it.
LlmClient::~LlmClient() = default;

// The first call creates both clients; later calls only swap the settings, so references from
// xhtml() and batch() stay valid and idle handles are kept. The clients hold a pointer to config,
// which must outlive their use of it.
void LlmClient::init(ConfigManager& config)
{
    std::lock_guard lock(g_clients_mutex);
    if (!g_xhtml) {
        g_xhtml = new LlmClient(Kind::Xhtml, config);
        g_batch = new LlmClient(Kind::Batch, config);
    } else {
        g_xhtml->set_config(config);
        g_batch->set_config(config);
    }
}

// The reference outlives the lock because the client is never deleted.
LlmClient& LlmClient::xhtml()
{
    std::lock_guard lock(g_clients_mutex);
    if (!g_xhtml) throw AppError(QStringLiteral("LLM 클라이언트가 초기화되지 않았습니다."));
    return *g_xhtml;
}

LlmClient& LlmClient::batch()
{
    std::lock_guard lock(g_clients_mutex);
    if (!g_batch) throw AppError(QStringLiteral("LLM 클라이언트가 초기화되지 않았습니다."));
    return *g_batch;
}

// Raises the flag first, so that new call_llm() calls are refused and retry waits end, then polls
// until no transfer is in flight or wait_ms has passed. It can return while transfers are still
// running.
void LlmClient::shutdown(int wait_ms)
{
    http_set_shutdown(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (http_transfers_in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool LlmClient::is_shutting_down() { return http_is_shutdown(); }

// Lets requests go out again in the same process after shutdown().
void LlmClient::reset_shutdown() { http_set_shutdown(false); }

void LlmClient::set_config(ConfigManager& config)
{
    // A call already under way keeps the store it loaded at its start; the next call sees the new
    // one.
    config_.store(&config);
    // Another store, another endpoint: servers are asked for the shape anew.
    std::lock_guard lock(session_->mutex);
    session_->shape_refused.clear();
}

// Used only for Ollama, where prompt and items share one string. Chat servers get the items as a
// user message of their own.
QString LlmClient::separator() const
{
    return kind_ == Kind::Xhtml ? QStringLiteral("\n[입력]\n") : QStringLiteral("\n\n[입력]\n");
}

// Returns the parsed JSON without comparing its ids or results with pairs_chunk; that is left to
// the caller. A stop comes out as RequestStopped, and a failed transfer or unusable reply as
// another exception.
Json LlmClient::call_llm(const std::vector<WordPair>& pairs_chunk, const QString& prompt_text,
                         const Json& prompt_data, const CallOptions& options)
{
    // Checked before the configuration store is touched: at program exit the
    // store may be going away while a worker thread still asks.
    if (is_shutting_down())
        throw AppError(QStringLiteral("프로그램을 종료하는 중이라 요청을 보내지 않았습니다."));
    ConfigManager& config = *config_.load();
    const QString url = config.text("api_url");
    const QString key = config.text("api_key");
    const QString model = config.text("model_name");

    const Json temperature = sampling_value(prompt_data, "temperature", 0.1);
    const Json top_p = sampling_value(prompt_data, "top_p", 0.9);
    // Sent only among Ollama's options, as top_k is no standard member of the chat completions
    // request.
    const Json top_k = sampling_value(prompt_data, "top_k", 40);

    const std::string items_text = dump_compact(make_items(pairs_chunk));
    const bool ollama = is_ollama_url(url);
    // The caller's choice, when given, wins over the saved setting.
    const bool structured = options.structured_output.value_or(llm_structured_output(config));

    // A lambda, because the payload may be needed twice: with the shape, and again without it
    // after a refusal.
    auto make_payload = [&](bool with_shape) {
        Json payload = Json::object();
        payload["model"] = utf8(model);
        if (ollama) {
            payload["prompt"] = utf8(prompt_text + separator()) + items_text;
            // Ollama streams by default and would answer with a series of JSON objects, which
            // parse_reply_body() cannot read as one.
            payload["stream"] = false;
            if (with_shape) {
                auto [name, shape] = reply_shape_member(true);
                payload[name] = std::move(shape);
            }
            Json sampling = Json::object();
            sampling["temperature"] = temperature;
            sampling["top_p"] = top_p;
            sampling["top_k"] = top_k;
            payload["options"] = std::move(sampling);
        } else {
            Json system = Json::object();
            system["role"] = "system";
            system["content"] = utf8(prompt_text);
            Json user = Json::object();
            user["role"] = "user";
            user["content"] = items_text;
            payload["messages"] = Json::array({std::move(system), std::move(user)});
            if (with_shape) {
                auto [name, shape] = reply_shape_member(false);
                payload[name] = std::move(shape);
            }
            payload["temperature"] = temperature;
            payload["top_p"] = top_p;
        }
        return payload;
    };

    const std::string url_key = utf8(url);
    // A URL that already refused the shape gets the plain request at once, which saves a round
    // trip per chunk.
    const bool with_shape = structured && !session_->shape_refused_by(url_key);
    Json payload = make_payload(with_shape);

    HttpRequest request;
    request.url = url;
    request.method = HttpRequest::Method::Post;
    request.headers = judgement_headers(key);
    request.body = dump_compact(payload);
    request.timeout_s = kJudgementTimeout;
    request.max_body_bytes = kMaxReplyBodyBytes;

    const int retries = llm_retries(config);
    HttpResult reply = send_with_retries(request, options, retries);
    // 400 and 422 are not retryable, so a refusal arrives here without using up waits. Requests
    // already under way on other threads may be refused as well; each falls back by itself, but
    // only the first one logs it.
    if (with_shape && refuses_reply_shape(reply.status, reply.body, ollama)) {
        // An older server: the same request without the shape, now and for
        // the rest of the session.
        if (session_->mark_shape_refused(url_key))
            log::warning(QStringLiteral("LLM 서버가 답 형식 지정(%1)을 받지 않아 이번 실행 동안 빼고 요청합니다 (HTTP %2): %3")
                             .arg(QLatin1String(ollama ? "format" : "response_format"))
                             .arg(reply.status)
                             .arg(url_for_display(url)));
        // payload is replaced along with the body because the log below prints it. The plain
        // request gets the full number of retries again.
        payload = make_payload(false);
        request.body = dump_compact(payload);
        reply = send_with_retries(request, options, retries);
    }

    check_reply_status(reply.status, reply.body, url, key);
    const Json data = parse_reply_body(reply.body, url, key);
    // Counted before the reply text is read, so a reply that turns out unusable still adds the
    // tokens it cost.
    if (options.tokens) {
        const auto [in, out] = reply_token_counts(data, ollama);
        options.tokens->add_reply(in, out);
    }
    const QString reply_text = extract_reply_text(data, ollama);

    // Reached only once a reply text was extracted. The key travels in a header and is not part of
    // the payload. The replace handler matters: by default dump() throws on invalid UTF-8, and a
    // log line would then lose a finished answer.
    log::info(QStringLiteral("[LLM REQUEST] URL: ") + url_for_display(url) + QStringLiteral("\nPayload: ") +
              qstr(payload.dump(2, ' ', false, Json::error_handler_t::replace)));
    log::info(QStringLiteral("[LLM RESPONSE]\n") + reply_text + QLatin1Char('\n') +
              QString(50, QLatin1Char('=')));

    // structured also chooses the tolerant reading, even when the server refused the shape and
    // answered without it.
    return parse_reply_text(reply_text, structured);
}

// Sends at most retries + 1 times: with retries at 2, attempts 0, 1 and 2. Waiting happens between
// send() calls, so neither a handle nor a limit ticket is held meanwhile.
HttpResult LlmClient::send_with_retries(const HttpRequest& request, const CallOptions& options, int retries)
{
    HttpResult reply;
    for (int attempt = 0;; ++attempt) {
        QString reason;
        std::optional<std::chrono::milliseconds> asked;
        try {
            reply = send(request, options);
            // When the retries are used up, the last reply is returned even with a status such as
            // 503; check_reply_status() in call_llm() turns it into an error.
            if (!is_retryable_status(reply.status) || attempt >= retries) break;
            reason = QStringLiteral("HTTP %1").arg(reply.status);
            asked = requested_wait(reply, std::time(nullptr));
        } catch (const HttpError& e) {
            // A transfer without a reply has nothing to return, so the last failure is thrown on.
            // RequestStopped is no HttpError and passes this handler by.
            if (!e.transient() || attempt >= retries || is_shutting_down()) throw;
            reason = e.message();
        }
        const int retry = attempt + 1;
        // A wait the server asked for is only cut to the maximum, without jitter; the backoff is
        // for replies without one and for failed transfers.
        const std::chrono::milliseconds wait =
            asked ? std::min(*asked, RetryTiming().max_requested_wait) : backoff_delay(retry, jitter_unit());
        log::warning(retry_record(retry, retries, reason, wait));
        // Told the length before the wait, and zero once it has run its full time.
        if (options.waiting) options.waiting(wait);
        if (!retry_wait()(wait, options.running)) throw RequestStopped();
        if (options.waiting) options.waiting(std::chrono::milliseconds(0));
        // The stop may have come after the last check in the wait, for instance while the callback
        // ran.
        if (options.running && !options.running->load()) throw RequestStopped();
    }
    return reply;
}

// ---------------------------------------------------------------------------

std::optional<QStringList> list_models(const QString& url, const QString& key)
{
    // Works without init(), so it does curl's global set-up itself. A status other than 200 gives
    // nullopt, a 200 with an unexpected body throws, and an empty list means the server named no
    // models.
    http_global_init();
    HttpRequest request;
    request.url = url;
    // Turns the judgement path into the same server's list path: "/api/generate" becomes
    // "/api/tags". A URL with neither path is asked as it stands.
    request.url.replace(QStringLiteral("/api/generate"), QStringLiteral("/api/tags"));
    request.url.replace(QStringLiteral("/v1/chat/completions"), QStringLiteral("/v1/models"));
    request.method = HttpRequest::Method::Get;
    if (!key.isEmpty()) request.headers.push_back("Authorization: Bearer " + utf8(strip(key)));
    request.timeout_s = kModelListTimeout;
    request.max_body_bytes = kMaxModelListBodyBytes;

    // A handle of its own, not one from a client's session, so nothing is left idle afterwards.
    CurlHandle handle = CurlHandle::create();
    const HttpResult reply = http_perform(handle, request);
    if (reply.status != 200) return std::nullopt;

    // The key is trimmed here as in the header above, so that an echo of it in the body is found
    // and hidden.
    const Json data = parse_limited_body(reply.body, kMaxModelListBodyBytes, request.url, strip(key));
    if (!data.is_object())
        throw AppError(QStringLiteral("모델 목록 응답이 JSON 객체가 아닙니다."));

    // Two list forms are read: "data" with "id", as chat completions servers send it, and "models"
    // with "name", as Ollama does. "data" wins when both are there.
    const char* list_key = data.contains("data") ? "data" : "models";
    const char* name_key = data.contains("data") ? "id" : "name";
    QStringList names;
    auto list = data.find(list_key);
    if (list == data.end()) return names;   // no "models": an empty list
    if (!list->is_array())
        throw AppError(QStringLiteral("모델 목록 응답의 %1 항목이 배열이 아닙니다.").arg(QLatin1String(list_key)));
    for (const Json& entry : *list) {
        // One malformed entry fails the whole list rather than being skipped.
        if (!entry.is_object() || !entry.contains(name_key))
            throw AppError(QStringLiteral("모델 목록의 항목에 %1 값이 없습니다.").arg(QLatin1String(name_key)));
        const Json& name = entry[name_key];
        if (!name.is_string())
            throw AppError(QStringLiteral("모델 목록의 %1 값이 문자열이 아닙니다.").arg(QLatin1String(name_key)));
        names << qstr(name.get<std::string>());
    }
    return names;
}

} // namespace xp
