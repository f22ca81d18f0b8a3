#pragma once
// The single export's worker: runs the extraction with the export header on
// its own thread and reports by queued signals. Created on the GUI thread;
// stop() is called from there. A stopped job ends without any signal.

#include "pdf/ExtractionSettings.h"
#include "pdf/XhtmlExtractor.h"

#include <QString>
#include <QThread>
#include <atomic>

class ExportDocumentThread : public QThread {
    Q_OBJECT
public:
    // The settings are copied here: later edits do not reach a running job.
    ExportDocumentThread(const QString& pdf_path, const QString& out_path, const xp::ExtractionSettings& settings,
                         QObject* parent = nullptr);

    void stop() { _running.store(false); }
    // True once stop() was called.
    bool stop_requested() const { return !_running.load(); }
    // True once the job has ended with its finished, error or no-text signal (the
    // signal may still be on its way to the GUI thread).
    bool completed() const { return _completed.load(); }
    // Pages read and the document's page count; set before finished_signal.
    xp::ExtractPages pages() const { return _pages; }

    const QString pdf_path;
    const QString out_path;
    const xp::ExtractionSettings settings;

Q_SIGNALS:
    void progress_signal(int done, int total);
    void finished_signal(const QString& path);
    void error_signal(const QString& message);
    // Nothing could be extracted and nothing was written: the message says
    // so, with the reason where it is known.
    void no_text_signal(const QString& message);

protected:
    void run() override;

private:
    std::atomic<bool> _running{true};
    std::atomic<bool> _completed{false};
    xp::ExtractPages _pages;   // written by run() before _completed is set
};
