#pragma once
// One spacing judgement run: read an XHTML file, ask the LLM about every
// distinct before-marker question in chunks of twenty (one chunk after the
// other, or five at a time), and write the file with every before-marker
// replaced by its after-marker. A failed chunk does not stop the run: its
// questions stay open (their before-markers are copied unchanged), so a later
// run over the output asks only them. When every request fails nothing is
// written. Runs on the caller's thread (a worker); in parallel mode it adds a
// pool of five request threads for the run.

#include "core/ConfigManager.h"
#include "spacing/JudgeCounts.h"
#include "spacing/JudgeModeSetting.h"
#include "spacing/LocalJudge.h"
#include "spacing/Markers.h"
#include "spacing/TokenUsage.h"

#include <QMetaType>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace xp {

class LlmClient;
class RequestPool;

// WordPair -> the verdict as the reply gave it (any JSON value).
using Verdicts = std::unordered_map<WordPair, Json>;

constexpr std::size_t kChunkSize = 20;
constexpr std::size_t kParallelRequests = 5;

// Distinct pairs of the matches, in order of first occurrence.
std::vector<WordPair> distinct_pairs(const std::vector<JudgementMatch>& matches);
// Chunks of at most `size` pairs; only the last may be shorter.
std::vector<std::vector<WordPair>> make_chunks(const std::vector<WordPair>& pairs,
                                               std::size_t size = kChunkSize);

// Folds one reply into `results` for its chunk. An object counts as a list
// of one; items are matched to pairs by their "id". Throws
// xp::UnreadableReply when an id makes the whole chunk fail (a text, list or
// object, or a fractional number within the chunk's range); `results` is
// then left untouched. A list or object given as a verdict is stored as null.
// Never copies or prints the reply's structure, so its depth does not matter
// here.
// Tolerant folding (llm_structured_output on) also takes an object whose
// only member is the list as that list, ids written as digit texts ("3"),
// and verdict texts that name one of the three verdicts once trimmed and
// case-folded ("Nospaced", " SPACED"; "no_spaced", "no-spaced" and
// "nospace" read as "nospaced"), which are stored in their own spelling.
void fold_reply(const Json& reply, const std::vector<WordPair>& chunk, Verdicts& results, bool tolerant = false);
// The verdict a text names under tolerant folding, or nullopt.
std::optional<QString> canonical_verdict(const QString& text);

// The text written into data-result: a text verdict as it is, unless it holds
// a '"', '<', '>', '&' or a control character (it would break the marker or
// the markup around it); a number or boolean as its JSON text; everything else
// as "ambiguous".
QString verdict_text(const Json& verdict);

// Pairs whose chunk failed: they get no verdict and keep their before-marker.
using OpenPairs = std::unordered_set<WordPair>;
// Where the verdicts of a "hybrid" or "local" run came from.
using VerdictSources = std::unordered_map<WordPair, VerdictSource>;

// Replaces every match by its after-marker with the verdict from `results`,
// or "ambiguous" when the pair has none; a match whose pair is in `open` is
// copied as it stands, like everything outside the matches. sources null:
// the after-markers carry no data-source (an "llm" run); otherwise each
// carries its pair's source, "llm" for a pair that `sources` lacks.
QString replace_markers(const QString& text, const std::vector<JudgementMatch>& matches,
                        const Verdicts& results, const OpenPairs& open = {},
                        const VerdictSources* sources = nullptr);

// The sentence a failure message adds when no request of an "llm" or
// "hybrid" run reached the server.
QString server_unreachable_hint();

// What the requests of one run came to.
struct JudgementSummary {
    int chunks = 0;           // requests sent
    // Requests that failed, whose reply could not be folded, or whose reply
    // gave no verdict for some of their questions.
    int failed_chunks = 0;
    int open_questions = 0;   // distinct questions left as before-markers
    int answered = 0;         // distinct questions that got a verdict
    // Failed requests whose reply could not be read as verdicts (not JSON,
    // an id that fails the chunk, questions without a verdict).
    int unreadable_replies = 0;
    bool structured_output = false;   // llm_structured_output during the run
    QString first_error;      // message of the first failure
    TokenUsage tokens;        // what the replies said they cost

    // The mode of the run and, for "hybrid" and "local", where its answers
    // came from (empty for "llm").
    JudgeMode mode = JudgeMode::Llm;
    JudgeCounts counts;
    // Every request failed without any answer from the server (no
    // connection, nothing received): the server could not be reached.
    bool unreachable = false;
    int transport_failures = 0;   // failed requests that got no answer at all

    // Every request failed and no question got a verdict from the LLM.
    bool all_failed() const { return chunks > 0 && failed_chunks == chunks && answered == 0; }
    // "요청 N개가 모두 실패했습니다."
    QString all_failed_text() const;
    // all_failed_text() and, on the next line, the first error; then, when
    // the server could not be reached, server_unreachable_hint(); then the
    // sentence naming llm_structured_output when replies could not be read
    // while it was off.
    QString all_failed_detail() const;
    // "요청 N개 중 M개 실패: 낱말 K개는 질문으로 남겨 두었습니다. 다시 실행하면 그 낱말만 묻습니다."
    // and the same sentence as all_failed_detail(). When every request
    // failed, the first error follows on the next line, and then
    // server_unreachable_hint() when it applies.
    QString some_failed_text() const;
    // The sentence naming the setting, or an empty text.
    QString structured_output_note() const;
};

