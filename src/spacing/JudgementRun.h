#pragma once
// One spacing judgement run: read an XHTML file, ask the LLM about every
// distinct before-marker question in chunks of twenty (one chunk after the
// other, or five at a time), and write the file with every before-marker
// replaced by its after-marker. A failed chunk does not stop the run; its
// questions are judged "ambiguous". Runs on the caller's thread (a worker);
// in parallel mode it adds a pool of five request threads for the run.

#include "core/ConfigManager.h"
#include "spacing/Markers.h"

#include <QString>
#include <atomic>
#include <functional>
#include <unordered_map>
#include <vector>

namespace xp {

class LlmClient;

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
// of one; items are matched to pairs by their "id". Throws xp::AppError when
// an id makes the whole chunk fail (a text, list or object, or a fractional
// number within the chunk's range); `results` is then left untouched.
void fold_reply(const Json& reply, const std::vector<WordPair>& chunk, Verdicts& results);

// The text written into data-result: a text verdict as it is; a number or
// boolean as its JSON text; null, a list or an object as "ambiguous".
QString verdict_text(const Json& verdict);

// Replaces every match by its after-marker with the verdict from `results`,
// or "ambiguous" when the pair has none; the rest is copied unchanged.
QString replace_markers(const QString& text, const std::vector<JudgementMatch>& matches,
                        const Verdicts& results);

class JudgementRun {
public:
    enum class Outcome { Written, Stopped };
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
    // chunk (sequential) or when a request ended (parallel). Throws
    // xp::AppError when the run as a whole fails (input unreadable or not
    // UTF-8, output not writable).
    Outcome run(const QString& in_path, const QString& out_path, const std::atomic<bool>& running,
                const Progress& progress = {});

private:
    Json record_for_request() const;
    void fold_or_fail(const std::vector<WordPair>& chunk, const std::function<Json()>& reply,
                      Verdicts& results) const;

    ConfigManager& config_;
    LlmClient& client_;
    bool batch_;
    Json prompt_data_;
};

// The batch pipeline's judgement stage: true when out_path was written; false
// when stopped or failed (a failure is logged as "Batch LLM Error: ...").
bool llm_clean(ConfigManager& config, const QString& in_path, const QString& out_path,
               const std::atomic<bool>& running);

} // namespace xp
