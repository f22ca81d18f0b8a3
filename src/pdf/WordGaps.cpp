#include "pdf/WordGaps.h"

#include "core/UnicodeSpace.h"

#include <algorithm>

namespace xp {

namespace {
bool measurable(const GapGlyph& a, const GapGlyph& b)
{
    return !isUnicodeSpace(a.c) && !isUnicodeSpace(b.c) && a.advance > 0 && b.pos - a.pos > 0;
}
} // namespace

void WordGaps::collect(const std::vector<GapGlyph>& line, std::map<const void*, std::vector<double>>& ratios)
{
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const GapGlyph& a = line[i];
        const GapGlyph& b = line[i + 1];
        if (measurable(a, b)) ratios[a.font].push_back(a.advance / (b.pos - a.pos));
    }
}

double WordGaps::median(std::vector<double> v)
{
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

void WordGaps::add_line(const std::vector<GapGlyph>& line)
{
    collect(line, page_ratios_);
}

std::vector<bool> WordGaps::gaps(const std::vector<GapGlyph>& line) const
{
    std::vector<bool> out(line.size(), false);
    std::map<const void*, std::vector<double>> line_ratios;
    collect(line, line_ratios);

    std::map<const void*, double> scale;
    for (const auto& [font, ratios] : line_ratios) {
        double s = 1.0;
        if (ratios.size() >= kMinPairs) {
            s = median(ratios);
        } else if (auto it = page_ratios_.find(font); it != page_ratios_.end() && it->second.size() >= kMinPairs) {
            s = median(it->second);
        }
        // Widths wider than the pitch (tight tracking, kerning) are taken as
        // they are; only too-narrow widths are corrected.
        scale[font] = std::clamp(s, 0.05, 1.0);
    }

    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const GapGlyph& a = line[i];
        const GapGlyph& b = line[i + 1];
        if (!measurable(a, b)) continue;
        const double advance = a.advance / scale[a.font];
        const double size = std::max(a.size, b.size);
        out[i] = (b.pos - a.pos) - advance > kWordGapEm * size;
    }
    return out;
}

} // namespace xp