class JudgementRun {
public:
    // Written: the output file holds the result (some requests may have
    // failed, see summary()). RequestsFailed: every request failed and
    // nothing was written. Stopped: the running flag was seen cleared.
    enum class Outcome { Written, RequestsFailed, Stopped };
    // (chunks done, number of chunks)
    using Progress = std::function<void(int, int)>;

    // XHTML tab variant: the instruction text and the sampling values come
    // from prompt_data.
    JudgementRun(ConfigManager& config, LlmClient& client, Json prompt_data);
    // Batch variant: the instruction text from the record batch_prompt_key
    // names when the run starts, the sampling values from the record it names
    // at each request (an empty record when the library has no such name).
    JudgementRun(ConfigManager& config, LlmClient& client);

    // Reads in_path, judges and writes out_path (atomically). Returns
    // Stopped, writing nothing, when `running` was found cleared before a
    // chunk (sequential), when a request ended (parallel) or after the local
    // judge ("hybrid", "local"); RequestsFailed, writing nothing, when every
    // request failed and the local judge answered nothing. Throws
    // xp::AppError when the run as a whole fails (input unreadable or not
    // UTF-8, output not writable).
    //
    // Modes (judge_mode, or set_mode): "llm" asks the LLM every question;
    // "hybrid" asks the local judge first and the LLM, in chunks of twenty,
    // only what it left; "local" sends no request and leaves what the local
    // judge left as before-markers. The after-markers of "hybrid" and
    // "local" runs carry data-source.
    Outcome run(const QString& in_path, const QString& out_path, const std::atomic<bool>& running,
                const Progress& progress = {});

    // Called on the run's thread with (0, chunks) once the chunks are cut and
    // with (c, chunks) after each chunk's answer (or failure) is taken, in
    // both modes; not after a stop.
    void set_answered_observer(Progress observer) { answered_ = std::move(observer); }

    // Told, from the thread of the request, when one of the run's requests
    // starts to wait for a retry (the wait) and when the wait is over (zero).
    using RetryObserver = std::function<void(std::chrono::milliseconds wait)>;
    void set_retry_observer(RetryObserver observer) { retry_ = std::move(observer); }

    // The requests of the latest run().
    const JudgementSummary& summary() const { return summary_; }

    // This run's mode instead of the judge_mode setting.
    void set_mode(JudgeMode mode) { mode_ = mode; }

    // The local judge: (document, distinct questions, running flag) -> the
    // answers it found. A run uses the one set here, else the process-wide
    // one (set_default_local_judge), else the program's LocalJudge.
    using LocalJudgeFn = std::function<LocalVerdicts(QStringView document, const std::vector<WordPair>& questions,
                                                     const std::atomic<bool>* running)>;
    void set_local_judge(LocalJudgeFn judge) { local_judge_ = std::move(judge); }
    // Process-wide replacement of the program's LocalJudge (tests put in a
    // scripted one); null restores it. Set it while no run is going on.
    static void set_default_local_judge(LocalJudgeFn judge);

    // Sends the requests through a pool shared with other runs (the batch's)
    // instead of the run's own: in parallel mode all chunks are queued there
    // at once, in sequential mode one after the other. The pool decides how
    // many requests are in flight. Null: the run's own, as usual.
    void share_pool(RequestPool* pool) { shared_pool_ = pool; }

private:
    Json record_for_request() const;
    // Folds the chunk's reply; on failure logs it, counts it and leaves the
    // chunk's pairs open.
    void fold_or_fail(const std::vector<WordPair>& chunk, const std::function<Json()>& reply,
                      Verdicts& results, OpenPairs& open);
    LocalVerdicts judge_locally(QStringView text, const std::vector<WordPair>& questions,
                                const std::atomic<bool>& running) const;
    // Logs the run's end and writes the output, unless every request failed
    // and nothing was answered locally.
    Outcome finish(const QString& out_path, const QString& text, const std::vector<JudgementMatch>& matches,
                   const Verdicts& results, const OpenPairs& open, const VerdictSources* sources);

    ConfigManager& config_;
    LlmClient& client_;
    bool batch_;
    Json prompt_data_;
    JudgementSummary summary_;
    RequestPool* shared_pool_ = nullptr;
    Progress answered_;
    RetryObserver retry_;
    std::optional<JudgeMode> mode_;
    LocalJudgeFn local_judge_;
};

// The batch pipeline's judgement stage: written is true when out_path was
// written (some requests may have failed: see summary); false when stopped,
// when every request failed, or when the run failed as a whole (logged as
// "Batch LLM Error: ...").
struct LlmCleanResult {
    bool written = false;
    JudgementSummary summary;
    QString error;   // the message of a failure of the whole run (logged naming the input)
};
// pool: a request pool shared by the files of a batch, or null.
// answered: as JudgementRun::set_answered_observer; waiting: as
// JudgementRun::set_retry_observer.
LlmCleanResult llm_clean(ConfigManager& config, const QString& in_path, const QString& out_path,
                         const std::atomic<bool>& running, RequestPool* pool = nullptr,
                         const JudgementRun::Progress& answered = {},
                         const JudgementRun::RetryObserver& waiting = {});

} // namespace xp

Q_DECLARE_METATYPE(xp::JudgementSummary)
