#pragma once
// Finds where words stand apart by position alone on a line of glyphs.
//
// MuPDF's structured text is taken with its own space inference turned off
// (FZ_STEXT_INHIBIT_SPACES): MuPDF measures a glyph by the advance of the
// embedded font program, and many embedded Korean subsets state advances
// narrower than the ones the PDF places the glyphs by, so MuPDF would put a
// space after nearly every syllable. Real space glyphs are kept as they are;
// this class supplies the spaces between words that the PDF separates only
// by position.
//
// Method: for every pair of neighbouring non-space glyphs of a line, the
// pitch is the distance between their origins along the baseline and the
// measured advance is MuPDF's width of the first glyph. Within a font the
// ratio advance / pitch is the same for every pair inside a word (1 when the
// widths are right, smaller when the font program's widths are too narrow or
// the text is tracked out), and smaller at a word gap. Its median over the
// font's pairs on the line (or, for a line with few pairs, on the page) is
// taken as that font's scale; the glyph's true advance is its measured
// advance divided by the scale, and a pitch that exceeds the true advance by
// more than kWordGapEm of the font size is a word gap. Any thread.

#include <cstddef>
#include <map>
#include <vector>

namespace xp {

struct GapGlyph {
    char32_t c = 0;
    double pos = 0;       // origin along the baseline, points
    double advance = 0;   // MuPDF's advance of the glyph, points
    double size = 0;      // font size, points
    const void* font = nullptr;   // identity of the font
};

class WordGaps {
public:
    // Extra distance, in em of the font size, that separates two words.
    static constexpr double kWordGapEm = 0.15;
    // A line needs this many measurable pairs of a font to judge it alone.
    static constexpr std::size_t kMinPairs = 4;

    // First pass: every line of the page.
    void add_line(const std::vector<GapGlyph>& line);
    // Second pass: gap[i] is true when a space belongs between glyph i and i + 1.
    std::vector<bool> gaps(const std::vector<GapGlyph>& line) const;

private:
    static void collect(const std::vector<GapGlyph>& line, std::map<const void*, std::vector<double>>& ratios);
    static double median(std::vector<double> v);
    std::map<const void*, std::vector<double>> page_ratios_;
};

} // namespace xp
