#include "pdf/PixelBudget.h"

#include <algorithm>
#include <cmath>

namespace xp {

namespace {
// Pixels along one side of a rendering, as MuPDF rounds the box outwards
// (an unaligned box can cover one more pixel than its length).
double side_pixels(double points, double scale)
{
    return std::ceil(points * scale) + 1.0;
}
} // namespace

double PixelBudget::fit(QSizeF points, double scale) const
{
    const double w = points.width(), h = points.height();
    if (!(w > 0) || !(h > 0) || !(scale > 0) || !std::isfinite(scale)) return scale;
    auto fits = [&](double s) {
        const double pw = side_pixels(w, s), ph = side_pixels(h, s);
        return pw <= max_side && ph <= max_side && pw * ph <= double(max_pixels);
    };
    if (fits(scale)) return scale;
    // The bound from the area and the sides, then a few small steps down for
    // the rounding of the pixel box.
    double s = std::min({scale, std::sqrt(double(max_pixels) / (w * h)), (max_side - 1) / w, (max_side - 1) / h});
    for (int i = 0; i < 64 && !fits(s); ++i) s *= 0.99;
    return s;
}

} // namespace xp
