#include "tabs/xhtml/LlmCleanRun.h"

#include "gui/DetachedWorkers.h"
#include "gui/Dialogs.h"
#include "spacing/JudgeModeSetting.h"
#include "spacing/LlmWordCleanThread.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QProgressDialog>
#include <QWidget>

LlmCleanRun::LlmCleanRun(xp::ConfigManager& config_manager, QWidget* parent_widget,
                         Loader load_result)
    : QObject(parent_widget), config_manager(config_manager), parent_widget(parent_widget),
      load_result(std::move(load_result))
{
}

LlmCleanRun::~LlmCleanRun()
{
    close();
}

bool LlmCleanRun::running() const
{
    return thread && thread->isRunning();
}

bool LlmCleanRun::start(const QString& input, const QString& out, const xp::Json& record)
{
    // The review work is saved in this file: never replace it unasked.
    if (QFileInfo::exists(out) &&
        !xp::dialogs().question(parent_widget, QStringLiteral("덮어쓰기 확인"),
                                QStringLiteral("'%1' 파일이 이미 있습니다.\n덮어쓰시겠습니까?")
                                    .arg(QFileInfo(out).fileName())))
        return false;

    if (progress) progress->deleteLater();
    // "local" asks no LLM: the window must not say it does.
    const bool local = xp::judge_mode(config_manager) == xp::JudgeMode::Local;
    // A busy bar until the first report gives the chunk count (a "local" run
    // has none, and "hybrid" judges locally first).
    auto* dialog = new QProgressDialog(local ? kLocalJudgeProgressText : kLlmJudgeProgressText,
                                       QStringLiteral("취소"), 0, 0, parent_widget);
    // Not window-modal: a window blocked by a modal dialog never receives
    // its close request, so closing the program mid-run would be dropped.
    // The tab's own controls are off instead until the worker ends.
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    // The bar counts chunks ("묶음 3/5") once the first report set its range.
    if (auto* bar = dialog->findChild<QProgressBar*>())
        bar->setFormat(QStringLiteral("묶음 %v/%m"));
    progress = dialog;

    auto* worker = new xp::LlmWordCleanThread(input, out, record, config_manager, parent_widget);
    thread = worker;
    connect(worker, &xp::LlmWordCleanThread::progress_signal, dialog, [dialog](int done, int total) {
        dialog->setMaximum(total);
        dialog->setValue(done);
    });
    connect(worker, &xp::LlmWordCleanThread::finished_signal, this, &LlmCleanRun::on_llm_finished);
    connect(worker, &xp::LlmWordCleanThread::requests_failed_signal, this,
            &LlmCleanRun::on_llm_requests_failed);
    connect(worker, &xp::LlmWordCleanThread::error_signal, this, &LlmCleanRun::on_error);
    connect(dialog, &QProgressDialog::canceled, worker, &xp::LlmWordCleanThread::stop);
    reported_ = false;
    connect(worker, &QThread::finished, this, [this] {
        // A stopped worker ends without any of its signals.
        if (!reported_) Q_EMIT stopped(kLlmRunStopped);
        Q_EMIT running_changed(false);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    Q_EMIT running_changed(true);
    worker->start();
    return true;
}

void LlmCleanRun::on_llm_finished(const QString& path, const xp::JudgementSummary& summary)
{
    reported_ = true;
    if (progress) progress->close();
    if (!load_result(path)) return;
    // A run that sent no request ("local", or "hybrid" with every question
    // answered from the document and the dictionary) did no LLM work.
    const bool asked_llm = summary.mode == xp::JudgeMode::Llm || summary.chunks > 0;
    // With failed requests the run is not "완료": say what was written. A
    // "hybrid" run whose requests all failed wrote its local verdicts only.
    const QString first_line = summary.all_failed()       ? QStringLiteral("문서·사전 판정만 저장했습니다:\n")
                               : summary.failed_chunks > 0 ? QStringLiteral("결과를 저장했습니다:\n")
                               : asked_llm                 ? QStringLiteral("LLM 교정 완료:\n")
                                                           : QStringLiteral("띄어쓰기 판정 완료:\n");
    QString message = first_line + QDir::toNativeSeparators(path);
    if (!summary.counts.empty()) message += QStringLiteral("\n\n") + summary.counts.text();
    if (summary.failed_chunks > 0) message += QStringLiteral("\n\n") + summary.some_failed_text();
    if (!summary.tokens.empty()) message += QStringLiteral("\n\n") + summary.tokens.text();
    if (summary.failed_chunks > 0) {
        // Written, but with questions left open: a warning, not a success.
        xp::dialogs().warning(parent_widget,
                              summary.all_failed() ? QStringLiteral("LLM 교정 실패") : QStringLiteral("LLM 교정 일부 실패"),
                              message);
        return;
    }
    xp::dialogs().information(parent_widget, QStringLiteral("완료"), message);
}

void LlmCleanRun::on_llm_requests_failed(const xp::JudgementSummary& summary)
{
    reported_ = true;
    if (progress) progress->close();
    xp::dialogs().warning(parent_widget, QStringLiteral("LLM 교정 실패"),
                          summary.all_failed_detail());
}

void LlmCleanRun::on_error(const QString& msg)
{
    reported_ = true;
    if (progress) progress->close();
    xp::dialogs().critical(parent_widget, QStringLiteral("오류"), msg);
}

void LlmCleanRun::close()
{
    try {
        if (progress) progress->close();
        if (!running()) return;
        xp::LlmWordCleanThread* worker = thread;
        worker->stop();
        if (worker->wait(100)) return;
        // Still inside a request: it must not be destroyed while it runs, so
        // it leaves the tab and deletes itself when it ends.
        worker->disconnect(this);
        xp::detach_worker(worker);
        thread.clear();
    } catch (...) {
    }
}
