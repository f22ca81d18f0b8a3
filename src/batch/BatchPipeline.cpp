#include "batch/BatchPipeline.h"


#include <QDir>
#include <algorithm>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>

namespace xp {

bool is_batch_failure(const QString& status) { return status.contains(QStringLiteral("오류")); }

bool is_batch_incomplete(const QString& status)
{
    return is_batch_failure(status) ||
           (status.startsWith(kBatchDone) && status.contains(QStringLiteral("실패")));
}

BatchEnd batch_end(const QStringList& statuses)
{
    bool failed = false;
    for (const QString& s : statuses) {
        if (!s.startsWith(kBatchDone) && !is_batch_failure(s)) return BatchEnd::Stopped;
        failed = failed || is_batch_incomplete(s);
    }
    return failed ? BatchEnd::SomeFailed : BatchEnd::AllDone;
}

QString batch_summary_text(const QStringList& statuses)
{
    switch (batch_end(statuses)) {
    case BatchEnd::Stopped: return QStringLiteral("일괄 처리를 중지했습니다.");
    case BatchEnd::SomeFailed: {
        const auto failed = std::count_if(statuses.begin(), statuses.end(), is_batch_incomplete);
        return QStringLiteral("일괄 처리 완료: %1개 중 %2개 실패").arg(statuses.size()).arg(failed);
    }
    case BatchEnd::AllDone: break;
    }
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
            dir.filePath(base + QStringLiteral("_raw_merged_llm.xhtml"))};
}

QString batch_input_key(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QStringList unique_batch_inputs(const QStringList& paths)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& p : paths)
        if (!seen.contains(batch_input_key(p))) {
            seen.insert(batch_input_key(p));
            out << p;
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
    return QStringLiteral("같은 이름의 PDF가 있어 결과 파일이 서로 덮어써집니다:\n") +
           colliding.join(QLatin1Char('\n'));
}

QString output_folder_problem(const QString& out_dir)
{
    const QFileInfo info(out_dir);
    if (out_dir.isEmpty() || !info.exists()) return QStringLiteral("출력 폴더가 없습니다: %1").arg(out_dir);
    if (!info.isDir()) return QStringLiteral("출력 폴더가 폴더가 아닙니다: %1").arg(out_dir);
    // Permission bits do not tell everything (read-only mounts, ACLs): try it.
    QTemporaryFile probe(QDir(out_dir).filePath(QStringLiteral(".xhtmlprep-probe-XXXXXX")));
    if (!probe.open()) return QStringLiteral("출력 폴더에 쓸 수 없습니다: %1").arg(out_dir);
    return QString();
}

BatchPipeline::BatchPipeline(QStringList file_list, QString out_dir, BatchStages stages,
                             const std::atomic<bool>& running)
    : file_list_(std::move(file_list)), out_dir_(std::move(out_dir)), stages_(std::move(stages)),
      running_(running)
{
}

void BatchPipeline::run(const StatusSink& status)
{
    struct Step {
        const BatchStages::Stage& stage;
        const QString& working;
        const QString& failed;
    };

    for (int i = 0; i < file_list_.size(); ++i) {
        if (!running_.load()) return;
        const QString& pdf = file_list_.at(i);
        const BatchOutputs out = batch_outputs(out_dir_, pdf);

        const Step steps[] = {
            {stages_.extract_pdf, kBatchStage1, kBatchStage1Failed},
            {stages_.merge_tags, kBatchStage2, kBatchStage2Failed},
            {stages_.llm_clean, kBatchStage3, kBatchStage3Failed},
        };
        const QString* inputs[] = {&pdf, &out.raw, &out.merged};
        const QString* outputs[] = {&out.raw, &out.merged, &out.final_};

        for (int s = 0; s < 3; ++s) {
            // Before stages 2 and 3; the check before stage 1 is the loop's.
            if (s > 0 && !running_.load()) {
                status(i, kBatchStopped);
                return;
            }
            status(i, steps[s].working);
            const StageResult r = steps[s].stage(*inputs[s], *outputs[s]);
            if (!r.detail.isEmpty() && detail_) detail_(i, r.detail);
            if (!r.written) {
                if (!running_.load()) {
                    status(i, kBatchStopped);
                    return;
                }
                status(i, steps[s].failed);
                break;
            }
            // The final file is written: the file is done, a stop or not.
            if (s == 2)
                status(i, r.done_note.isEmpty() ? kBatchDone
                                                 : kBatchDone + QStringLiteral(" (") + r.done_note +
                                                       QLatin1Char(')'));
        }
    }
}

} // namespace xp
