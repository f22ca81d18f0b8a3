#pragma once
// The extraction of the first pages of a PDF (ten unless set otherwise), inside the margins, into
// the extracted XHTML document: one element line per text line (p, or h1 to
// h4 by its size against the document's usual size), each run of text in a
// styled span. Runs on the calling worker's thread with its own document
// instance; never on the GUI thread.

#include "pdf/ExtractionSettings.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <exception>
#include <functional>
#include <vector>

namespace xp {

enum class HeaderVariant { Export, Batch };
// NoText: nothing inside the frames of the pages read could be extracted;
// nothing is written (ExtractPages::no_text_message() says why).
enum class ExtractOutcome { Written, Cancelled, NoText };

// How many of a document's pages an extraction reads: the first page_limit,
// or all of them when page_limit is 0.
int pages_to_extract(int page_count, int page_limit);
// The progress range of an extraction: both of its passes report each page.
int extraction_steps(int page_count, int page_limit);

// Pages of a finished extraction: read, and in the whole document, and what
// was found on them.
struct ExtractPages {
    int extracted = 0;
    int total = 0;
    bool cut() const { return extracted < total; }
    // "처음 10쪽만 추출 (전체 312쪽)" when pages were left out, else empty.
    QString cut_note() const;

    // Set when the outcome is NoText: why, where it is known (empty when
    // not).
    bool no_text = false;
    QString no_text_reason;
    // "추출할 글자가 없습니다", with ": " and the reason when there is one.
    QString no_text_message() const;

    // Pages whose glyphs lacked Unicode values (or were dropped as control
    // characters) for more than kBrokenLayerShare of their characters:
    // "3쪽, 7쪽: 글자 정보가 없는 글리프 214개 — PDF의 글자 정보가
    // 손상되었습니다", else empty.
    QString text_layer_warning;

    // Pages read by OCR, and "10쪽 중 8쪽은 글자 인식(OCR)으로 읽었습니다"
    // (the pages read, those by OCR) when there are any, else empty.
    int ocr_pages = 0;
    QString ocr_note() const;
};

// Share of a page's characters without Unicode values from which its text
// layer counts as broken, and the fewest such glyphs that do.
constexpr double kBrokenLayerShare = 0.03;
constexpr int kBrokenLayerMinGlyphs = 3;

// The warning for pages 1.. with these counts (empty when none is broken).
struct TextLayerCounts;
QString text_layer_warning(const std::vector<TextLayerCounts>& pages);

// The header lines of each variant.
QStringList extraction_header(HeaderVariant variant);

// Extracts pdf_path into out_path. running is read at the start of each page
// of both passes (the sampling pass reads and lays out every page, the main
// pass writes them) and once after the last; when it is found cleared
// nothing is written and the outcome is Cancelled. progress (optional) gets
// (steps done, steps total) after each page of each pass: two steps per page
// read, so the total is twice the pages read. The file is written in one
// piece, only when complete; when no page yields any text nothing is
// written, a WARNING record says why and the outcome is NoText. pages
// (optional) receives the pages read and the document's page count once
// they are known, and the reason of a NoText. Throws xp::AppError on failure
// (nothing written).
ExtractOutcome extract_pdf(const QString& pdf_path, const QString& out_path, const ExtractionSettings& settings,
                           HeaderVariant variant, const std::atomic<bool>& running,
                           const std::function<void(int done, int total)>& progress = {},
                           ExtractPages* pages = nullptr);

// The label of the log record for a failed single export: "PDF 읽기 오류: "
// when the PDF could not be read, "저장 오류: " for anything else (the output
// could not be written, ...).
QString export_failure_label(const std::exception& e);

// Stage 1 of the batch pipeline: the batch header, no progress. A failure is
// logged as "Batch PDF Error: " with its message and trace. True only when
// the file was written (false for NoText too: pages tells).
// The record names the PDF; reason (optional) receives the failure's message.
bool extract_pdf_batch(const QString& pdf_path, const QString& out_path, const ExtractionSettings& settings,
                       const std::atomic<bool>& running, ExtractPages* pages = nullptr, QString* reason = nullptr);

} // namespace xp
