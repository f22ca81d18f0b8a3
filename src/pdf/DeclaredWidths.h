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

#include <cstdint>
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
    bool advance(const fz_font* font, float x, float y, fz_point dir, double program, double* along) const;

    std::size_t size() const { return advances_.size(); }

    // One glyph of a text object as the page draws it: origin, the glyph's
    // unit advance vector (its text matrix' x axis, or y axis in vertical
    // writing) and its glyph index.
    struct Drawn {
        fz_font* font = nullptr;
        int gid = -1;
        float x = 0, y = 0;
        float ax = 0, ay = 0;
        bool vertical = false;
    };

private:
    struct Key {
        const fz_font* font;
        std::uint32_t x, y;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    static Key key(const fz_font* font, float x, float y);
    void resolve(fz_context* ctx, const PdfPage& page, const std::vector<Drawn>& drawn);

    struct Advance {
        fz_point narrow, wide;   // equal unless several codes draw the glyph
    };
    std::unordered_map<Key, Advance, KeyHash> advances_;
};

} // namespace xp
