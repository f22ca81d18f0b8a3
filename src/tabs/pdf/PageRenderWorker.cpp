/*
 * Draws pages on a thread of its own through two single-slot mailboxes, one for the waiting
 * request and one for the finished image, both guarded by one mutex. request() fills the first and
 * wakes run(), which draws without holding the lock, fills the second and signals the job number.
 * The GUI thread then collects the image with take_finished().
 */
#include "tabs/pdf/PageRenderWorker.h"

#include "core/AppError.h"
#include "pdf/PdfDocument.h"
#include "pdf/PixelBudget.h"
#include "pdf/RenderCookie.h"
#include "pdf/ExtractionSettings.h"

#include <QPainter>
#include <QPen>

PageRenderWorker::PageRenderWorker(const QString& pdf_path, QObject* parent)
    : QThread(parent), pdf_path(pdf_path), cookie_(std::make_unique<xp::RenderCookie>())
{
}

PageRenderWorker::~PageRenderWorker() = default;

void PageRenderWorker::request(const Request& r)
{
    {
        std::lock_guard lock(mutex_);
        pending_ = r;
        // Done under the same lock in which run() takes a request and resets the cookie, so that
        // reset cannot wipe out the abort meant for a newer request.
        cookie_->abort();   // whatever is being drawn is outdated now
    }
    wake_.notify_one();
}

void PageRenderWorker::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        pending_.reset();
        cookie_->abort();
    }
    wake_.notify_one();
}

std::optional<PageRenderWorker::Finished> PageRenderWorker::take_finished(quint64 job)
{
    std::lock_guard lock(mutex_);
    if (!finished_ || finished_->job != job) return std::nullopt;
    std::optional<Finished> out = std::move(finished_);
    finished_.reset();
    return out;
}

QRect PageRenderWorker::frame_rect(QSize image, double top, double bottom, double left, double right, double zl)
{
    // Example: at scale 1 a 10 mm margin is about 28.3 pixels, so the frame starts at 28. With 10
    // mm left and right, a 595 pixel wide image gives 595 - 56.7, truncated to 538.
    const double f = xp::kPointsPerMm * zl;
    return QRect(int(left * f), int(top * f), int(image.width() - (left + right) * f),
                 int(image.height() - (top + bottom) * f));
}

PageRenderWorker::Result PageRenderWorker::render_page(const xp::PdfDocument& doc, const Request& r,
                                                       xp::RenderCookie* cookie)
{
    const xp::PdfPage page = doc.load_page(r.page_idx);
    const double dpr = r.device_pixel_ratio > 0 ? r.device_pixel_ratio : 1.0;
    // Device pixels per point; the budget may lower it for a huge page.
    const double wanted = r.zoom * dpr;
    // Example: zoom 1.5 at ratio 2 asks for scale 3. If the budget allows only 2.4, the returned
    // shown zoom is 2.4 / 2 = 1.2.
    const double scale = xp::PixelBudget::page_view().fit(page.bounds().size(), wanted);
    const QSize size = page.render_size(scale);
    // MuPDF draws straight into the image's memory, in the layout a pixmap
    // takes over without converting it.
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) throw xp::AppError(QStringLiteral("페이지 이미지를 만들 수 없습니다."));
    page.render_into(scale, image.bits(), size, int(image.bytesPerLine()), xp::PdfPage::PixelLayout::Xrgb32, cookie);
    if (cookie && cookie->aborted()) return {};
    {
        // The frame in device pixels, its pen as wide as 2 logical pixels.
        QPainter painter(&image);
        QPen pen(QColor(0, 0, 255));
        pen.setStyle(Qt::DashLine);
        pen.setWidthF(2 * dpr);
        painter.setPen(pen);
        painter.drawRect(frame_rect(image.size(), r.top, r.bottom, r.left, r.right, scale));
    }
    // Set only after painting: a painter on an image that already has a ratio would scale the
    // frame's coordinates a second time.
    image.setDevicePixelRatio(dpr);
    return {std::move(image), scale / dpr};
}

void PageRenderWorker::run()
{
    std::unique_ptr<xp::PdfDocument> doc;
    for (;;) {
        Request r;
        {
            std::unique_lock lock(mutex_);
            // The condition is checked before sleeping, so a request made before the thread got
            // here is not missed.
            wake_.wait(lock, [this] { return !running_ || pending_.has_value(); });
            if (!running_) return;
            r = *pending_;
            pending_.reset();
            cookie_->reset();
        }
        try {
            // Opened at the first request and kept for later ones. If opening fails, the error is
            // reported and the next request tries again.
            if (!doc) doc = std::make_unique<xp::PdfDocument>(pdf_path);
            Result result = render_page(*doc, r, cookie_.get());
            if (result.image.isNull()) continue;   // aborted: a newer request waits
            {
                // An abort that comes after the last cookie check still lets this image through;
                // the receiver drops it by its job number.
                std::lock_guard lock(mutex_);
                finished_ = Finished{r.job, r.page_idx, r.zoom, result.shown_zoom, std::move(result.image)};
            }
            Q_EMIT rendered_signal(r.job);
        } catch (const std::exception& e) {
            Q_EMIT error_signal(r.job, r.page_idx, xp::error_message(e));
        }
    }
}
