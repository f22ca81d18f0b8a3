#pragma once
// What the extraction does with characters a PDF's text layer should not
// give: characters XML 1.0 cannot carry (a sloppy ToUnicode map gives C0 and
// C1 controls, U+FFFE and U+FFFF; Qt's PDF writer with NanumGothic maps
// every space to U+0001, since that font draws U+0000 to U+001F with its
// space glyph), line breaks inside a line, and glyphs without any Unicode
// value (U+FFFD). Pure functions and a few MuPDF queries; any thread (on its
// own context).

#include <QString>
#include <QStringView>

struct fz_font;

namespace xp {

// True for a character an element line may hold as it is: allowed in XML
// 1.0 text, not a C1 control, not a line break (an element line is one
// line of the document).
constexpr bool is_line_text_char(char32_t c) noexcept
{
    if (c == 0x09) return true;
    if (c < 0x20) return false;                    // C0 with LF and CR
    if (c >= 0x7F && c <= 0x9F) return false;      // DEL and C1
    if (c >= 0xD800 && c <= 0xDFFF) return false;  // lone surrogates
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return c <= 0x10FFFF;
}

// What becomes of a character that is not line text.
enum class ControlFate {
    Space,   // a word space: whitespace, or drawn like a space
    Drop,
};

// A whitespace control (LF, CR, VT, FF, U+001C to U+001F, U+0085) is a space.
// Any other one is a space where it is drawn like one: no ink, and an
// advance of at least kSpaceAdvanceEm of its size (the NanumGothic case);
// else it is dropped. ink is false only when the glyph is known to be empty.
ControlFate control_fate(char32_t c, double advance_em, bool ink) noexcept;
constexpr double kSpaceAdvanceEm = 0.1;

// True unless the glyph gid of font is known to draw nothing (its outline
// bounds are empty). A gid below 0 (unknown) counts as inked.
bool glyph_has_ink(const fz_font* font, int gid);

// text without the characters that are not line text; for text that does
// not come from a PDF's glyphs (OCR, names).
QString line_text_only(QStringView text);

// Characters of a page's text layer inside the extraction frame.
struct TextLayerCounts {
    int chars = 0;      // every character read, spaces excluded
    int unmapped = 0;   // glyphs without a Unicode value (U+FFFD)
    int dropped = 0;    // control characters that were not spaces
    TextLayerCounts& operator+=(const TextLayerCounts& o)
    {
        chars += o.chars, unmapped += o.unmapped, dropped += o.dropped;
        return *this;
    }
};

} // namespace xp
