#pragma once
// The extraction of the first ten pages of a PDF, inside the margins, into
// the extracted XHTML document: one element line per text line (p, or h1 to
// h4 by its size against the document's usual size), each run of text in a
// styled span. Runs on the calling worker's thread with its own document
// instance; never on the GUI thread.

#include "pdf/ExtractionSettings.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace xp {

enum class HeaderVariant { Export, Batch };
enum class ExtractOutcome { Written, Cancelled };

// Pages read at most.
constexpr int kExtractPageLimit = 10;

// The header lines of each variant.
QStringList extraction_header(HeaderVariant variant);

// Extracts pdf_path into out_path. running is read at the start of each page
// of the main pass and once after the last; when it is found cleared nothing
// is written and the outcome is Cancelled. progress (optional) gets (pages
// done, page total) after each page. The file is written in one piece, only
// when complete. Throws xp::AppError on failure (nothing written).
ExtractOutcome extract_pdf(const QString& pdf_path, const QString& out_path, const ExtractionSettings& settings,
                           HeaderVariant variant, const std::atomic<bool>& running,
                           const std::function<void(int done, int total)>& progress = {});

// Stage 1 of the batch pipeline: the batch header, no progress. A failure is
// logged as "Batch PDF Error: " with its message and trace. True only when
// the file was written.
bool extract_pdf_batch(const QString& pdf_path, const QString& out_path, const ExtractionSettings& settings,
                       const std::atomic<bool>& running);

} // namespace xp
