#pragma once
// The LLM endpoint client: judgement requests (Ollama generate or OpenAI-style
// chat completions), the model list and the connection test, on libcurl.
//
// Two judgement clients live for the whole process: one for the XHTML tab's
// runs and one for the batch runs. Each keeps a pool of curl easy handles;
// a request borrows one handle for its whole exchange and gives it back, so
// the handle's open connection is reused by the next request (keep-alive)
// and up to five requests from different threads each have their own handle
// and connection. call_llm is safe from any thread.

#include "core/ConfigManager.h"
#include "spacing/Markers.h"

#include "core/AppError.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace xp {

// The instruction text built from a prompt record: its content (or, when the
// record has no content field, the default opening sentence), then the fixed
// block about the three verdicts. Ends with a line feed.
QString compose_prompt_text(const Json& prompt_data);

// Compact JSON text with ", " and ": " separators; non-ASCII characters as
// they are, only the quotation mark, the backslash and characters below
// U+0020 escaped. This is the form the item list takes inside prompts.
std::string dump_compact(const Json& value);

// The item list of one chunk: [{"id": 0, "prev_w": ..., "w1": ..., "w2": ...,
// "next_w": ...}, ...] in chunk order.
Json make_items(const std::vector<WordPair>& pairs_chunk);

// True for the Ollama generate dialect: the URL contains "/api/generate".
bool is_ollama_url(const QString& url);

// The reply text with a Markdown code fence removed (```json at the start of
// any line with the whitespace after it; a closing ``` at the end with the
// whitespace before it). Whitespace is the Unicode set.
QString strip_code_fence(const QString& reply_text);

// What an endpoint may send back. A judgement reply body above the size, or a
// body or reply text nesting arrays and objects deeper than the depth, is a
// failed request: nothing deeper ever reaches the recursive copies, prints
// and comparisons of the JSON library. A verdict reply needs two levels.
inline constexpr std::size_t kMaxReplyBodyBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kMaxModelListBodyBytes = 32u * 1024 * 1024;
inline constexpr int kMaxReplyDepth = 32;

// The reply text of a parsed reply body: Ollama's "response" (empty when
// missing), or choices[0].message.content of the chat dialect (each step with
// its default when missing). Throws xp::AppError when a value on the way is
// not of the expected kind or the text is not a text.
QString extract_reply_text(const Json& data, bool ollama);
// Parses a judgement reply body; throws xp::AppError when it is larger than
// kMaxReplyBodyBytes, nests deeper than kMaxReplyDepth or is not JSON (the
// message quotes the body with the secrets of `url` and `key` as "…").
Json parse_reply_body(const std::string& body, const QString& url = QString(), const QString& key = QString());
// A reply text that could not be read as verdicts: not JSON, or (see
// fold_reply) an id that makes its chunk fail. Asking the server for the
// reply's shape (llm_structured_output) avoids most of these.
class UnreadableReply : public AppError {
public:
    explicit UnreadableReply(const QString& message, SourceLocation where = SourceLocation::current())
        : AppError(message, where)
    {
    }
};

// The JSON value of a reply text: the code fence removed, then parsed. Throws
// xp::AppError when it nests deeper than kMaxReplyDepth, and
// xp::UnreadableReply when it is not JSON.
// Tolerant reading (llm_structured_output on) first drops reasoning at the
// start of the text ("<think>...</think>"; an unclosed one leaves nothing),
// and when the rest as a whole is not JSON takes the first JSON value found
// in it that holds an item with a "result" (or else the first object, or
// array that is empty or holds an object): prose before and after the list,
// a fence in the middle of a sentence, the items echoed before the answer.
Json parse_reply_text(const QString& reply_text, bool tolerant = false);
// The text after a leading "<think>...</think>" block (white space around
// it removed); the text unchanged when it does not start with one.
QString strip_reasoning(const QString& reply_text);
// Throws xp::AppError (carrying the status) for a status from 400 to 599;
// the body it quotes shows the secrets of `url` as "…".
// A key the server echoes in its error page (some do, to say which key
// they refused) is shown as "…" too.
void check_reply_status(long status, const std::string& body, const QString& url = QString(),
                        const QString& key = QString());
