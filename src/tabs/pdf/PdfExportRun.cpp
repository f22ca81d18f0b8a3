#include "tabs/pdf/PdfExportRun.h"

#include "gui/DetachedWorkers.h"
#include "gui/Dialogs.h"
#include "gui/TabHost.h"
#include "tabs/pdf/ExportDocumentThread.h"

#include <QProgressDialog>
#include <QWidget>

namespace {
constexpr int kStopWaitMs = 100;
}

PdfExportRun::PdfExportRun(QWidget* parent_widget, xp::TabHost* host)
    : QObject(parent_widget), parent_widget(parent_widget), host(host)
{
}

PdfExportRun::~PdfExportRun()
{
    close();
}

bool PdfExportRun::running() const
{
    return export_thread && export_thread->isRunning();
}

void PdfExportRun::start(const QString& pdf_path, const QString& out_path, const xp::ExtractionSettings& settings,
                         int steps)
{
    close_progress_dialog();
    progress_dialog =
        new QProgressDialog(QStringLiteral("XHTML 추출 중..."), QStringLiteral("취소"), 0, steps, parent_widget);
    progress_dialog->setWindowTitle(QStringLiteral("진행 중"));
    // Not window-modal: a window blocked by a modal dialog never receives
    // its close request, so closing the program mid-export would be dropped.
    // The buttons that must not run alongside the export are off instead.
    progress_dialog->setWindowModality(Qt::NonModal);
    progress_dialog->setValue(0);
    connect(progress_dialog.data(), &QProgressDialog::canceled, this, &PdfExportRun::cancel);

    if (export_thread && !export_thread->isRunning()) export_thread->deleteLater();
    export_thread = new ExportDocumentThread(pdf_path, out_path, settings, parent_widget);
    QProgressDialog* dialog = progress_dialog.data();
    connect(export_thread.data(), &ExportDocumentThread::progress_signal, dialog,
            [dialog](int done, int) { dialog->setValue(done); });
    const quint64 job = ++export_job_id;
    connect(export_thread.data(), &ExportDocumentThread::finished_signal, this, [this, job](const QString& path) {
        if (job == export_job_id) on_export_finished(path);
    });
    connect(export_thread.data(), &ExportDocumentThread::error_signal, this, [this, job](const QString& err) {
        if (job == export_job_id) on_export_error(err);
    });
    connect(export_thread.data(), &ExportDocumentThread::no_text_signal, this, [this, job](const QString& message) {
        if (job == export_job_id) on_export_no_text(message);
    });
    Q_EMIT running_changed(true);
    export_thread->start();
}

void PdfExportRun::close_progress_dialog()
{
    if (!progress_dialog) return;
    // Closing is not a cancellation: QProgressDialog would report one.
    disconnect(progress_dialog.data(), &QProgressDialog::canceled, this, &PdfExportRun::cancel);
    progress_dialog->close();
    progress_dialog->deleteLater();
    progress_dialog = nullptr;
}

void PdfExportRun::cancel()
{
    if (!export_thread || !export_thread->isRunning()) return;
    export_thread->stop();
    export_thread->wait();
    // A job that finished just before the stop has its result on the way:
    // that result is shown, not a cancellation.
    if (export_thread->completed()) return;
    close_progress_dialog();
    xp::dialogs().information(parent_widget, QStringLiteral("취소됨"), QStringLiteral("파일 저장이 취소되었습니다."));
    Q_EMIT running_changed(false);
}

void PdfExportRun::close()
{
    ++export_job_id;
    try {
        if (export_thread) {
            if (export_thread->isRunning()) {
                export_thread->stop();
                export_thread->wait(kStopWaitMs);
            }
            disconnect(export_thread, nullptr, this, nullptr);
            // A worker still busy is never destroyed while running: detached,
            // it is deleted when it ends.
            if (export_thread->isRunning())
                xp::detach_worker(export_thread.data());
            else
                export_thread->deleteLater();
            export_thread = nullptr;
        }
    } catch (...) {
    }
    // The progress window is not a child widget: it would stay on screen.
    try { close_progress_dialog(); } catch (...) {}
}

void PdfExportRun::on_export_finished(const QString& fname)
{
    close_progress_dialog();
    Q_EMIT running_changed(false);
    // Says so when the page limit left pages out or OCR read pages, and
    // names pages whose text layer is broken.
    const xp::ExtractPages pages = export_thread ? export_thread->pages() : xp::ExtractPages{};
    QString text = QStringLiteral("XHTML 문서가 추출되었습니다.\n") + fname;
    for (const QString& note : {pages.cut_note(), pages.ocr_note(), pages.text_layer_warning})
        if (!note.isEmpty()) text += QLatin1Char('\n') + note;
    text += QStringLiteral("\n\n지금 바로 LLM 전처리를 진행하시겠습니까?");
    if (xp::dialogs().question(parent_widget, QStringLiteral("추출 완료"), text) && host) {
        host->open_in_xhtml_tab(fname);
    }
}

void PdfExportRun::on_export_error(const QString& err)
{
    close_progress_dialog();
    Q_EMIT running_changed(false);
    xp::dialogs().critical(parent_widget, QStringLiteral("오류"),
                           QStringLiteral("문서 저장 중 문제가 발생했습니다:\n") + err);
}

void PdfExportRun::on_export_no_text(const QString& message)
{
    close_progress_dialog();
    Q_EMIT running_changed(false);
    xp::dialogs().warning(parent_widget, QStringLiteral("경고"), message);
}
