#pragma once
// Renders the page view of the PDF tab off the GUI thread. One worker per
// loaded document: it opens its own instance of the document at pdf_path on
// its own thread and renders the page images the tab asks for, each with the
// dashed frame of the extraction area. Only the latest request counts: a
// request that arrives while another is waiting replaces it, and one that
// arrives while a page is being drawn aborts that drawing. Each result
// carries the job number of its request, so the tab can drop an outdated one.
// request() and stop() are called from the GUI thread; results come by the
// queued signals.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace xp {
class PdfDocument;
class RenderCookie;
}

class PageRenderWorker : public QThread {
    Q_OBJECT
public:
    struct Request {
        quint64 job = 0;
        int page_idx = 0;
        double zoom = 1.0;                // already clamped to 0.2 .. 2.0
        double device_pixel_ratio = 1.0;  // device pixels per logical pixel
        double top = 10.0, bottom = 25.0, left = 10.0, right = 10.0;   // margins in mm

        // Same picture (the job number aside).
        bool same_picture(const Request& o) const
        {
            return page_idx == o.page_idx && zoom == o.zoom && device_pixel_ratio == o.device_pixel_ratio &&
                   top == o.top && bottom == o.bottom && left == o.left && right == o.right;
        }
    };

    explicit PageRenderWorker(const QString& pdf_path, QObject* parent = nullptr);
    ~PageRenderWorker() override;

    // Replaces any waiting request and aborts a drawing in progress.
    void request(const Request& r);
    // Ends the job: a drawing in progress is aborted, no further result is sent.
    void stop();

    // The frame of the extraction area on an image of image_size pixels
    // rendered at scale zl: margins in mm, each value truncated toward zero.
    static QRect frame_rect(QSize image_size, double top, double bottom, double left, double right, double zl);

    // Renders one page of doc as the request asks, frame included, on the
    // calling thread. The image carries the request's device pixel ratio.
    // shown_zoom is the zoom actually drawn: the request's, or less when the
    // page would exceed the page view's pixel budget. A null image when the
    // cookie aborted the drawing; throws xp::AppError on a failure.
    struct Result {
        QImage image;
        double shown_zoom = 1.0;
    };
    static Result render_page(const xp::PdfDocument& doc, const Request& r, xp::RenderCookie* cookie = nullptr);

    const QString pdf_path;

    // The image of the finished job, handed over once: the GUI thread then
    // holds the only reference and makes its pixmap without a copy. Null when
    // a later job has finished since.
    struct Finished {
        quint64 job = 0;
        int page_idx = 0;
        double requested_zoom = 1.0;
        double shown_zoom = 1.0;
        QImage image;
    };
    std::optional<Finished> take_finished(quint64 job);

Q_SIGNALS:
    // The image of job is ready for take_finished().
    void rendered_signal(quint64 job);
    void error_signal(quint64 job, int page_idx, const QString& message);

protected:
    void run() override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;
    bool running_ = true;
    std::unique_ptr<xp::RenderCookie> cookie_;
    std::optional<Finished> finished_;
};
