#pragma once
// The batch tab's worker: runs the batch pipeline on its own thread and
// reports by signals only (row statuses, the end of the run, a fatal error).

#include "batch/BatchStages.h"
#include "spacing/TokenUsage.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

namespace xp {
class ConfigManager;
}

class BatchProcessThread : public QThread {
    Q_OBJECT
public:
    BatchProcessThread(QStringList file_list, QString out_dir, xp::ConfigManager& config_manager,
                       QObject* parent);

    // GUI thread: the run leaves its loop at the next check and still sends
    // finished_signal.
    void stop();
    bool is_stop_requested() const { return !_running.load(); }

    // The stages, each reading the live settings when it starts. Stage 3
    // may run for several files at once, on threads of their own.
    virtual xp::StageResult extract_pdf(const QString& pdf_path, const QString& out_path);
    virtual xp::StageResult merge_tags(const QString& in_path, const QString& out_path);
    virtual xp::StageResult llm_clean(const QString& in_path, const QString& out_path);

    const QStringList file_list;
    const QString out_dir;
    xp::ConfigManager& config_manager;

Q_SIGNALS:
    void status_signal(int row, const QString& status_text);
    // A sentence about what went wrong with the row's file (e.g. why every
    // LLM request failed); sent before the row's status.
    void detail_signal(int row, const QString& detail);
    // The batch so far: seconds left (negative while unknown) and the tokens
    // of the files judged so far.
    void progress_signal(double seconds_left, const xp::TokenUsage& tokens);
    // Where the answers of the files judged so far came from ("hybrid" and
    // "local" modes), and whether a file's requests all missed the server.
    void counts_signal(const xp::JudgeCounts& counts, bool unreachable);
    void finished_signal();
    void error_signal(const QString& err_msg);

protected:
    void run() override;

    std::atomic<bool> _running{true};

private:
    xp::BatchStages real_;
};
