/*
 * Carries one judgement run on a worker thread, handing it the shared running flag and turning its
 * outcome, or whatever it throws, into a closing signal.
 */
#include "spacing/LlmWordCleanThread.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

namespace xp {

LlmWordCleanThread::LlmWordCleanThread(const QString& xhtml_path, const QString& out_path,
                                       const Json& prompt_data, ConfigManager& settings,
                                       QObject* parent)
    : QThread(parent), xhtml_path(xhtml_path), out_path(out_path), prompt_data(prompt_data),
      settings(settings)
{
}

// Nothing sets the flag back to true, so a stop() before start() also counts and a stopped object
// stays stopped.
void LlmWordCleanThread::stop() { _running.store(false); }

void LlmWordCleanThread::run()
{
    // An exception leaving QThread::run() would end the whole process, so both handlers turn it
    // into a signal.
    try {
        JudgementRun run(settings, LlmClient::xhtml(), prompt_data);
        const auto outcome = run.run(xhtml_path, out_path, _running,
                                     [this](int done, int total) { Q_EMIT progress_signal(done, total); });
        // Any other outcome emits nothing here; only QThread's own finished() then marks the end.
        if (outcome == JudgementRun::Outcome::Written)
            Q_EMIT finished_signal(out_path, run.summary());
        else if (outcome == JudgementRun::Outcome::RequestsFailed)
            Q_EMIT requests_failed_signal(run.summary());
    } catch (const std::exception& e) {
        log::error_with_trace(QString(), e, false);
        Q_EMIT error_signal(error_message(e));
    } catch (...) {
        const AppError e(QStringLiteral("알 수 없는 오류가 발생했습니다."));
        log::error_with_trace(QString(), e, false);
        Q_EMIT error_signal(e.message());
    }
}

} // namespace xp
