#pragma once
// The batch pipeline: takes PDFs one after the other through extraction, tag
// merge and LLM judgement into an output folder and reports a status text per
// file. GUI-free; runs on the caller's thread (the batch worker or the CLI).

#include "batch/BatchStages.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace xp {

// The status texts a row of the batch shows.
inline const QString kBatchWaiting = QStringLiteral("대기");
inline const QString kBatchStage1 = QStringLiteral("작업중 (1/3: PDF 변환)");
inline const QString kBatchStage2 = QStringLiteral("작업중 (2/3: 태그 병합)");
inline const QString kBatchStage3 = QStringLiteral("작업중 (3/3: LLM 교정)");
inline const QString kBatchDone = QStringLiteral("완료");
inline const QString kBatchStage1Failed = QStringLiteral("오류 (PDF 변환 실패)");
inline const QString kBatchStage2Failed = QStringLiteral("오류 (태그 병합 실패)");
inline const QString kBatchStage3Failed = QStringLiteral("오류 (LLM 교정 실패)");

// True for the three "오류 (...)" texts.
bool is_batch_failure(const QString& status);

// The three files one PDF produces in the output folder.
struct BatchOutputs {
    QString raw;      // <base>_raw.xhtml
    QString merged;   // <base>_raw_merged.xhtml
    QString final_;   // <base>_raw_merged_llm.xhtml
};

// The PDF's file name without folder and extension; leading dots are part of
// the name, not an extension (".hidden.pdf" -> ".hidden", ".pdf" -> ".pdf").
QString batch_base_name(const QString& pdf_path);
BatchOutputs batch_outputs(const QString& out_dir, const QString& pdf_path);

class BatchPipeline {
public:
    // (row, status text); called on the pipeline's thread.
    using StatusSink = std::function<void(int, const QString&)>;

    BatchPipeline(QStringList file_list, QString out_dir, BatchStages stages,
                  const std::atomic<bool>& running);

    // Runs every file in order. A failed stage only skips the rest of its
    // file; a cleared running flag ends the loop at the next check. Anything
    // that fails outside the stages (a stage that throws included) is thrown
    // to the caller.
    void run(const StatusSink& status);

private:
    QStringList file_list_;
    QString out_dir_;
    BatchStages stages_;
    const std::atomic<bool>& running_;
};

} // namespace xp
