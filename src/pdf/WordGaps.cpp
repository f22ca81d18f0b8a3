#include "pdf/WordGaps.h"

#include "core/UnicodeSpace.h"

#include <algorithm>
#include <cstddef>

namespace xp {

std::vector<bool> WordGaps::gaps(const std::vector<GapGlyph>& line)
{
    std::vector<bool> out(line.size(), false);

    // Gaps in em between neighbouring non-space glyphs that follow each other
    // along the baseline (a glyph drawn over its predecessor, as the letters
    // of an expanded ligature are, has no gap of its own).
    struct Pair {
        std::size_t i;
        double em;
        bool joint;   // before a line start
    };
    std::vector<Pair> pairs;
    // A whitespace glyph with other glyphs on both sides: the line marks its
    // words with real spaces.
    bool space_between_words = false;
    {
        std::size_t first = line.size(), last = 0;
        for (std::size_t i = 0; i < line.size(); ++i)
            if (!isUnicodeSpace(line[i].c)) first = std::min(first, i), last = i;
        for (std::size_t i = first + 1; i < last && !space_between_words; ++i)
            space_between_words = isUnicodeSpace(line[i].c);
    }
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const GapGlyph& a = line[i];
        const GapGlyph& b = line[i + 1];
        if (isUnicodeSpace(a.c) || isUnicodeSpace(b.c)) continue;
        const double pitch = b.pos - a.pos;
        const double size = std::max(a.size, b.size);
        if (!(pitch > 0) || !(size > 0)) continue;
        pairs.push_back(Pair{i, (pitch - a.advance) / size, b.line_start});
    }
    if (pairs.empty()) return out;

    double tracking = 0;
    const double t = std::min_element(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
                         return x.em < y.em;
                     })->em;
    if (t > kWordGapEm && t <= kMaxTrackingEm) {
        std::size_t near = 0, far_ok = 0, far = 0;
        for (const Pair& p : pairs) {
            if (p.em <= t + kWordGapEm)
                ++near;
            else if (++far, p.em <= t + (p.joint ? 2 : 1) * kMaxTrackingEm)
                ++far_ok;   // a letter-spaced interword space, wider where MuPDF broke the line
        }
        if (near >= 2 && far_ok == far && (far > 0 || space_between_words)) tracking = t;
    }

    // A kern of exactly kWordGapEm (TeX sets its logos so) stays inside the
    // word even when rounding in the page's coordinates makes it a hair wider.
    for (const Pair& p : pairs) out[p.i] = !p.joint && p.em > tracking + kWordGapEm + kRoundingEm;
    return out;
}

} // namespace xp
