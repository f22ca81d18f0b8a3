#pragma once
// The XHTML tab's "2. LLM 정리" run: the judgement worker, its progress
// window, and the completion and failure messages. The tab decides when a run
// starts and loads the result through the loader it hands in. GUI thread only;
// the worker reports by queued signals.

#include "core/ConfigManager.h"
#include "spacing/JudgementRun.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace xp {
class LlmWordCleanThread;
}

class QProgressDialog;
class QWidget;

class LlmCleanRun : public QObject {
    Q_OBJECT
public:
    // Loads a finished run's output into the tab; false when it could not
    // (the loader reported why), and then no completion message follows.
    using Loader = std::function<bool(const QString& path)>;

    // parent_widget owns the progress window and the worker and is the
    // parent of every message box.
    LlmCleanRun(xp::ConfigManager& config_manager, QWidget* parent_widget, Loader load_result);
    ~LlmCleanRun() override;

    // Starts a run from input to output with the prompt record. Asks first
    // when output already exists; false when the user kept it (nothing runs).
    bool start(const QString& input, const QString& output, const xp::Json& record);
    bool running() const;
    // Closes the progress window; a running worker is asked to stop, waited
    // for up to 100 ms, and detached when it is still busy. Never throws.
    void close();

    QPointer<QProgressDialog> progress;
    QPointer<xp::LlmWordCleanThread> thread;

Q_SIGNALS:
    // True when a worker starts, false once it has ended (however it ended).
    void running_changed(bool running);
    // The user's cancel ended the run before its output was written.
    void stopped(const QString& message);

public Q_SLOTS:
    void on_llm_finished(const QString& path, const xp::JudgementSummary& summary = {});
    // Every request of the run failed; nothing was written.
    void on_llm_requests_failed(const xp::JudgementSummary& summary);
    void on_error(const QString& msg);

private:
    xp::ConfigManager& config_manager;
    QWidget* parent_widget;
    Loader load_result;
    bool reported_ = false;   // the latest run ended with one of its signals
};

// The progress window's text: a run that asks the LLM ("llm", "hybrid"), and
// one that judges from the document and the dictionary only ("local").
inline const QString kLlmJudgeProgressText = QStringLiteral("LLM 단어 교정 중...");
inline const QString kLocalJudgeProgressText = QStringLiteral("문서·사전으로 띄어쓰기 판정 중...");

// What the status bar says when a cancel stopped the run.
inline const QString kLlmRunStopped =
    QStringLiteral("LLM 정리를 중지했습니다. 결과 파일은 쓰지 않았습니다.");
