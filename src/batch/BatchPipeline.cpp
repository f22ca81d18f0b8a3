#include "batch/BatchPipeline.h"

#include "batch/BatchManifest.h"
#include "batch/BatchMeter.h"
#include "core/Log.h"


#include <QDir>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <algorithm>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <vector>
#include <QTemporaryFile>

namespace xp {

QString batch_retry_status(std::chrono::milliseconds wait)
{
    const long long seconds = (std::max<long long>(wait.count(), 1) + 999) / 1000;
    return QStringLiteral("작업중 (3/3: LLM 교정, 재시도 대기 %1초)").arg(seconds);
}

bool is_batch_failure(const QString& status) { return status.contains(QStringLiteral("오류")); }

bool is_batch_final(const QString& status)
{
    return is_batch_failure(status) || status.startsWith(kBatchDone) || status == kBatchSkipped;
}

bool is_batch_incomplete(const QString& status)
{
    return is_batch_failure(status) ||
           (status.startsWith(kBatchDone) && status.contains(QStringLiteral("실패")));
}

BatchEnd batch_end(const QStringList& statuses)
{
    bool failed = false;
    for (const QString& s : statuses) {
        if (!is_batch_final(s)) return BatchEnd::Stopped;
        failed = failed || is_batch_incomplete(s);
    }
    return failed ? BatchEnd::SomeFailed : BatchEnd::AllDone;
}

QString batch_summary_text(const QStringList& statuses)
{
    switch (batch_end(statuses)) {
    case BatchEnd::Stopped: return QStringLiteral("일괄 처리를 중지했습니다.");
    case BatchEnd::SomeFailed:
    case BatchEnd::AllDone: break;
    }
    const auto failed = std::count_if(statuses.begin(), statuses.end(), is_batch_incomplete);
    const auto skipped = statuses.count(kBatchSkipped);
    if (skipped > 0) {
        // Each file counted once: skipped, done, or failed (a file done with
        // failed requests counts as failed).
        QString text = QStringLiteral("일괄 처리 완료: %1개 중 %2개 건너뜀, %3개 완료")
                           .arg(statuses.size())
                           .arg(skipped)
                           .arg(statuses.size() - skipped - failed);
        if (failed > 0) text += QStringLiteral(", %1개 실패").arg(failed);
        return text;
    }
    if (failed > 0) return QStringLiteral("일괄 처리 완료: %1개 중 %2개 실패").arg(statuses.size()).arg(failed);
    return QStringLiteral("모든 일괄 처리가 완료되었습니다.");
}

QString batch_base_name(const QString& pdf_path)
{
    const QString name = QFileInfo(pdf_path).fileName();
    qsizetype first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char('.')) ++first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first) return name;
    return name.left(dot);
}

BatchOutputs batch_outputs(const QString& out_dir, const QString& pdf_path)
{
    const QDir dir(out_dir);
    const QString base = batch_base_name(pdf_path);
    return {dir.filePath(base + QStringLiteral("_raw.xhtml")),
            dir.filePath(base + QStringLiteral("_raw_merged.xhtml")),
            dir.filePath(base + QStringLiteral("_raw_merged_llm.xhtml")),
            dir.filePath(base + QStringLiteral("_final.xhtml"))};
}

QString batch_input_key(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    const QString key = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
#ifdef Q_OS_WIN
    // Windows' file names ignore case, and the canonical path keeps the case
    // it was given in.
    return key.toCaseFolded();
#else
    return key;
#endif
}

QStringList unique_batch_inputs(const QStringList& paths)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& p : paths) {
        const QString key = batch_input_key(p);
        if (!seen.contains(key)) {
            seen.insert(key);
            out << p;
        }
    }
    return out;
}

QStringList colliding_batch_inputs(const QStringList& paths)
{
    QStringList order;   // folded base names in order of first appearance
    QHash<QString, QStringList> by_name;
    for (const QString& p : paths) {
        const QString key = batch_base_name(p).toCaseFolded();
        if (!by_name.contains(key)) order << key;
        by_name[key] << p;
    }
    QStringList out;
    for (const QString& key : order)
        if (by_name[key].size() > 1) out << by_name[key];
    return out;
}

