/*
 * Worker threads turn PDF pages into page text: each takes the next job, draws its frame in grey,
 * hands the picture to its own OCR engine and converts the lines found from pixels to points and
 * font sizes. The calling thread starts the workers, reports finished pages and joins the workers
 * before it returns or throws. The job counter, the queue of finished pages, the result slots and
 * the first failure are shared under one mutex. The caller's running flag stops the work from
 * outside; a second flag stops it after a failure.
 */
#include "pdf/OcrPages.h"

#include "core/AppError.h"
#include "pdf/FzContext.h"
#include "pdf/PdfDocument.h"
#include "pdf/PixelBudget.h"
#include "pdf/TextRepair.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace xp {

namespace {

// The largest page picture OCR is given: 64 Mi pixels of one byte, sides up
// to 16384 (Tesseract takes up to 32767).
constexpr PixelBudget kOcrBudget{qint64(1) << 26, 16384};

struct GreyPicture {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
};

// Returns 1 on failure instead of throwing, so that render_grey can throw once the fz_try block is
// left. out->pixels must already hold width times height bytes: both functions compute the box
// with the same float arithmetic, so the sizes match.
int draw_grey(fz_context* ctx, fz_page* page, fz_rect clip, float scale, GreyPicture* out)
{
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    int failed = 0;
    // Both pointers change inside fz_try and are read in fz_always; without fz_var their values
    // would be indeterminate after a longjmp.
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx)
    {
        const fz_matrix m = fz_scale(scale, scale);
        const fz_irect box = fz_round_rect(fz_transform_rect(clip, m));
        out->width = box.x1 - box.x0;
        out->height = box.y1 - box.y0;
        if (out->width <= 0 || out->height <= 0) fz_throw(ctx, FZ_ERROR_GENERIC, "empty frame");
        // The memory is the caller's vector, sized before: no C++ object is
        // made inside the fz_try block.
        pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_gray(ctx), box, nullptr, 0, out->pixels.data());
        // The vector's bytes start at zero, which is black, and the page paints only its own
        // marks: the paper has to be made white first.
        fz_clear_pixmap_with_value(ctx, pix, 0xff);
        dev = fz_new_draw_device(ctx, m, pix);
        fz_run_page(ctx, page, dev, fz_identity, nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) failed = 1;
    return failed;
}

// The frame of page drawn in grey at scale pixels per point.
GreyPicture render_grey(const PdfPage& page, const QRectF& clip, double scale)
{
    fz_context* ctx = thread_context();
    const fz_rect r{float(clip.left()), float(clip.top()), float(clip.right()), float(clip.bottom())};
    const fz_irect box = fz_round_rect(fz_transform_rect(r, fz_scale(float(scale), float(scale))));
    GreyPicture pic;
    pic.pixels.resize(std::size_t(std::max(0, box.x1 - box.x0)) * std::size_t(std::max(0, box.y1 - box.y0)));
    if (draw_grey(ctx, page.raw(), r, float(scale), &pic)) throw_caught(ctx);
    return pic;
}

PageText read_one(const PdfDocument& doc, OcrEngine& engine, const OcrPageJob& job, const std::atomic<bool>& running)
{
    const PdfPage page = doc.load_page(job.index);
    const double scale = kOcrBudget.fit(job.clip.size(), kOcrDpi / 72.0);
    const GreyPicture pic = render_grey(page, job.clip, scale);
    OcrImage image;
    image.pixels = pic.pixels.data();
    image.width = pic.width;
    image.height = pic.height;
    image.stride = pic.width;
    // Follows the scale really used: 300 / 72 gives 300, a scale lowered to 2.5 gives 180.
    image.dpi = std::max(1, int(scale * 72 + 0.5));
    // Only running interrupts a page being read; a failure in another worker takes effect when the
    // next job is due.
    const std::function<bool()> cancelled = [&running] { return !running.load(); };
    return ocr_page_text(engine.read(image, cancelled), job.clip, scale);
}

} // namespace