// Content-Type, and Authorization only for a non-empty key.
std::vector<std::string> judgement_headers(const QString& key);

// --- The reply's shape --------------------------------------------------------
//
// With llm_structured_output on, every judgement request asks the server for
// the reply's shape: Ollama's "format" takes the schema of the verdict list
// itself; the chat dialect's "response_format" takes a json_schema whose top
// level is an object, so the list is wrapped in one member (kVerdictsMember),
// which the tolerant reading unwraps. A server that refuses the field (400 or
// 422 naming it) is asked again without it, and the client leaves the field
// out of every later request to that URL for the rest of the session.

inline constexpr const char* kStructuredOutputKey = "llm_structured_output";
inline constexpr const char* kVerdictsMember = "verdicts";
// The settings dialog's label of the setting; failure messages name it.
inline const QString kStructuredOutputLabel = QStringLiteral("답 형식 지정 (JSON 스키마)");
// True only for the boolean true; missing (the default) or of another type: false.
bool llm_structured_output(const ConfigManager& config);
// An array of objects with "id" (integer) and "result" (one of "spaced",
// "nospaced", "ambiguous"), both required, no other members.
Json verdict_list_schema();
// The member that asks for the shape: {"format", schema} for Ollama,
// {"response_format", {"type": "json_schema", "json_schema": {...}}} for chat.
std::pair<std::string, Json> reply_shape_member(bool ollama);
// The server refused the shape member: 400 or 422 with a body naming it.
bool refuses_reply_shape(long status, const std::string& body, bool ollama);
// The sentence a failure message adds when replies could not be read while
// the setting is off.
QString structured_output_hint();

class AdaptiveLimit;
class TokenCounter;
struct HttpRequest;
struct HttpResult;

// --- Retries of judgement requests -----------------------------------------
//
// A judgement request that meets a transient transport failure (no
// connection, a time-out, a connection dropped mid-reply) or one of the
// statuses 408, 409, 429, 500, 502, 503, 504 is sent again, up to
// `llm_retries` times, after a wait: the server's Retry-After (seconds or an
// HTTP date) or retry-after-ms, at most 60 s, or else an exponential back-off
// with jitter (about 0.5 s, 1 s, 2 s, ..., at most 30 s). Other statuses fail
// at once. Each retry is one WARNING record.

// The settings key, its default and the highest value taken as it is.
inline constexpr const char* kRetriesKey = "llm_retries";
constexpr int kDefaultRetries = 3;
constexpr int kMaxRetries = 10;
// llm_retries: an integer from 0 (no retries) up; above kMaxRetries it is
// kMaxRetries; a missing key, a negative value or one of another type gives 3.
int llm_retries(const ConfigManager& config);

bool is_retryable_status(long status);
// The wait a reply asks for: retry-after-ms (milliseconds), else Retry-After
// (delay seconds or an HTTP date, taken against `now`); nullopt when it asks
// for none or the value cannot be read. A date in the past asks for 0.
std::optional<std::chrono::milliseconds> requested_wait(const HttpResult& reply, std::time_t now);

struct RetryTiming {
    std::chrono::milliseconds first_backoff{500};
    std::chrono::milliseconds max_backoff{30000};
    std::chrono::milliseconds max_requested_wait{60000};
};
// The back-off before retry number `retry` (1, 2, ...): first_backoff doubled
// for each retry before it, times a jitter factor 0.8 + 0.4 * jitter
// (jitter in [0, 1)), at most max_backoff.
std::chrono::milliseconds backoff_delay(int retry, double jitter, const RetryTiming& timing = {});

// The record of a retry: "LLM API 재시도 2/3: HTTP 429, 4.0초 후".
QString retry_record(int retry, int retries, const QString& reason, std::chrono::milliseconds wait);

