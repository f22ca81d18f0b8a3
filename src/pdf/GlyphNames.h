#pragma once
// Glyph names against a contradicting ToUnicode map. A simple font (Type 1,
// TrueType, Type 3: one byte per code, glyphs named by its encoding) whose
// glyph names are standard ones (Adobe Glyph List: "one", "A", "period") may
// carry a ToUnicode map that says something else for most of them: some
// ko.TeX documents map the Latin letters and digits of their Computer Modern
// fonts to Hangul syllables, so "2022" reads "줲줰줲줱" in every reader that
// trusts the map. For such a font the names are taken instead.
// Any thread (on its own context).

// pdf_font_desc is an anonymous struct typedef and cannot be forward-declared.
#include <mupdf/pdf.h>

#include <unordered_map>

namespace xp {

// Glyph index -> the character its standard name stands for, for a simple
// font (font_dict its dictionary) whose ToUnicode map contradicts the names
// of more than half of the codes both give a character for (at least
// kMinCompared of them); empty for every other font (no map, no names, a
// CID font, a map that agrees). A Type 1 or Type 3 font draws its glyphs by
// name, so every name counts; a TrueType font draws by code, and only the
// names its /Differences give count (the others come from a standard
// encoding, not from the font).
std::unordered_map<int, char32_t> glyph_name_chars(fz_context* ctx, pdf_font_desc* desc, pdf_obj* font_dict);
constexpr int kMinCompared = 4;

} // namespace xp
