#include "batch/BatchPipeline.h"

#include <QDir>
#include <QFileInfo>

namespace xp {

bool is_batch_failure(const QString& status) { return status.contains(QStringLiteral("오류")); }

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

        bool file_ok = true;
        for (int s = 0; s < 3; ++s) {
            // Before stages 2 and 3; the check before stage 1 is the loop's.
            if (s > 0 && !running_.load()) return;
            status(i, steps[s].working);
            if (!steps[s].stage(*inputs[s], *outputs[s])) {
                if (!running_.load()) return;
                status(i, steps[s].failed);
                file_ok = false;
                break;
            }
        }
        if (file_ok && running_.load()) status(i, kBatchDone);
    }
}

} // namespace xp