PageText ocr_page_text(const std::vector<OcrLine>& lines, const QRectF& clip, double scale)
{
    struct Measured {
        QString text;
        double size;
        QPointF origin;
    };
    std::vector<Measured> measured;
    for (const OcrLine& line : lines) {
        QString text;
        std::vector<int> heights;
        for (const OcrWord& w : line.words) {
            const QString t = line_text_only(w.text);
            if (t.isEmpty()) continue;
            if (!text.isEmpty() && w.space_before) text += QLatin1Char(' ');
            text += t;
            heights.push_back(w.box.height());
        }
        // Must come before the median: without a kept word heights is empty and has no middle
        // element.
        if (text.isEmpty()) continue;
        // The median height of its words: one word with a descender or a
        // bracket does not make the line larger.
        std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
        // 39 pixels at scale 4.1667 are 9.36 points, and divided by 0.93 about 10.06. Of an even
        // number of words the upper middle height counts.
        const double size = heights[heights.size() / 2] / scale / kOcrLetterHeightEm;
        // QRect::bottom() is the last row inside the box, hence the + 1 for its lower edge, which
        // serves as the baseline: bottom 99 lies 100 / 4.1667 = 24 points below the top of the
        // clip.
        measured.push_back({text, size,
                            QPointF(clip.left() + line.box.left() / scale, clip.top() + (line.box.bottom() + 1) / scale)});
    }
    // The usual size: the median of the lines' sizes.
    if (!measured.empty()) {
        std::vector<double> sizes;
        for (const Measured& m : measured) sizes.push_back(m.size);
        std::nth_element(sizes.begin(), sizes.begin() + std::ptrdiff_t(sizes.size() / 2), sizes.end());
        const double usual = sizes[sizes.size() / 2];
        // With a usual size of 10, lines of 9 and 11 become 10 and one of 14 keeps its size.
        for (Measured& m : measured)
            if (std::abs(m.size - usual) <= kOcrSizeSpread * usual) m.size = usual;
    }
    PageText out;
    TextBlock block;
    for (const Measured& m : measured) {
        TextSpan span;
        span.text = m.text;
        span.size = std::round(m.size * 2) / 2;   // half points: what OCR can tell
        span.origin = m.origin;
        TextLine line;
        line.spans.append(span);
        block.lines.append(line);
        // A strip one point wide, reaching from the baseline up by the size: the block's box tells
        // where lines start and how high they stand, not how wide they are.
        const QRectF r(m.origin - QPointF(0, m.size), QSizeF(1, m.size));
        block.bbox = block.bbox.isNull() ? r : block.bbox.united(r);
    }
    if (!block.lines.isEmpty()) out.blocks.append(block);
    return out;
}

bool read_pages_by_ocr(const QString& pdf_path, const std::vector<OcrPageJob>& jobs, int threads,
                       std::vector<PageText>& results, const std::atomic<bool>& running,
                       const std::function<void(std::size_t)>& done)
{
    // Sized before any thread starts, so the slots never move while workers fill them.
    results.assign(jobs.size(), PageText{});
    // Also keeps std::clamp below from getting an upper bound of 0 under its lower bound of 1.
    if (jobs.empty()) return running.load();
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::deque<std::size_t> finished;
    std::exception_ptr failure;
    std::atomic<bool> go{true};   // cleared by a failure
    const auto keep_going = [&] { return running.load() && go.load(); };

    auto worker = [&] {
        try {
            // Each thread its own engine and document instance.
            std::unique_ptr<OcrEngine> engine = make_ocr_engine();
            const PdfDocument doc(pdf_path);
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard lock(mutex);
                    if (next >= jobs.size() || !keep_going()) break;
                    i = next++;
                }
                // The slow part runs without the lock, so the workers read pages side by side.
                PageText text = read_one(doc, *engine, jobs[i], running);
                std::lock_guard lock(mutex);
                results[i] = std::move(text);
                finished.push_back(i);
                changed.notify_all();
            }
        } catch (...) {
            // An exception leaving a thread function would end the process; the first one is kept
            // for the calling thread to rethrow.
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
            go.store(false);
        }
        std::lock_guard lock(mutex);
        changed.notify_all();
    };

    const int n = std::clamp(threads, 1, int(jobs.size()));
    std::vector<std::thread> pool;
    std::size_t reported = 0;
    try {
        for (int t = 0; t < n; ++t) pool.emplace_back(worker);
        std::unique_lock lock(mutex);
        while (reported < jobs.size() && !failure && running.load()) {
            // Nobody notifies when running is cleared, so the timeout lets the loop look at it at
            // least every 100 ms or so.
            changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return !finished.empty() || failure; });
            while (!finished.empty()) {
                const std::size_t i = finished.front();
                finished.pop_front();
                ++reported;
                if (done) {
                    // The index is already copied and popped, so workers may add to the queue
                    // while done runs.
                    lock.unlock();
                    done(i);
                    lock.lock();
                }
            }
            // Every worker may have ended without a page left (a stop).
            if (next >= jobs.size() && finished.empty() && reported < jobs.size() && !running.load()) break;
        }
    } catch (...) {
        // Reached when a thread cannot be started or done throws. The lock is released by then, so
        // workers can finish their current page and be joined; destroying a joinable thread would
        // end the process.
        go.store(false);
        for (std::thread& t : pool) t.join();
        throw;
    }
    for (std::thread& t : pool) t.join();
    // A failure is thrown even if the other workers managed to read every page.
    if (failure) std::rethrow_exception(failure);
    return running.load() && reported == jobs.size();
}

} // namespace xp