QString collision_message(const QStringList& colliding)
{
    QStringList shown;
    for (const QString& path : colliding) shown << QDir::toNativeSeparators(path);
    return QStringLiteral("같은 이름의 PDF가 있어 결과 파일이 서로 덮어써집니다:\n") + shown.join(QLatin1Char('\n'));
}

QString output_folder_problem(const QString& out_dir)
{
    const QFileInfo info(out_dir);
    if (out_dir.isEmpty() || !info.exists()) return QStringLiteral("출력 폴더가 없습니다: %1").arg(QDir::toNativeSeparators(out_dir));
    if (!info.isDir()) return QStringLiteral("출력 폴더가 폴더가 아닙니다: %1").arg(QDir::toNativeSeparators(out_dir));
    // Permission bits do not tell everything (read-only mounts, ACLs): try it.
    QTemporaryFile probe(QDir(out_dir).filePath(QStringLiteral(".xhtmlprep-probe-XXXXXX")));
    if (!probe.open()) return QStringLiteral("출력 폴더에 쓸 수 없습니다: %1").arg(QDir::toNativeSeparators(out_dir));
    return QString();
}

BatchPipeline::BatchPipeline(QStringList file_list, QString out_dir, BatchStages stages,
                             const std::atomic<bool>& running)
    : file_list_(std::move(file_list)), out_dir_(std::move(out_dir)), stages_(std::move(stages)),
      running_(running)
{
}

