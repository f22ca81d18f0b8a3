/*
 * Judges characters and glyphs that cannot go into a line as they are. The ink test feeds the
 * choice between space and drop, and its doubtful cases count as inked.
 */
#include "pdf/TextRepair.h"

#include "core/UnicodeSpace.h"
#include "pdf/FzContext.h"

#include <mupdf/fitz.h>

namespace xp {

ControlFate control_fate(char32_t c, double advance_em, bool ink) noexcept
{
    // Whitespace comes first, so a line feed with no advance still becomes a space.
    if (isUnicodeSpace(c)) return ControlFate::Space;
    if (!ink && advance_em >= kSpaceAdvanceEm) return ControlFate::Space;
    return ControlFate::Drop;
}

namespace {

int bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_rect* r)
{
    // MuPDF's exception ends here as a return value of 1.
    int failed = 0;
    fz_try(ctx) *r = fz_bound_glyph(ctx, font, gid, fz_identity);
    fz_catch(ctx) failed = 1;
    return failed;
}

} // namespace

bool glyph_has_ink(const fz_font* font, int gid)
{
    if (!font || gid < 0) return true;
    fz_rect r = fz_empty_rect;
    // fz_bound_glyph takes a non-const font (it may load the glyph).
    if (bound_glyph(thread_context(), const_cast<fz_font*>(font), gid, &r)) return true;
    return !fz_is_empty_rect(r) && r.x1 - r.x0 > 1e-6f && r.y1 - r.y0 > 1e-6f;
}

QString line_text_only(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair is copied whole, since is_line_text_char refuses each half alone.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (is_line_text_char(c.unicode())) out += c;
    }
    return out;
}

} // namespace xp
