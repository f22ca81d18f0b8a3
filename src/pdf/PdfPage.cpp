/*
 * Turns a loaded MuPDF page into its bounds, its structured text or pixels. Fallible MuPDF calls
 * run in fz_try blocks that report through an int flag; throw_caught is called only after the
 * block has ended, so no C++ exception crosses MuPDF's setjmp and longjmp. Both renderings go
 * through pixel_box, new_pixmap and draw in that order, and render_size uses the same pixel_box,
 * so its result is the size that render_into accepts.
 */
#include "pdf/PdfPage.h"

#include "core/AppError.h"
#include "pdf/FzContext.h"
#include "pdf/RenderCookie.h"

#include <bit>
#include <mupdf/fitz.h>

#include <QString>

namespace xp {

PdfPage::~PdfPage()
{
    if (page_) fz_drop_page(thread_context(), page_);
}

QRectF PdfPage::bounds() const
{
    fz_context* ctx = thread_context();
    fz_rect r = fz_empty_rect;
    int failed = 0;
    fz_try(ctx) r = fz_bound_page(ctx, page_);
    fz_catch(ctx) failed = 1;
    if (failed) throw_caught(ctx);
    // The corners are passed as two points because QRectF's four-number constructor takes a width
    // and a height, not a second corner.
    return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1));
}

static_assert(std::endian::native == std::endian::little,
              "PixelLayout::Xrgb32 is written as the bytes B, G, R, 0xff");

namespace {

fz_stext_page* run_stext(fz_context* ctx, fz_page* page, int flags, int* failed)
{
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    // fz_catch is reached by longjmp, so without fz_var a pointer assigned inside fz_try could
    // still read as null there and its object would leak.
    fz_var(text);
    fz_var(dev);
    fz_stext_options opts;
    opts.flags = flags;
    opts.scale = 1;
    fz_try(ctx)
    {
        text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        dev = fz_new_stext_device(ctx, text, &opts);
        fz_run_page(ctx, page, dev, fz_identity, nullptr);
        // Closing flushes what the device still holds into text, so it comes before the drop and
        // inside fz_try, where a failure is caught.
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) fz_drop_device(ctx, dev);
    fz_catch(ctx)
    {
        fz_drop_stext_page(ctx, text);
        text = nullptr;
        *failed = 1;
    }
    return text;
}

// Scales the page bounds and rounds them outwards to whole pixels: bounds from (0, 0) to (595.28,
// 841.89) at scale 2 end at (1190.56, 1683.78) and give 1191 by 1684 pixels.
fz_irect pixel_box(fz_context* ctx, fz_page* page, float scale, int* failed)
{
    fz_irect box = fz_empty_irect;
    fz_var(box);
    fz_try(ctx) box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), fz_scale(scale, scale)));
    fz_catch(ctx) *failed = 1;
    return box;
}

// Draws page under (scale, scale) into pix, which covers box.
void draw(fz_context* ctx, fz_page* page, float scale, fz_pixmap* pix, int* failed, fz_cookie* cookie = nullptr)
{
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx)
    {
        fz_clear_pixmap_with_value(ctx, pix, 0xff);
        dev = fz_new_draw_device(ctx, fz_scale(scale, scale), pix);
        fz_run_page(ctx, page, dev, fz_identity, cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) fz_drop_device(ctx, dev);
    fz_catch(ctx) *failed = 1;
}

fz_pixmap* new_pixmap(fz_context* ctx, fz_irect box, unsigned char* samples, int stride, int* failed,
                      bool bgrx = false)
{
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx)
    {
        const int w = box.x1 - box.x0, h = box.y1 - box.y0;
        if (samples && bgrx)
            pix = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), w, h, nullptr, 1, stride, samples);
        else if (samples)
            pix = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, h, nullptr, 0, stride, samples);
        else
            pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 0);
        // A new pixmap starts at (0, 0). Moving it to the box's corner lines its first sample up
        // with the device coordinates used by draw, so a page whose bounds start elsewhere is not
        // shifted or cut off.
        pix->x = box.x0;
        pix->y = box.y0;
    }
    fz_catch(ctx)
    {
        *failed = 1;
        pix = nullptr;
    }
    return pix;
}

} // namespace

StextPage PdfPage::stext(int flags) const
{
    fz_context* ctx = thread_context();
    int failed = 0;
    fz_stext_page* text = run_stext(ctx, page_, flags, &failed);
    if (failed) throw_caught(ctx);
    return StextPage(text);
}

QSize PdfPage::render_size(double scale) const
{
    fz_context* ctx = thread_context();
    int failed = 0;
    const fz_irect box = pixel_box(ctx, page_, float(scale), &failed);
    if (failed) throw_caught(ctx);
    return QSize(box.x1 - box.x0, box.y1 - box.y0);
}

Pixmap PdfPage::render(double scale) const
{
    fz_context* ctx = thread_context();
    int failed = 0;
    const fz_irect box = pixel_box(ctx, page_, float(scale), &failed);
    if (failed) throw_caught(ctx);
    fz_pixmap* raw = new_pixmap(ctx, box, nullptr, 0, &failed);
    if (failed) throw_caught(ctx);
    // Ownership is taken before drawing, so that the throw below still frees the pixmap.
    Pixmap pix(raw);
    draw(ctx, page_, float(scale), raw, &failed);
    if (failed) throw_caught(ctx);
    return pix;
}

// size must equal the pixel box exactly and stride must hold a full row: 1191 pixels need at least
// 3573 bytes as Rgb888 and 4764 as Xrgb32. A mismatch throws before samples is written.
void PdfPage::render_into(double scale, unsigned char* samples, QSize size, int stride, PixelLayout layout,
                          RenderCookie* cookie) const
{
    fz_context* ctx = thread_context();
    int failed = 0;
    const fz_irect box = pixel_box(ctx, page_, float(scale), &failed);
    if (failed) throw_caught(ctx);
    const bool bgrx = layout == PixelLayout::Xrgb32;
    const int bytes_per_pixel = bgrx ? 4 : 3;
    if (box.x1 - box.x0 != size.width() || box.y1 - box.y0 != size.height() ||
        stride < bytes_per_pixel * size.width())
        throw AppError(QStringLiteral("페이지 이미지 버퍼의 크기가 맞지 않습니다."));
    // The page is drawn over opaque white, so the fourth byte of XRGB32 is
    // always 0xff and the colours are those of the plain RGB rendering.
    fz_pixmap* raw = new_pixmap(ctx, box, samples, stride, &failed, bgrx);
    if (failed) throw_caught(ctx);
    Pixmap pix(raw);   // drops the wrapper only; the memory stays the caller's
    draw(ctx, page_, float(scale), raw, &failed, cookie ? static_cast<fz_cookie*>(cookie->raw()) : nullptr);
    // An aborted rendering is not a failure: the caller discards the image.
    if (failed && !(cookie && cookie->aborted())) throw_caught(ctx);
}

} // namespace xp
