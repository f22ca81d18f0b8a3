#pragma once
// Pages read by OCR: each page's extraction frame rendered by MuPDF in grey
// at 300 dpi (lowered to fit the pixel budget), read by the OCR engine, and
// its text lines turned into lines of the page text: one span per line,
// words apart as OCR found them, the size from the height of the letters, no
// font and black. Runs on several threads at once, each with its own
// document instance and engine; called from any thread.

#include "pdf/OcrEngine.h"
#include "pdf/PageText.h"

#include <QRectF>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

namespace xp {

class PdfPage;

constexpr double kOcrDpi = 300;

struct OcrPageJob {
    int index = 0;    // page index
    QRectF clip;      // the extraction frame (points)
};

// Reads the pages of jobs on up to `threads` threads (at least one) and
// stores each page's text in results (same order as jobs). done(i) is called
// on the calling thread when jobs[i] is finished, in the order pages finish.
// running is read before each page and while OCR reads it; false when it was
// found cleared (results then incomplete). Throws xp::AppError for a failure
// (the first one; the other pages stop).
bool read_pages_by_ocr(const QString& pdf_path, const std::vector<OcrPageJob>& jobs, int threads,
                       std::vector<PageText>& results, const std::atomic<bool>& running,
                       const std::function<void(std::size_t)>& done = {});

// The page text of OCR's lines read from a picture of clip drawn at scale
// pixels per point. Sizes within kOcrSizeSpread of the page's usual line
// size take that size: OCR measures each line a little differently.
PageText ocr_page_text(const std::vector<OcrLine>& lines, const QRectF& clip, double scale);
constexpr double kOcrSizeSpread = 0.15;
// Font size per letter height: a word of Hangul stands about this part
// of the size tall.
constexpr double kOcrLetterHeightEm = 0.93;

} // namespace xp
