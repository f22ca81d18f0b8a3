/*
 * Runs one batch on a worker thread and turns the pipeline's callbacks into signals. run builds
 * the real stages, routes the three file stages through the virtual methods and hands them to the
 * pipeline together with the running flag. Once the pipeline is being set up, the run ends with
 * either finished_signal or error_signal.
 */
#include "tabs/batch/BatchProcessThread.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "batch/BatchManifest.h"
#include "batch/BatchPipeline.h"

BatchProcessThread::BatchProcessThread(QStringList file_list, QString out_dir,
                                       xp::ConfigManager& config_manager, QObject* parent)
    : QThread(parent), file_list(std::move(file_list)), out_dir(std::move(out_dir)),
      config_manager(config_manager)
{
}

// Only clears the flag that the stages and the pipeline were given; it does not wait for the
// thread.
void BatchProcessThread::stop() { _running.store(false); }

xp::StageResult BatchProcessThread::extract_pdf(const QString& pdf_path, const QString& out_path)
{
    return real_.extract_pdf(pdf_path, out_path);
}

xp::StageResult BatchProcessThread::merge_tags(const QString& in_path, const QString& out_path)
{
    return real_.merge_tags(in_path, out_path);
}

xp::StageResult BatchProcessThread::llm_clean(const QString& in_path, const QString& out_path)
{
    return real_.llm_clean(in_path, out_path);
}

void BatchProcessThread::run()
{
    // One set of stages, and with it one request pool, for the whole run.
    real_ = xp::BatchStages::real(config_manager, _running);
    // The pipeline gets a copy whose three entries call the virtual methods, so an override in a
    // subclass takes effect. real_ must keep its own entries: the default methods call them, and
    // redirecting those too would recurse without end.
    xp::BatchStages stages = real_;
    stages.extract_pdf = [this](const QString& in, const QString& out) { return extract_pdf(in, out); };
    stages.merge_tags = [this](const QString& in, const QString& out) { return merge_tags(in, out); };
    stages.llm_clean = [this](const QString& in, const QString& out) { return llm_clean(in, out); };

    const QString fatal_prefix = QStringLiteral("일괄 처리 오류: ");
    try {
        xp::BatchPipeline pipeline(file_list, out_dir, std::move(stages), _running);
        pipeline.set_resume(true, xp::batch_skip_done(config_manager));
        pipeline.set_detail_sink([this](int row, const QString& detail) { Q_EMIT detail_signal(row, detail); });
        pipeline.set_progress_sink([this](const xp::BatchProgress& p) {
            // Signals carry no optional, so -1.0 stands for an unknown time.
            Q_EMIT progress_signal(p.seconds_left.value_or(-1.0), p.tokens);
            Q_EMIT counts_signal(p.counts, p.unreachable);
        });
        pipeline.run([this](int row, const QString& status) { Q_EMIT status_signal(row, status); });
    } catch (const std::exception& e) {
        xp::log::error_with_trace(fatal_prefix, e, false);
        Q_EMIT error_signal(xp::error_message(e));
        return;
    } catch (...) {
        const xp::AppError unknown(QStringLiteral("알 수 없는 오류"));
        xp::log::error_with_trace(fatal_prefix, unknown, false);
        Q_EMIT error_signal(unknown.message());
        return;
    }
    Q_EMIT finished_signal();
}
