#pragma once
// Finds where words stand apart by position alone on a line of glyphs.
//
// MuPDF's structured text is taken with its own space inference turned off
// (FZ_STEXT_INHIBIT_SPACES): MuPDF measures a glyph by the advance of the
// embedded font program, which many embedded Korean subsets state narrower
// (or wider) than the widths the PDF declares and places its glyphs by, so
// its guesses put a space after nearly every syllable or drop real ones.
// Real space glyphs are kept as they are; this class supplies the spaces
// between words that the PDF separates only by position.
//
// Method: the gap after a glyph is the distance from its end (origin plus
// its advance by the PDF's declared widths, see DeclaredWidths) to the next
// glyph's origin, in em of the larger of the two sizes. That is exactly the
// room a PDF reader leaves: zero inside a word set without tracking, the
// interword space (stretched or shrunk on a justified line) between words,
// whichever font each word is in. A gap wider than kWordGapEm is a word gap.
//
// Letter spacing (tracking) adds the same room after every glyph of a line.
// When every pair of neighbouring glyphs on a line stands apart, the
// smallest gap t is taken as the line's tracking if the line shows it to be
// one: it separates several pairs, every wider gap is at most an ordinary
// word space wider (a gap where MuPDF started a new line on the same
// baseline, twice that), and either the line has wider gaps as well or it
// marks its words with real space glyphs. Word gaps are then those wider than
// t + kWordGapEm. A line of glyphs all evenly apart with nothing else to go
// by (a short heading "서  문") keeps its gaps, as a reader sees them.
// Any thread.

#include <cstddef>
#include <vector>

namespace xp {

struct GapGlyph {
    char32_t c = 0;
    double pos = 0;       // origin along the baseline, points
    double advance = 0;   // declared advance of the glyph along the baseline, points
    double size = 0;      // font size, points
    // The glyph starts another line of the extraction on the same baseline:
    // the room before it counts as evidence, but it gets no space.
    bool line_start = false;
};

class WordGaps {
public:
    // Room beyond the tracking, in em, that separates two words.
    static constexpr double kWordGapEm = 0.15;
    // Letter spacing above this (em) is taken for separate words.
    static constexpr double kMaxTrackingEm = 1.0;
    // Rounding of positions and widths (single precision, points), in em.
    static constexpr double kRoundingEm = 0.0005;

    // gap[i] is true when a space belongs between glyph i and i + 1. Pairs
    // next to a whitespace glyph or before a line start never get one.
    static std::vector<bool> gaps(const std::vector<GapGlyph>& line);
};

} // namespace xp
