/*
 * Turns the first pages of a PDF into one XHTML file. extract_pdf first collects the text of the
 * pages, lets OCR replace the entries of those that need it, and derives one base size from the
 * spans of the whole set; only then can lines become elements, because each is judged against that
 * size. The vector of page texts carries the data between these steps and is indexed by page
 * number minus one. The batch entry point wraps the same run and turns exceptions into a false
 * result, while a single export lets them through.
 */
#include "pdf/XhtmlExtractor.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"
#include "pdf/ElementLine.h"
#include "pdf/OcrPages.h"
#include "pdf/PageText.h"
#include "pdf/PdfDocument.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <thread>
#include <vector>

namespace xp {

// The variants differ only in how the style element is laid out: three lines for Export, one for
// Batch. The rules inside are the same.
QStringList extraction_header(HeaderVariant variant)
{
    QStringList lines{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<!DOCTYPE html>"),
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">"),
        QStringLiteral("<head>"),
        QStringLiteral("    <title>Extracted Document</title>"),
    };
    if (variant == HeaderVariant::Export) {
        lines << QStringLiteral("    <style>")
              << QStringLiteral("        body { font-family: sans-serif; line-height: 1.6; padding: 20px; }")
              << QStringLiteral("    </style>");
    } else {
        lines << QStringLiteral(
            "    <style>body { font-family: sans-serif; line-height: 1.6; padding: 20px; }</style>");
    }
    lines << QStringLiteral("</head>") << QStringLiteral("<body>");
    return lines;
}

int pages_to_extract(int page_count, int page_limit)
{
    // A negative limit also means the whole document. With a limit of 10, a 312-page document
    // gives 10 and a 4-page one gives 4.
    return page_limit > 0 ? std::min(page_count, page_limit) : page_count;
}

int extraction_steps(int page_count, int page_limit)
{
    return 2 * pages_to_extract(page_count, page_limit);
}

QString ExtractPages::cut_note() const
{
    // Both notes return an empty string when there is nothing to tell, so a caller can test for
    // that.
    if (!cut()) return {};
    return QStringLiteral("처음 %1쪽만 추출 (전체 %2쪽)").arg(extracted).arg(total);
}

QString ExtractPages::ocr_note() const
{
    if (ocr_pages <= 0) return {};
    return QStringLiteral("%1쪽 중 %2쪽은 글자 인식(OCR)으로 읽었습니다").arg(extracted).arg(ocr_pages);
}

QString ExtractPages::no_text_message() const
{
    const QString text = QStringLiteral("추출할 글자가 없습니다");
    return no_text_reason.isEmpty() ? text : text + QStringLiteral(": ") + no_text_reason;
}

QString text_layer_warning(const std::vector<TextLayerCounts>& pages)
{
    QStringList broken;
    int glyphs = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const TextLayerCounts& c = pages[i];
        const int bad = c.unmapped + c.dropped;
        // Both conditions must hold. With 100 characters, 4 bad glyphs exceed the share of 3 and
        // warn; with 200 the limit is 6 and 4 do not. On a page of 10 characters, 2 bad glyphs
        // exceed the share but miss the minimum of 3.
        if (bad >= kBrokenLayerMinGlyphs && bad > kBrokenLayerShare * c.chars) {
            // The page number comes from the position in the vector, so the counts must start at
            // the first page and leave no page out.
            broken << QStringLiteral("%1쪽").arg(i + 1);
            glyphs += bad;
        }
    }
    if (broken.isEmpty()) return {};
    return broken.join(QStringLiteral(", ")) +
           QStringLiteral(": 글자 정보가 없는 글리프 %1개 — PDF의 글자 정보가 손상되었습니다").arg(glyphs);
}

