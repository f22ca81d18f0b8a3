#pragma once
// The PDF tab's export: the extraction worker, its progress window, the
// cancel, and the completion and failure messages. The tab asks for the
// file name and starts a run; a finished document is handed on through the
// tab host. GUI thread only; the worker reports by queued signals.

#include "pdf/ExtractionSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

class ExportDocumentThread;
class QProgressDialog;
class QWidget;

namespace xp {
class TabHost;
}

class PdfExportRun : public QObject {
    Q_OBJECT
public:
    // parent_widget owns the progress window and the worker and is the
    // parent of every message box.
    PdfExportRun(QWidget* parent_widget, xp::TabHost* host);
    ~PdfExportRun() override;

    // Starts the extraction of pdf_path into out_path; steps is the progress
    // range (extraction_steps).
    void start(const QString& pdf_path, const QString& out_path, const xp::ExtractionSettings& settings, int steps);
    // True while the worker is still working.
    bool running() const;
    // The user cancelled: stops the worker, waits for it, and says so, unless
    // the job had already ended (its result is then shown instead).
    void cancel();
    // Drops the run: the progress window closes, a running worker is asked to
    // stop, waited for up to 100 ms and detached when still busy; no signal
    // of it is taken afterwards. Never throws.
    void close();

    void on_export_finished(const QString& fname);
    void on_export_error(const QString& err);
    // A warning "경고" with the message; no file was written.
    void on_export_no_text(const QString& message);

    QPointer<ExportDocumentThread> export_thread;
    QPointer<QProgressDialog> progress_dialog;

Q_SIGNALS:
    // True when a worker starts; false once its run has ended (finished,
    // failed or cancelled).
    void running_changed(bool running);

private:
    void close_progress_dialog();

    QWidget* parent_widget;
    xp::TabHost* host;
    // Counts exports; a result is taken only from the current one. A released
    // export may already have posted its result before it was disconnected.
    quint64 export_job_id = 0;
};
