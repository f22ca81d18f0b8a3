#pragma once
// The advance of every glyph of a page by the widths the PDF declares for its
// fonts (/W of a CID font, /Widths of a simple font): the distance a PDF
// reader moves the pen after the glyph, before character spacing and
// position adjustments. The glyphs are recorded while MuPDF builds the
// page's structured text (one interpretation of the page) and looked up by
// font and origin, exactly as the structured text reports them.
//
// Glyphs without declared widths (documents other than PDF, Type 3 fonts, a
// font that cannot be found in the page's resources)
// have no entry; the caller falls back to the font program's advance.
// Used by one thread at a time, on the thread of the page.

#include "pdf/StextPage.h"

#include <compare>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace xp {

class PdfPage;

class DeclaredWidths {
public:
    // Builds the structured text of page with the fz_stext_options flags and
    // records the declared advance of each glyph drawn meanwhile. Throws
    // xp::AppError when MuPDF fails to build the text; a failure to read a
    // font's widths only leaves that font's glyphs without entries.
    static StextPage run(const PdfPage& page, int flags, DeclaredWidths& widths);

    // The declared advance (points) along the direction dir of the glyph of
    // font drawn with its origin at (x, y), or false when the PDF declares
    // none for it. Where several codes draw the glyph with different widths,
    // the one nearer program (the font program's advance) is taken.
    // Asked in the order the structured text holds the characters (the
    // order they were drawn), an answer costs a comparison or a short scan;
    // any other order is answered through an index built on the first miss.
    bool advance(const fz_font* font, float x, float y, fz_point dir, double program, double* along) const;

    // The glyph index of the glyph of font drawn at (x, y), or -1 when no
    // such glyph was recorded. Cheapest right after advance() for the same
    // glyph.
    int glyph_id(const fz_font* font, float x, float y) const;

    // The character the standard glyph name of the glyph of font drawn at
    // (x, y) stands for, when the font's ToUnicode map contradicts its glyph
    // names (see GlyphNames.h); false for every other glyph.
    bool has_named_chars(const fz_font* font) const { return named_.count(font) != 0; }
    bool named_char(const fz_font* font, float x, float y, char32_t* c) const;

    // Where the page draws images (page coordinates), in drawing order.
    const std::vector<fz_rect>& images() const { return images_; }

    // One glyph of a text object as the page draws it: origin, the glyph's
    // unit advance vector (its text matrix' x axis, or y axis in vertical
    // writing) and its glyph index; after resolving, its declared advances
    // in thousandths of that vector (narrow == wide unless several codes draw
    // the glyph), NaN where nothing is declared.
    struct Drawn {
        fz_font* font = nullptr;
        int gid = -1;
        float x = 0, y = 0;
        float ax = 0, ay = 0;
        bool vertical = false;
        float narrow = std::numeric_limits<float>::quiet_NaN();
        float wide = std::numeric_limits<float>::quiet_NaN();
    };

private:
    // A glyph's place: its font and the bits of its origin, ordered so that
    // an index of places can be searched.
    struct Place {
        std::uintptr_t font;
        std::uint32_t x, y;
        auto operator<=>(const Place&) const = default;
    };
    static std::uint32_t bits(float v);
    static Place place(const Drawn& d);
    const Drawn* find(const fz_font* font, float x, float y) const;
    void resolve(fz_context* ctx, const PdfPage& page);

    std::vector<Drawn> drawn_;   // in drawing order
    std::vector<fz_rect> images_;
    std::unordered_map<const fz_font*, std::unordered_map<int, char32_t>> named_;
    mutable std::size_t cursor_ = 0;
    mutable std::vector<std::uint32_t> index_;   // drawn_ by place, the first drawn first
};

} // namespace xp
