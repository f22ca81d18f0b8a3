#pragma once
// The XHTML tab's judgement worker: runs one judgement run on its own thread
// through the XHTML tab's LLM client and reports by queued signals. stop()
// is called from the GUI thread; a stopped run ends without any signal.

#include "core/ConfigManager.h"
#include "spacing/JudgementRun.h"

#include <QThread>
#include <atomic>

namespace xp {

class LlmWordCleanThread : public QThread {
    Q_OBJECT
public:
    LlmWordCleanThread(const QString& xhtml_path, const QString& out_path, const Json& prompt_data,
                       ConfigManager& settings, QObject* parent = nullptr);

    // Clears the running flag; safe from any thread, any number of times.
    void stop();
    bool is_running_flag_set() const { return _running.load(); }

Q_SIGNALS:
    void progress_signal(int done, int total);
    // The output is written; summary tells how many requests failed (their
    // questions are left open in the output).
    void finished_signal(const QString& out_path, const xp::JudgementSummary& summary);
    // Every request failed; nothing was written.
    void requests_failed_signal(const xp::JudgementSummary& summary);
    void error_signal(const QString& message);

protected:
    void run() override;

private:
    const QString xhtml_path;
    const QString out_path;
    const Json prompt_data;
    ConfigManager& settings;
    std::atomic<bool> _running{true};
};

} // namespace xp