namespace {

// The frame is measured from a top left corner at 0,0 and uses only the size of the bounds.
// Margins wider than the page give a negative width or height, which is passed on unchanged.
QRectF clip_rect(const QRectF& bounds, const ExtractionSettings& s)
{
    const double left = s.margin_left * kPointsPerMm, right = s.margin_right * kPointsPerMm;
    const double top = s.margin_top * kPointsPerMm, bottom = s.margin_bottom * kPointsPerMm;
    return QRectF(QPointF(left, top), QPointF(bounds.width() - right, bounds.height() - bottom));
}

// size may be null, but clip is written unconditionally and must point to a rectangle.
PageText page_text(const PdfDocument& doc, int index, const ExtractionSettings& settings, QSizeF* size,
                   QRectF* clip)
{
    const PdfPage page = doc.load_page(index);
    const QRectF bounds = page.bounds();
    if (size) *size = bounds.size();
    *clip = clip_rect(bounds, settings);
    return read_page_text(page, *clip);
}

bool has_text(const PageText& t)
{
    // Spans of blanks do not count, so a scan whose text layer holds only spaces can still go to
    // OCR.
    for (const TextBlock& block : t.blocks)
        for (const TextLine& line : block.lines)
            for (const TextSpan& span : line.spans)
                if (!is_blank(span.text)) return true;
    return false;
}

// A page read by OCR: every page with a frame when OCR is always on; else,
// with OCR on, one without text that draws an image inside its frame.
bool wants_ocr(const PageText& t, OcrMode mode)
{
    // An empty frame wins over Always: there is no area to recognise.
    if (t.clip_empty || mode == OcrMode::Off) return false;
    return mode == OcrMode::Always || (!has_text(t) && t.images);
}

// What OCR could do for the document's pages.
struct OcrState {
    OcrMode mode = OcrMode::Auto;
    QString unavailable;   // why OCR could not run, when pages wanted it
    // Stays 0 when OCR was wanted but could not run; later code uses that to tell the two cases
    // apart.
    int pages = 0;         // pages read by OCR
};

QString mm(double v) { return QString::number(v, 'f', 1); }

// One decimal: 12340 ms reads "12.3초".
QString seconds(qint64 ms) { return QStringLiteral("%1초").arg(double(ms) / 1000.0, 0, 'f', 1); }

// "1, 2, 5쪽": page numbers of the OCR jobs.
QString page_numbers(const std::vector<OcrPageJob>& jobs)
{
    QStringList numbers;
    for (const OcrPageJob& job : jobs) numbers << QString::number(job.index + 1);
    return numbers.join(QStringLiteral(", ")) + QStringLiteral("쪽");
}

// Why pages that were read gave no text, as far as it can be told.
QString no_text_reason(const PdfDocument& doc, const std::vector<PageText>& texts, QSizeF first_page,
                       const ExtractionSettings& s, const OcrState& ocr)
{
    // Several reasons can apply at once and are joined with "; " at the end. The order of the
    // tests is the order in the message.
    QStringList why;
    if (texts.empty()) {
        why << QStringLiteral("PDF에 쪽이 없습니다");
    } else if (std::all_of(texts.begin(), texts.end(), [](const PageText& t) { return t.clip_empty; })) {
        why << QStringLiteral("여백이 쪽 전체를 덮어 추출할 영역이 없습니다 (쪽 %1 × %2pt, 여백 위 %3 · 아래 %4 · "
                              "왼쪽 %5 · 오른쪽 %6mm)")
                   .arg(QString::number(first_page.width(), 'f', 0), QString::number(first_page.height(), 'f', 0),
                        mm(s.margin_top), mm(s.margin_bottom), mm(s.margin_left), mm(s.margin_right));
    }
    if (doc.was_repaired())
        why << QStringLiteral("PDF 파일이 손상되어 복구하며 읽었습니다 (파일이 잘렸거나 깨졌을 수 있습니다)");
    // Asked before the image test: once OCR has read pages, the hint about scans and a disabled or
    // unavailable OCR no longer fits.
    if (ocr.pages > 0) {
        why << QStringLiteral("글자 인식(OCR)으로 읽은 %1쪽에서도 글자를 찾지 못했습니다").arg(ocr.pages);
    } else if (std::any_of(texts.begin(), texts.end(), [](const PageText& t) { return t.images && !t.clip_empty; })) {
        QString images = QStringLiteral("글자 없이 이미지로만 된 쪽이 있습니다 (스캔한 문서일 수 있습니다)");
        if (ocr.mode == OcrMode::Off)
            images += QStringLiteral(". 글자 인식(OCR)이 꺼져 있습니다");
        else if (!ocr.unavailable.isEmpty())
            images += QStringLiteral(". 글자 인식(OCR)을 쓸 수 없습니다: ") + ocr.unavailable;
        why << images;
    }
    // A repaired file alone already fills the list, so these weaker guesses are then left out.
    if (why.isEmpty()) {
        // Nothing above applies: say what the frames held instead.
        const auto any = [&](auto test) { return std::any_of(texts.begin(), texts.end(), test); };
        // The first match wins, from text outside the frame, through unreadable text and small
        // pictures, down to pages with nothing on them.
        if (any([](const PageText& t) { return t.chars_outside > 0; }))
            why << QStringLiteral("글자가 모두 여백에 있어 추출 영역 밖입니다 (추출 옵션에서 여백을 줄여 보세요)");
        else if (any([](const PageText& t) { return t.counts.chars > 0; }))
            why << QStringLiteral("추출 영역의 글자가 모두 공백이거나 읽을 수 없는 글자입니다");
        else if (any([](const PageText& t) { return t.any_image; }))
            why << QStringLiteral("쪽에 글자가 없고 작은 그림만 있습니다");
        else if (texts.size() == 1)
            why << QStringLiteral("쪽에 글자도 그림도 없습니다");
        else
            why << QStringLiteral("읽은 %1쪽 모두 글자도 그림도 없습니다").arg(texts.size());
    }
    return why.join(QStringLiteral("; "));
}

} // namespace

