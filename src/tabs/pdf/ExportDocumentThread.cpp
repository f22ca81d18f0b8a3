/*
 * Runs one PDF extraction on a worker thread and turns its outcome, or an exception, into one
 * closing signal.
 */
#include "tabs/pdf/ExportDocumentThread.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "pdf/XhtmlExtractor.h"

ExportDocumentThread::ExportDocumentThread(const QString& pdf_path, const QString& out_path,
                                           const xp::ExtractionSettings& settings, QObject* parent)
    : QThread(parent), pdf_path(pdf_path), out_path(out_path), settings(settings)
{
}

void ExportDocumentThread::run()
{
    // An exception leaving run() would terminate the program, so both handlers turn it into
    // error_signal.
    try {
        const xp::ExtractOutcome outcome =
            xp::extract_pdf(pdf_path, out_path, settings, xp::HeaderVariant::Export, _running,
                            [this](int done, int total) { Q_EMIT progress_signal(done, total); }, &_pages);
        // Any other outcome leaves _completed false, which is how PdfExportRun::cancel() tells a
        // stopped job from an ended one.
        if (outcome == xp::ExtractOutcome::Written) {
            // Set before the emit, so a slot taking the signal already reads completed() as true.
            _completed.store(true);
            Q_EMIT finished_signal(out_path);
        } else if (outcome == xp::ExtractOutcome::NoText) {
            _completed.store(true);
            Q_EMIT no_text_signal(_pages.no_text_message());
        }
    } catch (const std::exception& e) {
        xp::log::error_with_trace(xp::export_failure_label(e), e, false);
        _completed.store(true);
        Q_EMIT error_signal(xp::error_message(e));
    } catch (...) {
        // A thrown value outside std::exception has no message to read, so this one serves log and
        // signal.
        const xp::AppError e(QStringLiteral("알 수 없는 오류"));
        xp::log::error_with_trace(QStringLiteral("저장 오류: "), e, false);
        _completed.store(true);
        Q_EMIT error_signal(e.message());
    }
}
