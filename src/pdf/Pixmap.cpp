/*
 * Owns a MuPDF pixmap through one pointer, which is null after a move. The accessors, to_png and
 * the destructor check for that, so a moved-from object reads as empty. Drops and reads use the
 * calling thread's context.
 */
#include "pdf/Pixmap.h"

#include "pdf/FzContext.h"

#include <mupdf/fitz.h>

namespace xp {

Pixmap::~Pixmap()
{
    if (pix_) fz_drop_pixmap(thread_context(), pix_);
}

Pixmap& Pixmap::operator=(Pixmap&& other) noexcept
{
    // Without this check, assigning an object to itself would drop its pixmap and leave the
    // pointer null.
    if (this != &other) {
        if (pix_) fz_drop_pixmap(thread_context(), pix_);
        pix_ = other.pix_;
        other.pix_ = nullptr;
    }
    return *this;
}

int Pixmap::width() const { return pix_ ? fz_pixmap_width(thread_context(), pix_) : 0; }
int Pixmap::height() const { return pix_ ? fz_pixmap_height(thread_context(), pix_) : 0; }
int Pixmap::stride() const { return pix_ ? fz_pixmap_stride(thread_context(), pix_) : 0; }
const unsigned char* Pixmap::samples() const
{
    return pix_ ? fz_pixmap_samples(thread_context(), pix_) : nullptr;
}

namespace {
fz_buffer* encode_png(fz_context* ctx, fz_pixmap* pix, int* failed)
{
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
    fz_catch(ctx)
    {
        *failed = 1;
        buf = nullptr;
    }
    return buf;
}
} // namespace

QByteArray Pixmap::to_png() const
{
    fz_context* ctx = thread_context();
    if (!pix_) return {};
    int failed = 0;
    fz_buffer* buf = encode_png(ctx, pix_, &failed);
    if (failed) throw_caught(ctx);
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buf, &data);
    // data points into buf's own storage, so the bytes are copied out before the buffer is
    // dropped.
    QByteArray out(reinterpret_cast<const char*>(data), qsizetype(len));
    fz_drop_buffer(ctx, buf);
    return out;
}

} // namespace xp