ExtractOutcome extract_pdf(const QString& pdf_path, const QString& out_path, const ExtractionSettings& settings,
                           HeaderVariant variant, const std::atomic<bool>& running,
                           const std::function<void(int, int)>& progress, ExtractPages* pages_out)
{
    QElapsedTimer clock;
    clock.start();
    const PdfDocument doc(pdf_path);
    const int page_count = doc.page_count();
    const int pages = pages_to_extract(page_count, settings.page_limit);
    // Filled in before any page is read, so the caller has the page counts even when the run is
    // cancelled or throws later.
    if (pages_out) *pages_out = ExtractPages{pages, page_count};
    const int steps = extraction_steps(page_count, settings.page_limit);

    // Sampling pass: the document's usual size. The page texts are kept for
    // the main pass, which would otherwise read every page a second time and
    // get the same text. Reading them is most of the work, so this pass
    // reports progress and honours a stop too.
    // Pages that OCR reads report their step when OCR is done with them.
    std::vector<PageText> texts;
    texts.reserve(size_t(pages));
    QSizeF first_page;
    std::vector<OcrPageJob> ocr_jobs;
    OcrState ocr;
    ocr.mode = settings.ocr;
    int done = 0;
    for (int i = 0; i < pages; ++i) {
        if (!running.load()) return ExtractOutcome::Cancelled;
        QRectF clip;
        // Only the first page's size is kept; the message about margins covering the page quotes
        // it.
        texts.push_back(page_text(doc, i, settings, i == 0 ? &first_page : nullptr, &clip));
        // The step of such a page is still owed. With 10 pages and 3 for OCR, this loop reports 7
        // steps and the OCR branch below the other 3, so the second pass can start at 11.
        if (wants_ocr(texts.back(), settings.ocr)) {
            ocr_jobs.push_back({i, clip});
            continue;
        }
        if (progress) progress(++done, steps);
    }
    if (!ocr_jobs.empty()) {
        // Without OCR the pages keep what their text layer gave (nothing for
        // a scan), and a document left without text says why.
        ocr.unavailable = ocr_unavailable_reason();
        if (ocr.unavailable.isEmpty()) {
            QElapsedTimer ocr_clock;
            ocr_clock.start();
            std::vector<PageText> read;
            // hardware_concurrency() may return 0 when the number is unknown; at least one thread
            // is asked for.
            const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
            if (!read_pages_by_ocr(pdf_path, ocr_jobs, threads, read, running, [&](std::size_t) {
                    if (progress) progress(++done, steps);
                }))
                return ExtractOutcome::Cancelled;
            for (std::size_t j = 0; j < ocr_jobs.size(); ++j) {
                PageText& page = texts[std::size_t(ocr_jobs[j].index)];
                // The image flag found in the PDF page has to be copied over first, because the
                // move replaces the whole entry. Results are matched to jobs by position, so read
                // must hold one entry per job in the same order.
                read[j].images = page.images;
                page = std::move(read[j]);
            }
            ocr.pages = int(ocr_jobs.size());
            log::info(QStringLiteral("글자 인식(OCR)으로 %1쪽을 읽었습니다 (%2, %3): %4")
                          .arg(ocr.pages)
                          .arg(page_numbers(ocr_jobs), seconds(ocr_clock.elapsed()),
                               QDir::toNativeSeparators(pdf_path)));
        } else {
            log::warning(QStringLiteral("글자 인식(OCR)을 쓸 수 없어 %1을 글자 층만으로 읽었습니다: %2 (%3)")
                             .arg(page_numbers(ocr_jobs), ocr.unavailable, QDir::toNativeSeparators(pdf_path)));
            // Pages left to their text layer still report the step they owe, or the progress would
            // fall short of the first pass's total.
            for (std::size_t j = 0; j < ocr_jobs.size() && progress; ++j) progress(++done, steps);
        }
    }
    if (pages_out) pages_out->ocr_pages = ocr.pages;

    // One sample per span that is not blank, whatever its length, taken after OCR so that
    // recognised lines count too.
    std::vector<int> samples;
    for (const PageText& t : texts)
        for (const TextBlock& block : t.blocks)
            for (const TextLine& line : block.lines)
                for (const TextSpan& span : line.spans)
                    if (!is_blank(span.text)) samples.push_back(extraction::round_half_even(span.size));
    const int base = extraction::base_size(samples);
    // Lines read by OCR have no font to name.
    ExtractionSettings ocr_settings = settings;
    ocr_settings.font = false;
    std::vector<bool> by_ocr(std::size_t(pages), false);
    // Stays false for the jobs when OCR could not run: those pages kept their text layer and so
    // keep the caller's font setting.
    for (const OcrPageJob& job : ocr_jobs) by_ocr[std::size_t(job.index)] = ocr.pages > 0;

    QStringList lines = extraction_header(variant);
    bool any_text = false;
    for (int i = 0; i < pages; ++i) {
        if (!running.load()) return ExtractOutcome::Cancelled;
        QStringList page_lines;
        for (const TextBlock& block : texts[size_t(i)].blocks)
            for (const TextLine& line : block.lines) {
                QString element =
                    extraction::element_line(line, base, by_ocr[std::size_t(i)] ? ocr_settings : settings);
                if (!element.isEmpty()) page_lines << std::move(element);
            }
        // A page without elements adds nothing, not even the empty line that otherwise precedes
        // each page.
        if (!page_lines.isEmpty()) {
            lines << QString() << page_lines;
            any_text = true;
        }
        // The second pass counts on from the first: with 10 pages it reports 11 to 20.
        if (progress) progress(pages + i + 1, steps);
    }
    // The last look at the flag; a stop that comes later no longer keeps the file from being
    // written.
    if (!running.load()) return ExtractOutcome::Cancelled;

    // Read from the final texts, so a page replaced by OCR brings the counts of its OCR result.
    std::vector<TextLayerCounts> counts;
    for (const PageText& t : texts) counts.push_back(t.counts);
    const QString broken = text_layer_warning(counts);
    if (!broken.isEmpty()) {
        log::warning(broken + QStringLiteral(" (") + QDir::toNativeSeparators(pdf_path) + QLatin1Char(')'));
        if (pages_out) pages_out->text_layer_warning = broken;
    }

    if (!any_text) {
        // The values follow the declaration order of ExtractPages, so a member added or moved
        // there must be matched here. The object replaces the caller's whole, which is why the
        // warning and the OCR count are given again.
        ExtractPages none{pages, page_count, true, no_text_reason(doc, texts, first_page, settings, ocr), broken,
                          ocr.pages};
        log::warning(none.no_text_message() + QStringLiteral(" (") + QDir::toNativeSeparators(pdf_path) + QLatin1Char(')'));
        if (pages_out) *pages_out = none;
        return ExtractOutcome::NoText;
    }

    lines << QStringLiteral("</body>") << QStringLiteral("</html>");
    write_text_file(out_path, lines.join(QLatin1Char('\n')));
    // What a user looks for afterwards: which file became which, how many
    // pages, how many of them by OCR, and how long it took.
    QString what = pages < page_count ? QStringLiteral("전체 %1쪽 중 %2쪽").arg(page_count).arg(pages)
                                      : QStringLiteral("%1쪽").arg(pages);
    if (ocr.pages > 0) what += QStringLiteral(", OCR %1쪽").arg(ocr.pages);
    log::info(QStringLiteral("XHTML 추출: %1 -> %2 (%3, %4)")
                  .arg(QDir::toNativeSeparators(pdf_path), QDir::toNativeSeparators(out_path), what,
                       seconds(clock.elapsed())));
    return ExtractOutcome::Written;
}

