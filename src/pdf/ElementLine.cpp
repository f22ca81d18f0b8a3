/*
 * Builds one HTML element from a line's spans in two passes. The first finds the largest size, at
 * least the base size, and the baseline that goes with it; these decide the heading tag and serve
 * as reference for super- and subscripts. The second escapes each span, wraps it in its style and
 * appends it, extending the previous span element where the style is equal. Whitespace at a span's
 * edges stays outside the elements, and a line that is empty after stripping gives an empty
 * string.
 */
#include "pdf/ElementLine.h"

#include "core/UnicodeSpace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

namespace xp::extraction {

int round_half_even(double value)
{
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff < 0.5) return int(floor);
    if (diff > 0.5) return int(floor) + 1;
    // Works below zero too: -2.5 has the floor -3, whose remainder is -1 and not 0, so the result
    // is -2, the even neighbour.
    return std::fmod(floor, 2.0) == 0.0 ? int(floor) : int(floor) + 1;
}

QString size_text(double size)
{
    // std::to_chars works on the exact binary value and breaks exact ties
    // towards the even digit, independent of the locale.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, size, std::chars_format::fixed, 1);
    // A value too long for the buffer is reported as an error; Qt then formats it into a string of
    // its own length.
    if (res.ec != std::errc()) return QString::number(size, 'f', 1);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

QString escape_html(QStringView text)
{
    const auto entity = [](QChar c) -> QLatin1String {
        switch (c.unicode()) {
        case u'&': return QLatin1String("&amp;");
        case u'<': return QLatin1String("&lt;");
        case u'>': return QLatin1String("&gt;");
        case u'"': return QLatin1String("&quot;");
        case u'\'': return QLatin1String("&#x27;");
        default: return {};
        }
    };
    // Most text has nothing to escape: one pass to find out, one copy.
    qsizetype first = 0;
    while (first < text.size() && entity(text[first]).isNull()) ++first;
    if (first == text.size()) return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    out += text.left(first);
    // Each source character is looked at once and the output is never rescanned, so the & of an
    // inserted reference is not escaped again.
    for (qsizetype i = first; i < text.size(); ++i) {
        const QLatin1String e = entity(text[i]);
        if (e.isNull())
            out += text[i];
        else
            out += e;
    }
    return out;
}

int base_size(const std::vector<int>& samples)
{
    if (samples.empty()) return 10;
    std::map<int, int> count;
    int most = 0;
    for (int s : samples) most = std::max(most, ++count[s]);
    // Walks the samples, not the map, because the map is sorted by size: 12, 10, 10, 12 ties at
    // two each and gives 12, the first met.
    for (int s : samples)
        if (count[s] == most) return s;
    return 10;
}

QString heading_tag(double line_size, int base_size)
{
    // The largest factor is tested first, so the order matters: with base 10, size 14 misses 20
    // and 15 but reaches 12 and becomes h3.
    const double b = base_size;
    if (line_size >= b * 2.0) return QStringLiteral("h1");
    if (line_size >= b * 1.5) return QStringLiteral("h2");
    if (line_size >= b * 1.2) return QStringLiteral("h3");
    if (line_size >= b * 1.1) return QStringLiteral("h4");
    return QStringLiteral("p");
}

QString font_family(const QString& font_name)
{
    // Without a "+" lastIndexOf gives -1, so mid starts at 0 and keeps the whole name.
    QString out = font_name.mid(font_name.lastIndexOf(QLatin1Char('+')) + 1);
    out.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\'' || u == u'"' || u == u'<' || u == u'>' || u == u'&' || u == u'\\' || u < 0x20 ||
               u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029;
    });
    return out;
}

