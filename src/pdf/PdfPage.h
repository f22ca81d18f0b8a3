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
    // Renders under (scale, scale) straight into caller-owned RGB memory of
    // render_size(scale) pixels, three bytes per pixel, rows stride bytes apart.
    void render_into(double scale, unsigned char* samples, QSize size, int stride) const;

    fz_page* raw() const noexcept { return page_; }

private:
    fz_page* page_ = nullptr;
};

} // namespace xp
