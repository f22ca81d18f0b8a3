#pragma once
// An upper bound on the size of a rendered page image, so that no page, however
// large its media box, can make a rendering that exhausts memory. A scale that
// would exceed the budget is lowered until the image fits. Any thread.

#include <QSizeF>
#include <QtGlobal>

namespace xp {

struct PixelBudget {
    qint64 max_pixels;   // width × height
    int max_side;        // either side

    // The page view: 32 Mi pixels (128 MiB at 32 bits), sides up to 16384.
    static constexpr PixelBudget page_view() { return {qint64(1) << 25, 16384}; }
    // One thumbnail: 1 Mi pixels, sides up to 4096.
    static constexpr PixelBudget thumbnail() { return {qint64(1) << 20, 4096}; }

    // The largest scale not above `scale` at which a page of `points` renders
    // within the budget. MuPDF rounds the pixel box outwards, so a side may be
    // one pixel longer than points × scale; that pixel is counted. A page
    // without area keeps `scale`.
    double fit(QSizeF points, double scale) const;
};

} // namespace xp
