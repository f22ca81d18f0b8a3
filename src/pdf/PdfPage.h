#pragma once
// One loaded page of a PdfDocument, owned. Bounds, structured text and RGB
// rendering; MuPDF errors become xp::AppError. Used by one thread at a time;
// it must not outlive its document.

#include "pdf/Pixmap.h"
#include "pdf/StextPage.h"

#include <QRectF>
#include <QSize>

struct fz_page;

namespace xp {

class RenderCookie;

class PdfPage {
public:
    explicit PdfPage(fz_page* page) noexcept : page_(page) {}
    ~PdfPage();
    PdfPage(PdfPage&& other) noexcept : page_(other.page_) { other.page_ = nullptr; }
    PdfPage& operator=(PdfPage&&) = delete;
    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;

    // Page bounds in points (fz_bound_page), origin top left, y down.
    QRectF bounds() const;

    // Structured text of the whole page with the given fz_stext_options flags.
    StextPage stext(int flags) const;

    // Pixel size of a rendering under the scale matrix (scale, scale).
    QSize render_size(double scale) const;
    // Renders under (scale, scale) into a new RGB pixmap without alpha.
    Pixmap render(double scale) const;
    // Memory layouts render_into can fill: three bytes R, G, B per pixel, or
    // the 32-bit 0xffRRGGBB words of QImage::Format_RGB32 (bytes B, G, R, 0xff
    // on a little-endian machine), which Qt displays without a conversion.
    enum class PixelLayout { Rgb888, Xrgb32 };

    // Renders under (scale, scale) straight into caller-owned memory of
    // render_size(scale) pixels in the given layout, rows stride bytes apart.
    // With a cookie, another thread may abort the rendering: it then stops
    // early and leaves the image unfinished (cookie->aborted() tells).
    void render_into(double scale, unsigned char* samples, QSize size, int stride,
                     PixelLayout layout = PixelLayout::Rgb888, RenderCookie* cookie = nullptr) const;

    fz_page* raw() const noexcept { return page_; }

private:
    fz_page* page_ = nullptr;
};

} // namespace xp
