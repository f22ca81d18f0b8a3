#pragma once
// Turns one text line into an element line of the extracted XHTML document:
// "<p>…</p>" or "<h1>…</h1>" to "<h4>…</h4>", each span wrapped in a
// <span style="…"> with its font, size, colour, script position, weight and
// slant. Pure functions; any thread.

#include "pdf/ExtractionSettings.h"
#include "pdf/PageText.h"

#include <QString>
#include <QStringView>
#include <vector>

namespace xp::extraction {

// Nearest integer, an exact half going to the even one (10.5 -> 10, 11.5 -> 12).
int round_half_even(double value);

// The size with exactly one decimal, rounded to nearest with exact ties to
// the even digit: 12 -> "12.0", 9.96 -> "10.0", 10.25 -> "10.2".
QString size_text(double size);

// & < > " ' replaced by their references, & first.
QString escape_html(QStringView text);

// The integer size met most often; among equally frequent sizes the one met
// first. 10 when there are no samples.
int base_size(const std::vector<int>& samples);

// h1..h4 or p for a line of size line_size against the base size.
QString heading_tag(double line_size, int base_size);

struct ScriptPosition {
    bool super = false;
    bool sub = false;
};

// The family written for a font name: everything after its last "+"
// (subset tag), without the characters that could end the style attribute,
// the quoted name or the line (quotes, < > &, backslash, line breaks and
// other control characters). Font names come from the PDF and may hold any
// byte.
QString font_family(const QString& font_name);

// The inline style of a span (may be empty).
QString style_string(const TextSpan& span, ScriptPosition script, const ExtractionSettings& settings);

// The element line of a text line, or an empty text when the line holds
// nothing but whitespace.
QString element_line(const TextLine& line, int base_size, const ExtractionSettings& settings);

} // namespace xp::extraction