// A request not sent again because the run was stopped (or the program is
// ending) while it waited to retry. A stop, not a failure: nothing is logged.
class RequestStopped : public AppError {
public:
    explicit RequestStopped(SourceLocation where = SourceLocation::current());
};

// What a caller tells one judgement request besides its chunk.
struct CallOptions {
    // The run's running flag: once cleared, a back-off wait ends at once and
    // no further attempt is sent (RequestStopped). The attempt under way is
    // never cut short.
    const std::atomic<bool>* running = nullptr;
    // The request pool's limit of requests on the wire: each attempt waits
    // for a place and tells it how the answer went (a 429 lowers it).
    AdaptiveLimit* limit = nullptr;
    // Receives the token counts of every reply body that was read.
    TokenCounter* tokens = nullptr;
    // The run's reading of llm_structured_output; unset: read from the
    // configuration store at the call.
    std::optional<bool> structured_output;
    // Told on the request's thread when the request starts to wait for a
    // retry (with the wait) and when that wait is over (with zero; not after
    // a stop during the wait). Lets a caller show the wait.
    std::function<void(std::chrono::milliseconds wait)> waiting;
};

class LlmClient {
public:
    enum class Kind { Xhtml, Batch };

    LlmClient(Kind kind, ConfigManager& config);
    ~LlmClient();
    LlmClient(const LlmClient&) = delete;
    LlmClient& operator=(const LlmClient&) = delete;

    // Creates the two process-wide clients reading from config; a second call
    // points them at another configuration store and keeps their sessions.
    static void init(ConfigManager& config);
    // The two process-wide clients; throw xp::AppError before init().
    static LlmClient& xhtml();
    static LlmClient& batch();

    // Program exit: every transfer in flight (and every later one) aborts
    // within about a second. Waits up to `wait_ms` for the transfers in
    // flight to end. A user's stop of a run does not go through here.
    static void shutdown(int wait_ms = 2000);
    static bool is_shutting_down();
    // Clears the shutdown flag again; only tests need this.
    static void reset_shutdown();

    Kind kind() const { return kind_; }
    void set_config(ConfigManager& config);

    // One judgement request for one chunk. Reads api_url, api_key and
    // model_name from the configuration store at every call; takes the
    // sampling values from prompt_data. Returns the parsed JSON value of the
    // reply text (read tolerantly with llm_structured_output on); throws
    // xp::AppError on every failure.
    // Retries as described above; only the last attempt's failure is thrown.
    Json call_llm(const std::vector<WordPair>& pairs_chunk, const QString& prompt_text,
                  const Json& prompt_data, const CallOptions& options = {});

    // How a retry waits: returns false, early, once `running` is cleared or
    // the program shuts down. Tests put in a wait that records and returns at
    // once; null restores the real one. Process-wide.
    using RetryWait = std::function<bool(std::chrono::milliseconds wait, const std::atomic<bool>* running)>;
    static void set_retry_wait(RetryWait wait);
    // The real wait: sleeps in short slices, checking the flags between them.
    static bool wait_for_retry(std::chrono::milliseconds wait, const std::atomic<bool>* running);

    // Separator between the instruction text and the item list (Ollama only).
    QString separator() const;

private:
    struct Session;
    // One exchange through the session's pooled handles.
    HttpResult send(const HttpRequest& request, const CallOptions& options);
    // send() with the retries of transient failures.
    HttpResult send_with_retries(const HttpRequest& request, const CallOptions& options, int retries);
    Kind kind_;
    std::atomic<ConfigManager*> config_;
    std::unique_ptr<Session> session_;
};

// The model names the endpoint offers, in the order of the reply; nullopt
// when it answered with a status other than 200. Throws xp::AppError on a
// transport or parse failure. Time-out 5 s, a connection of its own.
std::optional<QStringList> list_models(const QString& url, const QString& key);

} // namespace xp

// The connection test lives beside the client.
#include "spacing/TestGenerationThread.h"
