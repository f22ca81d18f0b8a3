#pragma once
// An RGB MuPDF pixmap without alpha, owned. Used by the thread that rendered
// it; released on destruction.

#include <QByteArray>

struct fz_pixmap;

namespace xp {

class Pixmap {
public:
    explicit Pixmap(fz_pixmap* pix) noexcept : pix_(pix) {}
    ~Pixmap();
    Pixmap(Pixmap&& other) noexcept : pix_(other.pix_) { other.pix_ = nullptr; }
    Pixmap& operator=(Pixmap&& other) noexcept;
    Pixmap(const Pixmap&) = delete;
    Pixmap& operator=(const Pixmap&) = delete;

    int width() const;
    int height() const;
    int stride() const;
    const unsigned char* samples() const;

    // PNG encoding of the pixmap; throws xp::AppError on failure.
    QByteArray to_png() const;

    fz_pixmap* raw() const noexcept { return pix_; }

private:
    fz_pixmap* pix_ = nullptr;
};

} // namespace xp
