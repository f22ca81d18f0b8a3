#pragma once
// The batch pipeline: takes PDFs one after the other through extraction, tag
// merge and LLM judgement into an output folder and reports a status text per
// file. GUI-free; runs on the caller's thread (the batch worker or the CLI).

#include "batch/BatchStages.h"
#include "spacing/TokenUsage.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace xp {

// The status texts a row of the batch shows.
inline const QString kBatchWaiting = QStringLiteral("대기");
inline const QString kBatchStage1 = QStringLiteral("작업중 (1/3: PDF 변환)");
inline const QString kBatchStage2 = QStringLiteral("작업중 (2/3: 태그 병합)");
inline const QString kBatchStage3 = QStringLiteral("작업중 (3/3: LLM 교정)");
// Stage 3 of a "local" judgement, which asks no LLM.
inline const QString kBatchStage3Local = QStringLiteral("작업중 (3/3: 문서·사전 판정)");
inline const QString kBatchDone = QStringLiteral("완료");
inline const QString kBatchStage1Failed = QStringLiteral("오류 (PDF 변환 실패)");
inline const QString kBatchStage2Failed = QStringLiteral("오류 (태그 병합 실패)");
inline const QString kBatchStage3Failed = QStringLiteral("오류 (LLM 교정 실패)");
// The file a stop interrupted (whatever stage it was in).
inline const QString kBatchStopped = QStringLiteral("중지됨");
// A file whose outputs an earlier run wrote whole, under the same settings.
inline const QString kBatchSkipped = QStringLiteral("건너뜀 (이미 완료)");

// Stage 3 while one of its requests waits to be sent again (a 429 with
// Retry-After, a dropped connection): "작업중 (3/3: LLM 교정, 재시도 대기 4초)",
// the wait in whole seconds, rounded up.
QString batch_retry_status(std::chrono::milliseconds wait);

// True for the three "오류 (...)" texts.
bool is_batch_failure(const QString& status);
// A status no later report of the file changes: done (in any form) or an
// error.
bool is_batch_final(const QString& status);
// True for a failure and for a "완료 (...)" whose note says that something
// failed (e.g. "완료 (LLM 요청 1/3개 실패)").
bool is_batch_incomplete(const QString& status);

// How a run ended, from the final statuses of its files: stopped when a file
// was left unfinished (or never begun), else whether any file failed.
enum class BatchEnd { AllDone, SomeFailed, Stopped };
BatchEnd batch_end(const QStringList& statuses);
// The closing message: "모든 일괄 처리가 완료되었습니다.", "일괄 처리 완료:
// N개 중 M개 실패" or "일괄 처리를 중지했습니다."; when files were skipped
// "일괄 처리 완료: 12개 중 4개 건너뜀, 6개 완료, 2개 실패" (each file counted
// once; ", 0개 실패" is left out).
QString batch_summary_text(const QStringList& statuses);

// The same file reached through another spelling of its path (symbolic link,
// "./", "..", on Windows another letter case or backslashes) gives the same
// key; a missing file its clean absolute path.
QString batch_input_key(const QString& path);
// The paths in order, each file once (compared by batch_input_key).
QStringList unique_batch_inputs(const QStringList& paths);
// Paths whose outputs would overwrite each other's: base names equal
// ignoring letter case. Grouped by name, in the order of first appearance.
QStringList colliding_batch_inputs(const QStringList& paths);
// "같은 이름의 PDF가 있어 결과 파일이 서로 덮어써집니다:" and the paths, one a line.
QString collision_message(const QStringList& colliding);
// Why the output folder cannot take the outputs (missing, not a folder, not
// writable), or an empty text when it can.
QString output_folder_problem(const QString& out_dir);

// The files one PDF produces in the output folder.
struct BatchOutputs {
    QString raw;      // <base>_raw.xhtml
    QString merged;   // <base>_raw_merged.xhtml
    QString final_;   // <base>_raw_merged_llm.xhtml
    QString final_document;   // <base>_final.xhtml, when batch_write_final is set
};

// The PDF's file name without folder and extension; leading dots are part of
// the name, not an extension (".hidden.pdf" -> ".hidden", ".pdf" -> ".pdf").
QString batch_base_name(const QString& pdf_path);
BatchOutputs batch_outputs(const QString& out_dir, const QString& pdf_path);

// The batch as a whole while it runs.
struct BatchProgress {
    std::optional<double> seconds_left;   // none until a few chunks are answered
    TokenUsage tokens;                    // of the files judged so far
    JudgeCounts counts;                   // of the files judged so far ("hybrid", "local")
    bool unreachable = false;             // a file's requests all failed to reach the server
};

class BatchPipeline {
public:
    // (row, status text); called on the pipeline's thread.
    using StatusSink = std::function<void(int, const QString&)>;
    // Called after each answered chunk and each judged file, from the thread
    // that judged it, one call at a time.
    using ProgressSink = std::function<void(const BatchProgress&)>;

    BatchPipeline(QStringList file_list, QString out_dir, BatchStages stages,
                  const std::atomic<bool>& running);

    // Runs every file in order. A failed stage only skips the rest of its
    // file; a cleared running flag ends the loop at the next check, and the
    // file it interrupted reads "중지됨" (or "완료" when its final file was
    // written). Callers check the output folder first (output_folder_problem).
    // Anything that fails outside the stages (a stage that throws included)
    // is thrown to the caller.
    void run(const StatusSink& status);

    // (row, sentence) when a stage has more to say than the status, e.g. why
    // every LLM request of the file failed. Called before the row's status.
    void set_detail_sink(StatusSink detail) { detail_ = std::move(detail); }
    void set_progress_sink(ProgressSink progress) { progress_ = std::move(progress); }

    // The manifest (xhtmlprep-batch.json in the output folder): kept when
    // `keep` is set, written after each stage of each file. With `skip_done`
    // too, each file resumes from the first stage whose recorded inputs
    // differ or whose output is missing, and a finished file reads
    // "건너뜀 (이미 완료)".
    void set_resume(bool keep, bool skip_done)
    {
        keep_manifest_ = keep || skip_done;
        skip_done_ = skip_done;
    }

    // What the LLM requests of the latest run() cost.
    TokenUsage tokens() const { return tokens_; }
    // Where the answers of the latest run() came from ("hybrid", "local").
    JudgeCounts counts() const { return counts_; }
    // A file of the latest run() judged in "llm" or "hybrid" mode reached no
    // LLM server with any request.
    bool server_unreachable() const { return unreachable_; }

private:
    StatusSink detail_;
    ProgressSink progress_;
    TokenUsage tokens_;
    JudgeCounts counts_;
    bool unreachable_ = false;
    bool keep_manifest_ = false;
    bool skip_done_ = false;
    QStringList file_list_;
    QString out_dir_;
    BatchStages stages_;
    const std::atomic<bool>& running_;
};

} // namespace xp
