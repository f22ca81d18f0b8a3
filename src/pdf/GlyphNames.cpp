#include "pdf/GlyphNames.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <QChar>
#include <QString>

namespace xp {

namespace {

int lookup(fz_context* ctx, pdf_cmap* cmap, unsigned code, int* out)
{
    int n = 0;
    fz_try(ctx) n = pdf_lookup_cmap_full(cmap, code, out);
    fz_catch(ctx) n = 0;
    return n;
}

int gid_of(fz_context* ctx, pdf_font_desc* desc, int code)
{
    int gid = -1;
    fz_try(ctx) gid = pdf_font_cid_to_gid(ctx, desc, code);
    fz_catch(ctx) gid = -1;
    return gid;
}

// The map's text agrees with the name: the same character, or the
// letters a ligature name stands for ("fi" for U+FB01).
bool agrees(char32_t named, const int* text, int n)
{
    if (n == 1 && char32_t(text[0]) == named) return true;
    if (named > 0xFFFF) return false;
    const QString parts = QChar(char16_t(named)).decomposition();
    if (parts.isEmpty() || parts.size() != n) return false;
    for (int i = 0; i < n; ++i)
        if (parts[i].unicode() != unsigned(text[i])) return false;
    return true;
}

// Which codes carry a name of the font's own: all for a font that draws by
// name, the codes of /Differences for TrueType; none for other kinds.
bool named_codes(fz_context* ctx, pdf_obj* dict, bool codes[256])
{
    int ok = 0;
    fz_try(ctx)
    {
        pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Type1)) || pdf_name_eq(ctx, subtype, PDF_NAME(MMType1)) ||
            pdf_name_eq(ctx, subtype, PDF_NAME(Type3))) {
            for (int i = 0; i < 256; ++i) codes[i] = true;
            ok = 1;
        } else if (pdf_name_eq(ctx, subtype, PDF_NAME(TrueType))) {
            pdf_obj* diffs = pdf_dict_getp(ctx, dict, "Encoding/Differences");
            int code = 0;
            for (int i = 0, n = pdf_array_len(ctx, diffs); i < n; ++i) {
                pdf_obj* item = pdf_array_get(ctx, diffs, i);
                if (pdf_is_int(ctx, item)) {
                    code = pdf_to_int(ctx, item);
                } else if (pdf_is_name(ctx, item)) {
                    if (code >= 0 && code < 256) codes[code] = true;
                    ++code;
                }
            }
            ok = 1;
        }
    }
    fz_catch(ctx) ok = 0;
    return ok;
}

} // namespace

std::unordered_map<int, char32_t> glyph_name_chars(fz_context* ctx, pdf_font_desc* desc, pdf_obj* font_dict)
{
    // MuPDF fills cid_to_ucs from the encoding's glyph names for the 256
    // codes of a simple font (U+FFFD for a name it does not know); a CID
    // font's table comes from its character collection instead.
    if (!desc || !desc->to_unicode || !desc->cid_to_ucs || desc->cid_to_ucs_len != 256) return {};
    bool own[256] = {};
    if (!named_codes(ctx, font_dict, own)) return {};
    int compared = 0, contradicted = 0;
    for (int code = 0; code < 256; ++code) {
        if (!own[code]) continue;
        const char32_t named = desc->cid_to_ucs[code];
        if (named == 0 || named == 0xFFFD) continue;
        int text[8];
        const int n = lookup(ctx, desc->to_unicode, unsigned(code), text);
        if (n <= 0 || n > 8) continue;
        ++compared;
        if (!agrees(named, text, n)) ++contradicted;
    }
    if (compared < kMinCompared || 2 * contradicted <= compared) return {};
    std::unordered_map<int, char32_t> out;
    for (int code = 0; code < 256; ++code) {
        if (!own[code]) continue;
        const char32_t named = desc->cid_to_ucs[code];
        if (named == 0 || named == 0xFFFD) continue;
        const int gid = gid_of(ctx, desc, code);
        if (gid >= 0) out.emplace(gid, named);
    }
    return out;
}

} // namespace xp