QString export_failure_label(const std::exception& e)
{
    // The pointer form of dynamic_cast gives null for another type instead of throwing, so any
    // other exception gets the second label.
    return dynamic_cast<const PdfReadError*>(&e) ? QStringLiteral("PDF 읽기 오류: ") : QStringLiteral("저장 오류: ");
}

bool extract_pdf_batch(const QString& pdf_path, const QString& out_path, const ExtractionSettings& settings,
                       const std::atomic<bool>& running, ExtractPages* pages, QString* reason)
{
    // Shared by both handlers: logs, hands out the message and yields the false they return.
    const auto fail = [&](const std::exception& e) {
        log::file_error_with_trace(QStringLiteral("Batch PDF Error: "), pdf_path, e);
        if (reason) *reason = error_message(e);
        return false;
    };
    try {
        // Cancelled and NoText also come back as false, but leave reason untouched; only an
        // exception fills it.
        return extract_pdf(pdf_path, out_path, settings, HeaderVariant::Batch, running, {}, pages) ==
               ExtractOutcome::Written;
    } catch (const std::exception& e) {
        return fail(e);
    } catch (...) {
        // Something thrown that is not a std::exception has no message, so it is wrapped in an
        // AppError to be logged the same way and kept from leaving this function.
        return fail(AppError(QStringLiteral("알 수 없는 오류")));
    }
}

} // namespace xp
