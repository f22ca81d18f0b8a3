/*
 * Builds the callables the batch pipeline runs for each file and turns what they report into the
 * notes and details shown on its row. Extraction and merge pass their reason on as the detail;
 * judgement goes through a request pool shared by all files and reports progress through sinks
 * that the pipeline fills in at the start of a run. The finalize step then makes the titled
 * document from the judged file when the settings ask for it.
 */
#include "batch/BatchStages.h"

#include "batch/BatchManifest.h"
#include "batch/BatchPipeline.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/FinalDocument.h"
#include "spacing/JudgeModeSetting.h"
#include "spacing/JudgementRun.h"
#include "spacing/RequestPool.h"
#include "spacing/TagMerge.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace xp {

StageResult llm_stage_result(const LlmCleanResult& result)
{
    StageResult r(result.written);
    const JudgementSummary& s = result.summary;
    r.tokens = s.tokens;
    r.open_questions = s.open_questions;
    r.counts = s.counts;
    r.unreachable = s.unreachable;
    // This note lacks the word "실패", so is_batch_incomplete still counts the row as done.
    if (result.written && s.counts.local && s.counts.unanswered > 0)
        r.done_note = QStringLiteral("판정이 없는 질문 %1개").arg(s.counts.unanswered);
    // Replaces the note above when both apply. With 1 of 3 chunks failed it reads "LLM 요청 1/3개
    // 실패", and its "실패" makes the batch summary count the file as failed although its output was
    // written.
    if (result.written && s.failed_chunks > 0) {
        r.done_note = QStringLiteral("LLM 요청 %1/%2개 실패").arg(s.failed_chunks).arg(s.chunks);
        r.detail = s.some_failed_text();
    } else if (!result.written && s.all_failed()) {
        r.detail = s.all_failed_detail();
    } else if (!result.written) {
        r.detail = result.error;
    }
    return r;
}

BatchStages BatchStages::real(ConfigManager& config, const std::atomic<bool>& running)
{
    BatchStages s;
    s.extract_pdf = [&config, &running](const QString& in, const QString& out) {
        // Read when the stage starts: a dialog change during a run reaches the
        // next file.
        ExtractPages pages;
        QString reason;
        StageResult r(extract_pdf_batch(in, out, ExtractionSettings::from(config), running, &pages, &reason));
        // "처음 10쪽만 추출 (전체 312쪽)", "10쪽 중 8쪽은 글자 인식(OCR)으로 읽었습니다"
        if (r.written) {
            QStringList notes;
            for (const QString& note : {pages.cut_note(), pages.ocr_note()})
                if (!note.isEmpty()) notes << note;
            // Joining an empty list gives an empty note, which leaves the row at a plain "완료".
            r.done_note = notes.join(QStringLiteral(", "));
        }
        // The row's tool tip: why nothing was extracted, or which pages'
        // text layer is broken.
        if (pages.no_text) r.detail = pages.no_text_message();
        else if (r.written) r.detail = pages.text_layer_warning;
        else r.detail = reason;   // why the row reads "오류"
        return r;
    };
    s.merge_tags = [&running](const QString& in, const QString& out) {
        QString reason;
        StageResult r(merge_tags_file(in, out, running, &reason));
        if (!r.written) r.detail = reason;
        return r;
    };
    const bool parallel = config.boolean("use_llm_parallel");
    // The judging stage holds the pool by shared pointer, so it lives as long as any copy of that
    // stage.
    auto pool = std::make_shared<RequestPool>(parallel ? kParallelRequests : 1);
    s.judging = pool->threads();
    // Captures the shared slots, not their present contents: they are still empty here, and
    // BatchPipeline::run fills them later.
    s.llm_clean = [&config, &running, pool, sink = s.answered, retry = s.retry_wait](const QString& in,
                                                                                    const QString& out) {
        // Copied once per file, so this judgement keeps its sink even if the slot is reassigned
        // meanwhile.
        const AnsweredSink tell = *sink;
        JudgementRun::Progress answered;
        if (tell) answered = [&](int done, int total) { tell(in, done, total); };
        const RetrySink retry_sink = *retry;
        JudgementRun::RetryObserver waiting;
        if (retry_sink) waiting = [&](std::chrono::milliseconds wait) { retry_sink(in, wait); };
        return llm_stage_result(xp::llm_clean(config, in, out, running, pool.get(), answered, waiting));
    };
    s.extraction_fingerprint = [&config] { return xp::extraction_fingerprint(config); };
    s.judgement_fingerprint = [&config] { return xp::judgement_fingerprint(config); };
    s.stage3_status = [&config] { return judge_mode(config) == JudgeMode::Local ? kBatchStage3Local : kBatchStage3; };
    s.finalize = [&config](const QString& in, const QString& out) {
        StageResult r(true);
        if (!config.boolean("batch_write_final")) return r;
        try {
            // NAME_final.xhtml is titled NAME.
            QString title = QFileInfo(out).fileName();
            // The suffix has 12 characters: "report_final.xhtml" becomes "report".
            if (title.endsWith(QLatin1String("_final.xhtml"))) title.chop(12);
            else title = final_document_name(in);
            write_text_file(out, finalize_document(read_text_file(in), title).text);
        } catch (const std::exception& e) {
            log::error(QStringLiteral("Batch Final Error: ") + error_message(e) + QStringLiteral(" (") +
                       QDir::toNativeSeparators(in) + QLatin1Char(')'));
            // The result stays written because the judged file already exists; the "실패" in the
            // note still makes the summary count the file as failed.
            r.done_note = QStringLiteral("최종본 저장 실패");
        }
        return r;
    };
    return s;
}

} // namespace xp
