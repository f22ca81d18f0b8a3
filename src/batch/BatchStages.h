#pragma once
// The three stages of the batch pipeline as callables: each takes an input and
// an output path and tells whether it wrote its output file; it did not when
// it failed (having logged the failure itself) or saw the running flag
// cleared. No stage throws.

#include "spacing/JudgeCounts.h"
#include "spacing/TokenUsage.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace xp {

class ConfigManager;

struct StageResult {
    // Implicit from bool: a stage with nothing more to say returns true/false.
    StageResult(bool written = false) : written(written) {}

    bool written = false;
    // Added to the row's "완료" in parentheses, e.g. "LLM 요청 1/3개 실패" or
    // "처음 10쪽만 추출 (전체 312쪽)"; the notes of several stages are joined
    // with ", ".
    QString done_note;
    // A sentence for the user about what went wrong (the command-line tool
    // prints it), e.g. "요청 3개가 모두 실패했습니다." and the first error.
    QString detail;
    // What the stage's LLM requests cost (stage 3).
    TokenUsage tokens;
    // Questions the written judged file still holds (stage 3: its requests
    // partly failed); a resumed batch asks them again. Questions a "local"
    // run left for the reviewer are not among them.
    int open_questions = 0;
    // Stage 3 in "hybrid" or "local" mode: where its answers came from.
    JudgeCounts counts;
    // Stage 3: no request reached the LLM server.
    bool unreachable = false;
};

struct BatchStages {
    using Stage = std::function<StageResult(const QString& in_path, const QString& out_path)>;

    Stage extract_pdf;   // PDF -> raw XHTML
    Stage merge_tags;    // raw -> merged
    Stage llm_clean;     // merged -> judged
    // judged -> final document, after a written judgement. Writes only when
    // the settings ask for it; a failure only adds its note to the "완료".
    // Empty: no final documents.
    Stage finalize;

    // How the pipeline overlaps files. Stage 3 of up to `judging` files may
    // run at once (each on a thread of its own) while the next files are
    // extracted and merged; at most `look_ahead` files wait extracted or in
    // extraction for their stage 3. look_ahead 0: one file after the other,
    // as the stages' order alone would have it.
    std::size_t judging = 1;
    std::size_t look_ahead = 2;

    // Stage 3 tells how far its judgement has come: (its input path, chunks
    // answered, chunks), from the thread it runs on. The pipeline puts its
    // receiver in for the length of a run; copies of the stages share it.
    using AnsweredSink = std::function<void(const QString& in_path, int answered, int total)>;
    std::shared_ptr<AnsweredSink> answered = std::make_shared<AnsweredSink>();
    // Stage 3 tells when one of its requests starts to wait for a retry: (its
    // input path, the wait), and (its input path, 0) when the wait is over;
    // from the thread of the request. Shared like `answered`.
    using RetrySink = std::function<void(const QString& in_path, std::chrono::milliseconds wait)>;
    std::shared_ptr<RetrySink> retry_wait = std::make_shared<RetrySink>();

    // Fingerprints of the settings stage 1 and stage 3 read, as they are
    // now; the batch's manifest records them to tell when a stage must run
    // again. Empty: no settings to tell apart.
    std::function<QString()> extraction_fingerprint;
    std::function<QString()> judgement_fingerprint;
    // The row's text while stage 3 of a file runs, as the settings are when
    // it starts. Empty: kBatchStage3.
    std::function<QString()> stage3_status;

    // The program's stages. Each reads the settings it needs from config when
    // it starts, so changes made in a dialog during a run reach the next file.
    // The judgement requests of all files go through one request pool made
    // here: five connections when use_llm_parallel is set now, else one (then
    // requests go one at a time, and one file is judged at a time).
    // config and running must outlive the returned stages.
    static BatchStages real(ConfigManager& config, const std::atomic<bool>& running);
};

// Stage 3's result from a judgement run's outcome.
struct LlmCleanResult;
StageResult llm_stage_result(const LlmCleanResult& result);

} // namespace xp