namespace {

// "완료", with the notes of the earlier stages and of the last in parentheses.
QString done_status(QStringList notes, const StageResult& r)
{
    if (!r.done_note.isEmpty()) notes << r.done_note;
    return notes.isEmpty() ? kBatchDone
                           : kBatchDone + QStringLiteral(" (") + notes.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

// One coordinator (the caller's thread) extracts and merges the files in
// order; each merged file waits in `ready` until a judging slot is free and
// is then judged on a thread of its own. Statuses of a row keep their order;
// all reports are made one at a time under report_mutex.
void BatchPipeline::run(const StatusSink& status)
{
    std::mutex report_mutex;
    auto report = [&](int row, const QString& text) {
        std::lock_guard lock(report_mutex);
        status(row, text);
    };
    auto tell = [&](int row, const StageResult& r) {
        if (r.detail.isEmpty() || !detail_) return;
        std::lock_guard lock(report_mutex);
        detail_(row, r.detail);
    };

    // Time left and tokens: the meter hears of every answered chunk through
    // the stages' answered sink, by the judged file's input path.
    tokens_ = TokenUsage();
    counts_ = JudgeCounts();
    unreachable_ = false;
    BatchMeter meter(int(file_list_.size()));
    QHash<QString, int> row_of_input;
    for (int i = 0; i < file_list_.size(); ++i) {
        const BatchOutputs o = batch_outputs(out_dir_, file_list_.at(i));
        row_of_input.insert(o.merged, i);
        row_of_input.insert(o.final_, i);
    }
    auto progress = [&] {
        if (!progress_) return;
        // Under the lock: the shown time is taken in the order it is reported.
        std::lock_guard lock(report_mutex);
        BatchProgress p;
        p.seconds_left = meter.shown_seconds_left();
        p.tokens = tokens_;
        p.counts = counts_;
        p.unreachable = unreachable_;
        progress_(p);
    };
    auto settled = [&](int row, const StageResult& r) {
        meter.ended(row);
        {
            std::lock_guard lock(report_mutex);
            tokens_.add(r.tokens);
            counts_.add(r.counts);
            unreachable_ = unreachable_ || r.unreachable;
        }
        progress();
    };
    const auto stage3 = [this] { return stages_.stage3_status ? stages_.stage3_status() : kBatchStage3; };
    *stages_.answered = [&](const QString& in, int answered, int total) {
        meter.answered(row_of_input.value(in, -1), answered, total);
        progress();
    };
    // A request waiting for its retry shows the wait in its file's row until
    // the wait is over. Rows that have their outcome ignore late reports.
    std::vector<int> waiting(std::size_t(file_list_.size()), 0);
    std::vector<bool> judged(std::size_t(file_list_.size()), false);
    *stages_.retry_wait = [&](const QString& in, std::chrono::milliseconds wait) {
        const int row = row_of_input.value(in, -1);
        if (row < 0) return;
        std::lock_guard lock(report_mutex);
        int& n = waiting[std::size_t(row)];
        if (judged[std::size_t(row)]) return;
        if (wait.count() > 0) {
            ++n;
            status(row, batch_retry_status(wait));
        } else if (n > 0 && --n == 0) {
            status(row, stage3());
        }
    };
    // The outcome of a file's judgement.
    auto judged_as = [&](int row, const QString& text) {
        std::lock_guard lock(report_mutex);
        judged[std::size_t(row)] = true;
        status(row, text);
    };
    struct ClearSink {
        BatchStages& stages;
        ~ClearSink()
        {
            *stages.answered = nullptr;
            *stages.retry_wait = nullptr;
        }
    } clear_sink{stages_};

    // Notes of stages 1 and 2 per file (e.g. pages left out), written by
    // prepare before the file is handed on to its judgement under the mutex.
    std::vector<QStringList> notes(std::size_t(file_list_.size()));

    // The manifest, and where each file's judgement reads from: its merged
    // file, or its judged file when only that file's open questions remain.
    std::optional<BatchManifest> manifest;
    if (keep_manifest_) manifest.emplace(BatchManifest::load(out_dir_));
    std::vector<QString> judge_input(std::size_t(file_list_.size()));
    auto key_of = [&](int i) { return batch_base_name(file_list_.at(i)); };
    auto fingerprint = [](const std::function<QString()>& f) { return f ? f() : QString(); };

    // Stages 1 and 2 of one file, as far as they must run; true when the file
    // waits for its judgement.
    auto prepare = [&](int i) {
        const QString& pdf = file_list_.at(i);
        const BatchOutputs out = batch_outputs(out_dir_, pdf);
        const QString extraction = manifest ? fingerprint(stages_.extraction_fingerprint) : QString();
        ResumeFrom from = ResumeFrom::Start;
        if (manifest && skip_done_)
            from = resume_point(manifest->entry(key_of(i)), pdf, out, extraction,
                                fingerprint(stages_.judgement_fingerprint));
        if (from == ResumeFrom::Done) {
            // A final document asked for since then costs no request either.
            if (stages_.finalize && !QFileInfo::exists(out.final_document)) stages_.finalize(out.final_, out.final_document);
            meter.ended(i);
            report(i, kBatchSkipped);
            return false;
        }
        judge_input[std::size_t(i)] = from == ResumeFrom::Reask ? out.final_ : out.merged;
        const int first_step = from == ResumeFrom::Start ? 0 : from == ResumeFrom::Merge ? 1 : 2;
        const struct {
            const BatchStages::Stage& stage;
            const QString& in;
            const QString& out;
            const QString& working;
            const QString& failed;
        } steps[] = {{stages_.extract_pdf, pdf, out.raw, kBatchStage1, kBatchStage1Failed},
                     {stages_.merge_tags, out.raw, out.merged, kBatchStage2, kBatchStage2Failed}};
        for (const auto& step : steps) {
            if (&step < &steps[first_step]) continue;
            // Before stage 2; the check before stage 1 is the caller's.
            if (&step != &steps[0] && !running_.load()) {
                report(i, kBatchStopped);
                return false;
            }
            report(i, step.working);
            const StageResult r = step.stage(step.in, step.out);
            tell(i, r);
            if (!r.written) {
                meter.ended(i);
                report(i, running_.load() ? step.failed : kBatchStopped);
                return false;
            }
            if (!r.done_note.isEmpty()) notes[std::size_t(i)] << r.done_note;
            if (!manifest) continue;
            if (&step == &steps[0]) manifest->record_extraction(key_of(i), pdf, extraction, out.raw);
            else manifest->record_merge(key_of(i), out.merged);
        }
        return true;
    };

    struct Judge {
        std::thread thread;
        bool ended = false;
    };
    std::mutex mutex;                 // guards what follows
    std::condition_variable changed;  // a judgement ended
    std::deque<int> ready;
    std::list<Judge> judges;
    std::size_t judging = 0;
    std::exception_ptr failure;

    // A judging thread takes the next merged file itself when it is done
    // with one, so a free slot does not wait for an extraction to end.
    auto judge = [&](int i, Judge* self) {
        for (;;) {
            const BatchOutputs out = batch_outputs(out_dir_, file_list_.at(i));
            try {
                const QString judgement = manifest ? fingerprint(stages_.judgement_fingerprint) : QString();
                StageResult r = stages_.llm_clean(judge_input[std::size_t(i)], out.final_);
                if (r.written && manifest) manifest->record_judgement(key_of(i), judgement, out.final_, r.open_questions);
                if (r.written && stages_.finalize) {
                    const StageResult f = stages_.finalize(out.final_, out.final_document);
                    if (!f.done_note.isEmpty())
                        r.done_note = r.done_note.isEmpty() ? f.done_note
                                                            : r.done_note + QStringLiteral(", ") + f.done_note;
                }
                tell(i, r);
                settled(i, r);
                // The final file is written: the file is done, a stop or not.
                judged_as(i, r.written ? done_status(notes[std::size_t(i)], r)
                                       : running_.load() ? kBatchStage3Failed : kBatchStopped);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
            }
            std::lock_guard lock(mutex);
            changed.notify_all();
            if (!failure && running_.load() && !ready.empty()) {
                i = ready.front();
                ready.pop_front();
                report(i, stage3());
                continue;
            }
            --judging;
            self->ended = true;
            return;
        }
    };
    auto join_ended = [&] {   // with mutex held
        for (auto it = judges.begin(); it != judges.end();) {
            if (!it->ended) {
                ++it;
                continue;
            }
            it->thread.join();
            it = judges.erase(it);
        }
    };

    const std::size_t judge_slots = std::max<std::size_t>(stages_.judging, 1);
    const std::size_t ahead = std::max<std::size_t>(stages_.look_ahead, 1);
    const bool overlap = stages_.look_ahead > 0;
    int next = 0;
    std::unique_lock lock(mutex);
    for (;;) {
        join_ended();
        while (!failure && !ready.empty() && judging < judge_slots) {
            const int i = ready.front();
            ready.pop_front();
            if (!running_.load()) {   // merged, but the stop came before its judgement
                report(i, kBatchStopped);
                continue;
            }
            report(i, stage3());
            ++judging;
            Judge& j = judges.emplace_back();
            j.thread = std::thread(judge, i, &j);
        }
        if (failure) break;
        const bool may_prepare = next < file_list_.size() && running_.load() && ready.size() < ahead &&
                                 (overlap || (judging == 0 && ready.empty()));
        if (may_prepare) {
            const int i = next++;
            lock.unlock();
            bool merged = false;
            try {
                merged = prepare(i);
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                break;
            }
            lock.lock();
            if (merged) ready.push_back(i);
            continue;
        }
        if (judging == 0 && ready.empty()) break;   // everything begun has ended
        changed.wait(lock);
    }
    // A failure ends the run: judgements in flight end at their own pace.
    changed.wait(lock, [&] { return judging == 0; });
    join_ended();
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    if (!tokens_.empty())
        log::info(QStringLiteral("일괄 처리 끝 (파일 %1개): ").arg(file_list_.size()) + tokens_.text());
    if (!counts_.empty())
        log::info(QStringLiteral("일괄 처리 판정 (파일 %1개): ").arg(file_list_.size()) + counts_.text());
}

} // namespace xp
