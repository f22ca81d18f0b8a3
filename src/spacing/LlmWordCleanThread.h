#pragma once
// The XHTML tab's judgement worker: runs one judgement run on its own thread
// through the XHTML tab's LLM client and reports by queued signals. stop()
// is called from the GUI thread; a stopped run ends without any signal.

#include "core/ConfigManager.h"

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
    void finished_signal(const QString& out_path);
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