// The declarations come in a fixed order, since element_line compares whole style strings to
// decide whether two spans share an element.
QString style_string(const TextSpan& span, ScriptPosition script, const ExtractionSettings& settings)
{
    QString style;
    if (settings.font) {
        style += QStringLiteral("font-family:'") + font_family(span.font) + QStringLiteral("';");
    }
    if (settings.size) style += QStringLiteral("font-size:") + size_text(span.size) + QStringLiteral("pt;");
    if (settings.color) {
        // The mask keeps the 24 colour bits, so the text always has six digits: 0xff gives
        // "#0000ff".
        const QString hex = QStringLiteral("#%1").arg(span.color & 0xffffffu, 6, 16, QLatin1Char('0'));
        if (hex != QLatin1String("#000000") && hex != QLatin1String("#222222"))
            style += QStringLiteral("color:") + hex + QLatin1Char(';');
    }
    // Written after the point size because the later font-size wins in CSS. If both flags are set,
    // super takes precedence.
    if (settings.script) {
        if (script.super)
            style += QStringLiteral("vertical-align:super;font-size:0.8em;");
        else if (script.sub)
            style += QStringLiteral("vertical-align:sub;font-size:0.8em;");
    }
    // The font name counts as well as the flag, so "Arial-BoldMT" is bold even with the flag
    // unset.
    const bool bold = (span.flags & kSpanBold) || span.font.contains(QLatin1String("bold"), Qt::CaseInsensitive);
    const bool italic =
        (span.flags & kSpanItalic) || span.font.contains(QLatin1String("italic"), Qt::CaseInsensitive);
    if (settings.bold && bold) style += QStringLiteral("font-weight:bold;");
    if (settings.italic && italic) style += QStringLiteral("font-style:italic;");
    return style;
}

QString element_line(const TextLine& line, int base, const ExtractionSettings& settings)
{
    double line_size = base;
    std::optional<double> line_baseline;
    for (const TextSpan& span : line.spans) {
        if (span.size > line_size) {
            line_size = span.size;
            line_baseline = span.origin.y();
        }
    }
    // No span was larger than the base, so the first one gives the baseline. The loop below can
    // therefore dereference it whenever there is a span.
    if (!line_baseline && !line.spans.isEmpty()) line_baseline = line.spans.first().origin.y();

    QString text;
    // The style of the span element that text ends with (nothing after its
    // "</span>"), else empty: a span of the same style right behind it goes
    // into that element, so that runs the PDF split (another font under an
    // equal style) read as one span.
    QString open_style;
    for (const TextSpan& span : line.spans) {
        if (is_blank(span.text)) {
            text += span.text;
            if (!span.text.isEmpty()) open_style.clear();
            continue;
        }
        ScriptPosition script;
        script.super = span.flags & kSpanSuperscript;
        // Page y grows downwards. With line size 12 and baseline 100, a span of size 8 (below
        // 10.8) at y 103 is a subscript, at 96 a superscript, and within one point neither.
        if (span.size < line_size * 0.9) {
            const double y = span.origin.y();
            if (y > *line_baseline + 1)
                script.sub = true;
            else if (y < *line_baseline - 1)
                script.super = true;
        }
        const QStringView all(span.text);
        const QStringView core = strip_view(all);
        // The subtraction needs the stripped view to point into the same characters as all. For "
        // ab " lead is 2 and the right space starts at 4.
        const qsizetype lead = lstrip_view(all).data() - all.data();
        const QStringView l_space = all.left(lead);
        const QStringView r_space = all.mid(lead + core.size());

        const QString style = style_string(span, script, settings);
        static const QString close = QStringLiteral("</span>");
        // Leading space would have to stand between the two elements, so only a span without it
        // can be merged by cutting the closing tag and adding it again.
        if (!style.isEmpty() && l_space.isEmpty() && style == open_style) {
            text.chop(close.size());
            text += escape_html(core);
            text += close;
        } else {
            QString piece = escape_html(core);
            if (!style.isEmpty()) piece = QStringLiteral("<span style=\"") + style + QStringLiteral("\">") + piece + close;
            text += l_space;
            text += piece;
        }
        open_style = r_space.isEmpty() ? style : QString();
        text += r_space;
    }
    const QString content = strip(text);
    if (content.isEmpty()) return {};
    const QString tag = heading_tag(line_size, base);
    return QLatin1Char('<') + tag + QLatin1Char('>') + content + QStringLiteral("</") + tag + QLatin1Char('>');
}

} // namespace xp::extraction
