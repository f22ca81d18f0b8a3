// The rules that turn one text line into an element line, and the word-gap
// finder, on hand-made records.
#include "core/ConfigManager.h"
#include "pdf/ElementLine.h"
#include "pdf/WordGaps.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp;
using namespace xp::extraction;

namespace {

// The defaults describe a plain black 10 pt span on a baseline at 100. In these records y grows
// downwards, so a larger y means a lower baseline; x is the same for each span.
TextSpan make_span(const QString& text, double size = 10, double y = 100, int flags = 0,
                   const QString& font = QStringLiteral("Font"), unsigned color = 0)
{
    TextSpan s;
    s.text = text;
    s.size = size;
    s.flags = flags;
    s.font = font;
    s.color = color;
    s.origin = QPointF(72, y);
    return s;
}

// Turns off the six style switches and leaves the other settings at their defaults. Tests switch
// single pieces back on, so the expected text shows just the piece in question.
ExtractionSettings no_style()
{
    ExtractionSettings s;
    s.font = s.size = s.color = s.script = s.bold = s.italic = false;
    return s;
}

TEST(ElementLine, RoundHalfEven)
{
    // Ties go to the even neighbour: 10.5 gives 10 and 0.5 gives 0, where rounding halves up would
    // give 11 and 1.
    const std::pair<double, int> cases[] = {{10.5, 10}, {11.5, 12}, {9.49, 9}, {9.51, 10}, {12.0, 12}, {0.5, 0}, {7.4999, 7}};
    for (auto [v, want] : cases) EXPECT_EQ(round_half_even(v), want) << v;
}

TEST(ElementLine, SizeTextHasOneDecimalWithEvenTies)
{
    // A tie exists only when the double lies exactly halfway. 10.25 and 10.75 do, and go to the
    // even digits 10.2 and 10.8; 10.35 is stored slightly below the half and 0.05 slightly above,
    // so they round down and up like other numbers.
    const std::pair<double, const char*> cases[] = {
        {12, "12.0"}, {9.96, "10.0"}, {10.25, "10.2"}, {10.75, "10.8"}, {10.35, "10.3"} /* 10.349999… */,
        {9.5f, "9.5"}, {0.05, "0.1"} /* 0.05000…028 */, {100.04999, "100.0"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(size_text(v).toStdString(), want) << v;
}

TEST(ElementLine, HeadingThresholdsInDouble)
{
    struct Case { double size; int base; const char* tag; };
    // Each heading level starts at a multiple of the base size and includes its limit: 20 on base
    // 10 is h1, 19.99 is only h2. The comparison is exact. 10 × 1.1 comes out as 11.0, so 11.0 is
    // h4, but 12 × 1.1 comes out just above 13.2, so 13.2 stays p. A tolerance or a different
    // formula would move such sizes to another tag.
    const Case cases[] = {
        {20, 10, "h1"}, {19.99, 10, "h2"}, {15, 10, "h2"}, {12, 10, "h3"}, {11.0, 10, "h4"}, {10.99, 10, "p"},
        {13.2, 12, "p"} /* 12 × 1.1 lies just above 13.2 */, {13.3, 12, "h4"}, {10, 10, "p"}, {24, 12, "h1"},
    };
    for (const Case& c : cases) EXPECT_EQ(heading_tag(c.size, c.base).toStdString(), c.tag) << c.size << "/" << c.base;
}

TEST(ElementLine, EscapingOrder)
{
    // The ampersand has to be escaped first, or the ones brought in by the other replacements
    // would be escaped again and "<" would end up as "&amp;lt;". Text that already looks like an
    // entity is escaped like any other, as the next check shows.
    EXPECT_EQ(escape_html(QStringLiteral("a&b<c>d\"e'f")).toStdString(), "a&amp;b&lt;c&gt;d&quot;e&#x27;f");
    EXPECT_EQ(escape_html(QStringLiteral("&lt;")).toStdString(), "&amp;lt;");
    EXPECT_EQ(escape_html(QStringLiteral("한글 / é ©")).toStdString(), "한글 / é ©");
}

TEST(ElementLine, BaseSizeIsMostFrequentFirstAmongTies)
{
    // With no sizes to count, the base falls back to 10, so heading tags can still be worked out.
    EXPECT_EQ(base_size({}), 10);
    EXPECT_EQ(base_size({12, 10, 10, 12, 10}), 10);
    // 12 and 10 both occur twice; 12 wins because it comes first in the list, not because it is
    // larger.
    EXPECT_EQ(base_size({12, 10, 10, 12}), 12);
    EXPECT_EQ(base_size({9}), 9);
}

TEST(ElementLine, StyleStringPiecesAndOrder)
{
    struct Case {
        const char* name;
        TextSpan span;
        // The first member means raised and the second lowered. When both are set, raised wins, as
        // the case with all pieces shows.
        ScriptPosition script;
        const char* want;
    };
    // The order of the pieces matters: in CSS the later font-size wins, so the 0.8em of a script
    // has to follow the size in points. The font name starts after its last plus sign, and bold
    // and italic come from the flags or from the name, in any letter case for "ITALIC". Black and
    // #222222 are left out as ordinary text colours; others are written with six digits, so
    // 0x00000f becomes #00000f.
    const Case cases[] = {
        {"subset tag removed, bold by name", make_span(QStringLiteral("x"), 12, 100, 0, QStringLiteral("ABCDEF+NanumGothic-Bold")), {},
         "font-family:'NanumGothic-Bold';font-size:12.0pt;font-weight:bold;"},
        {"last plus wins", make_span(QStringLiteral("x"), 10, 100, 0, QStringLiteral("A+B+Font")), {},
         "font-family:'Font';font-size:10.0pt;"},
        {"characters that could end the attribute or the name are dropped",
         make_span(QStringLiteral("x"), 10, 100, 0, QStringLiteral("AB+Evil'\"><script>&x\\\n\u2028y")), {},
         "font-family:'Evilscriptxy';font-size:10.0pt;"},
        {"empty font name", make_span(QStringLiteral("x"), 10, 100, 0, QString()), {}, "font-family:'';font-size:10.0pt;"},
        {"italic by name", make_span(QStringLiteral("x"), 10, 100, 0, QStringLiteral("Times-ITALIC")), {},
         "font-family:'Times-ITALIC';font-size:10.0pt;font-style:italic;"},
        {"all pieces in order", make_span(QStringLiteral("x"), 9.96, 100, kSpanBold | kSpanItalic, QStringLiteral("F"), 0xff0000), {true, true},
         "font-family:'F';font-size:10.0pt;color:#ff0000;vertical-align:super;font-size:0.8em;font-weight:bold;font-style:italic;"},
        {"black has no colour", make_span(QStringLiteral("x"), 10, 100, 0, QStringLiteral("F"), 0x000000), {}, "font-family:'F';font-size:10.0pt;"},
        {"#222222 has no colour", make_span(QStringLiteral("x"), 10, 100, 0, QStringLiteral("F"), 0x222222), {}, "font-family:'F';font-size:10.0pt;"},
        {"zero padded colour", make_span(QStringLiteral("x"), 10, 100, 0, QStringLiteral("F"), 0x00000f), {},
         "font-family:'F';font-size:10.0pt;color:#00000f;"},
        {"subscript", make_span(QStringLiteral("x"), 10, 100, 0, QStringLiteral("F")), {false, true},
         "font-family:'F';font-size:10.0pt;vertical-align:sub;font-size:0.8em;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(style_string(c.span, c.script, ExtractionSettings{}).toStdString(), c.want) << c.name;

    // Each switch removes its own piece only.
    const TextSpan all = make_span(QStringLiteral("x"), 10, 100, kSpanBold | kSpanItalic, QStringLiteral("F"), 0xff);
    ExtractionSettings s = no_style();
    // The span is bold, italic, coloured and raised, yet with the switches off nothing is written.
    // An empty style also means that element_line puts no span element around the text.
    EXPECT_EQ(style_string(all, {true, false}, s), QString());
    s.color = true;
    EXPECT_EQ(style_string(all, {true, false}, s).toStdString(), "color:#0000ff;");
    s = no_style();
    s.script = true;
    EXPECT_EQ(style_string(all, {true, false}, s).toStdString(), "vertical-align:super;font-size:0.8em;");
}

TEST(ElementLine, WhitespaceStaysOutsideSpans)
{
    ExtractionSettings s = no_style();
    s.size = true;
    TextLine line;
    // Spaces move out of the styled spans but are not merged: two after the first word, the
    // no-break space, and two before the second word all remain between the span elements.
    line.spans = {make_span(QStringLiteral("  앞  "), 10), make_span(QStringLiteral("\u00a0"), 11),
                  make_span(QStringLiteral("  단어 "), 12), make_span(QStringLiteral(" "), 10)};
    // The 11 pt no-break span between styled spans stays as it is; the line
    // is 12 pt against base 10 (h3); whitespace at the ends is stripped.
    EXPECT_EQ(element_line(line, 10, s).toStdString(),
              "<h3><span style=\"font-size:10.0pt;\">앞</span>  \u00a0  <span style=\"font-size:12.0pt;\">단어</span></h3>");
}

TEST(ElementLine, BlankLinesYieldNothing)
{
    TextLine line;
    // The ideographic space U+3000 counts as blank here, so a line made up of such characters
    // gives an empty string and not an empty paragraph.
    line.spans = {make_span(QStringLiteral("  ")), make_span(QStringLiteral("\u3000"))};
    EXPECT_EQ(element_line(line, 10, ExtractionSettings{}), QString());
    // A line without any spans must be handled before its first span is used for the baseline.
    EXPECT_EQ(element_line(TextLine{}, 10, ExtractionSettings{}), QString());
}

TEST(ElementLine, BlankLargerSpanRaisesTheLine)
{
    TextLine line;
    // Sizes are compared before blank text is dropped: the 20 pt space makes 20 against base 10,
    // so the line becomes h1 although the visible text is 10 pt.
    line.spans = {make_span(QStringLiteral("제목"), 10), make_span(QStringLiteral(" "), 20)};
    EXPECT_EQ(element_line(line, 10, no_style()).toStdString(), "<h1>제목</h1>");
}

TEST(ElementLine, NeighbouringSpansOfEqualStyleAreOneSpan)
{
    ExtractionSettings sizes_only = no_style();
    sizes_only.size = true;
    const TextSpan a = make_span(QStringLiteral("문서이다"), 10, 100, 0, QStringLiteral("nanummjm"));
    const TextSpan dot = make_span(QStringLiteral("."), 10, 100, 0, QStringLiteral("CMR10"));
    const TextSpan spaced_dot = make_span(QStringLiteral(" ."), 10, 100, 0, QStringLiteral("CMR10"));
    const TextSpan blank = make_span(QStringLiteral(" "), 10, 100, 0, QStringLiteral("CMR10"));
    struct Case {
        const char* name;
        QList<TextSpan> spans;
        ExtractionSettings settings;
        const char* expected;
    };
    // Neighbours are joined when their written style is equal, not when their fonts are. With
    // sizes only, both fonts give font-size:10.0pt and the full stop joins the word; with the
    // family written, the styles differ. Whitespace between two pieces stays outside the span
    // elements and so keeps them apart even when the styles match.
    const Case cases[] = {
        {"another font under an equal style", {a, dot}, sizes_only,
         "<p><span style=\"font-size:10.0pt;\">문서이다.</span></p>"},
        {"another family written", {a, dot}, ExtractionSettings{},
         "<p><span style=\"font-family:'nanummjm';font-size:10.0pt;\">문서이다</span>"
         "<span style=\"font-family:'CMR10';font-size:10.0pt;\">.</span></p>"},
        {"whitespace between stays outside", {a, spaced_dot}, sizes_only,
         "<p><span style=\"font-size:10.0pt;\">문서이다</span> <span style=\"font-size:10.0pt;\">.</span></p>"},
        {"a blank span between stays", {a, blank, dot}, sizes_only,
         "<p><span style=\"font-size:10.0pt;\">문서이다</span> <span style=\"font-size:10.0pt;\">.</span></p>"},
    };
    for (const Case& c : cases) {
        TextLine line;
        line.spans = c.spans;
        EXPECT_EQ(element_line(line, 10, c.settings), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(ElementLine, ScriptPositionRules)
{
    ExtractionSettings s = no_style();
    // Only this switch is on, so any span element in the output comes from the script rule.
    s.script = true;
    struct Case {
        const char* name;
        QList<TextSpan> spans;
        const char* want;
    };
    // A span is a script when it is smaller than 0.9 of the line's size and its baseline is more
    // than one point off. For the "2" of the first case, 6 is below 9 and 103 is 3 under 100, so
    // it is lowered; a 9 pt span is not below 9 and stays normal. The line's size is never less
    // than the base: the two 8 pt spans are measured against 10, so 8 is below 9 and the second
    // one, 2 points lower, becomes sub.
    const Case cases[] = {
        {"lowered small span is sub", {make_span(QStringLiteral("H"), 10, 100), make_span(QStringLiteral("2"), 6, 103)},
         "<p>H<span style=\"vertical-align:sub;font-size:0.8em;\">2</span></p>"},
        {"raised small span is super", {make_span(QStringLiteral("m"), 10, 100), make_span(QStringLiteral("2"), 6, 96)},
         "<p>m<span style=\"vertical-align:super;font-size:0.8em;\">2</span></p>"},
        {"within one point keeps the flag's verdict", {make_span(QStringLiteral("a"), 10, 100), make_span(QStringLiteral("b"), 6, 100.9)},
         "<p>ab</p>"},
        {"not smaller than 0.9 of the line", {make_span(QStringLiteral("a"), 10, 100), make_span(QStringLiteral("b"), 9, 105)},
         "<p>ab</p>"},
        {"superscript bit wins over a low baseline",
         {make_span(QStringLiteral("a"), 10, 100), make_span(QStringLiteral("b"), 6, 104, kSpanSuperscript)},
         "<p>a<span style=\"vertical-align:super;font-size:0.8em;\">b</span></p>"},
        // All spans below the base size: the line is p and its baseline is
        // the first span's.
        {"small line measured from the first span", {make_span(QStringLiteral("x"), 8, 100), make_span(QStringLiteral("y"), 8, 102)},
         "<p>x<span style=\"vertical-align:sub;font-size:0.8em;\">y</span></p>"},
        // The baseline is that of the first span reaching the largest size.
        {"largest span sets the baseline", {make_span(QStringLiteral("s"), 6, 90), make_span(QStringLiteral("B"), 12, 100), make_span(QStringLiteral("t"), 6, 90)},
         "<h3><span style=\"vertical-align:super;font-size:0.8em;\">s</span>B<span style=\"vertical-align:super;font-size:0.8em;\">t</span></h3>"},
    };
    for (const Case& c : cases) {
        TextLine line;
        line.spans = c.spans;
        EXPECT_EQ(element_line(line, 10, s).toStdString(), c.want) << c.name;
    }
}

TEST(ExtractionSettingsRead, MissingOrOddKeysFallBack)
{
    QTemporaryDir dir;
    ConfigManager config(dir.path());
    // The values are stored without any type check, so it is the reading in
    // ExtractionSettings::from that has to cope with a wrong type.
    config.set_value("margin_top", 5);                  // integer: read as 5.0
    config.set_value("margin_left", "12");              // text: fallback
    config.set_value("extract_style_bold", false);
    config.set_value("extract_style_italic", "false");  // text: fallback true
    config.set_value("margin_bottom", Json());          // null: fallback
    const ExtractionSettings s = ExtractionSettings::from(config);
    EXPECT_EQ(s.margin_top, 5.0);
    EXPECT_EQ(s.margin_left, 10.0);
    EXPECT_EQ(s.margin_bottom, 25.0);
    EXPECT_EQ(s.margin_right, 10.0);
    EXPECT_FALSE(s.bold);
    // The text "false" is not interpreted; it has the wrong type, so italic keeps its default of
    // true.
    EXPECT_TRUE(s.italic);
    EXPECT_TRUE(s.font && s.size && s.color && s.script);
}

TEST(ExtractionSettingsRead, PageLimit)
{
    struct Case {
        const char* name;
        Json stored;
        int want;
    };
    // 0 stands for all pages, and whole numbers up to 9999 are taken as they are. Anything else
    // gives the default 10 and is not clamped: 10000 becomes 10, not 9999, and 5.5 is not rounded.
    const Case cases[] = {
        {"absent", Json(), 10},        {"all pages", Json(0), 0},      {"one", Json(1), 1},
        {"many", Json(312), 312},      {"upper end", Json(9999), 9999}, {"above the range", Json(10000), 10},
        {"negative", Json(-1), 10},    {"text", Json("5"), 10},        {"fraction", Json(5.5), 10},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ConfigManager config(dir.path());
        // A null here means that the key is not set at all, so the first case tests a key that is
        // absent, not one holding null.
        if (!c.stored.is_null()) config.set_value("extract_page_limit", c.stored);
        EXPECT_EQ(ExtractionSettings::from(config).page_limit, c.want) << c.name;
    }
}

// --- word gaps on synthetic glyph rows ---

// Glyphs of text at size 10, each advance wide and pitch apart ("|" adds
// word_gap of extra room, "_" twice that, "^" draws the next glyph over the
// previous one, as an expanded ligature's letters are).
std::vector<GapGlyph> row(const QString& text, double pitch, double advance, double word_gap)
{
    std::vector<GapGlyph> out;
    double x = 0;
    bool over = false;
    for (QChar ch : text) {
        if (ch == QLatin1Char('|') || ch == QLatin1Char('_')) {
            // The marks only move the pen and add no glyph, so the finder sees empty room and no
            // character.
            x += ch == QLatin1Char('|') ? word_gap : 2 * word_gap;
            continue;
        }
        if (ch == QLatin1Char('^')) {
            over = true;
            continue;
        }
        // Steps back by one pitch, so the glyph lands where the previous one was drawn. In
        // "f^f^i|x" with pitch 10 and a word gap of 3, the first three letters all sit at 0 and
        // the x at 13.
        if (over) x -= pitch, over = false;
        out.push_back(GapGlyph{char32_t(ch.unicode()), x, advance, 10});
        x += pitch;
    }
    return out;
}

// gaps[i] tells whether a space belongs after glyph i, so the vector needs an entry for each
// glyph.
QString with_gaps(const std::vector<GapGlyph>& glyphs, const std::vector<bool>& gaps)
{
    QString s;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        s += QChar(char16_t(glyphs[i].c));
        if (gaps[i]) s += QLatin1Char(' ');
    }
    return s;
}

TEST(WordGapsFinder, Cases)
{
    struct Case {
        const char* name;
        std::vector<GapGlyph> line;
        const char* want;
    };
    // The room between two glyphs is the pitch minus the advance, plus any mark. At size 10 the
    // plain threshold is about 1.5: 1.4 and 1.5001 are no gap, 1.513 is. Even letter spacing
    // raises it: with pitch 13 each letter has 3 of room, and only the 6 at a mark separates
    // words. In "a|b|c" the same 3 does separate words, as nothing wider hints at letter spacing.
    // At pitch 22 the room of 12 exceeds an em, so each letter stands alone.
    const Case cases[] = {
        {"positioned words", row(QStringLiteral("abc|de|fgh"), 10, 10, 3), "abc de fgh"},
        {"no gaps", row(QStringLiteral("abcdefgh"), 10, 10, 0), "abcdefgh"},
        {"gap below the threshold", row(QStringLiteral("abcd|efgh"), 10, 10, 1.4), "abcdefgh"},
        {"a kern of exactly the threshold", row(QStringLiteral("abcd|efgh"), 10, 10, 1.5001), "abcdefgh"},
        {"a shrunk space just above the threshold", row(QStringLiteral("abcd|efgh"), 10, 10, 1.513), "abcd efgh"},
        {"justified: stretched and shrunk gaps", row(QStringLiteral("ab|cd_ef|gh"), 10, 10, 1.8), "ab cd ef gh"},
        {"kerned pairs", row(QStringLiteral("abcdefgh"), 9, 10, 0), "abcdefgh"},
        {"kerned pairs with a word gap", row(QStringLiteral("abcd|efgh"), 9, 10, 3), "abcd efgh"},
        {"letter-spaced words", row(QStringLiteral("abc|de|fgh"), 13, 10, 3), "abc de fgh"},
        {"letter-spaced words with real spaces", row(QStringLiteral("ab cd"), 13, 10, 0), "ab cd"},
        {"one-letter words evenly apart", row(QStringLiteral("a|b|c"), 10, 10, 3), "a b c"},
        {"two letters far apart, nothing else to go by", row(QStringLiteral("ab"), 14, 10, 0), "a b"},
        {"wide table columns are not letter spacing", row(QStringLiteral("a|b|c_____d"), 10, 10, 3), "a b c d"},
        {"letter spacing wider than an em is words", row(QStringLiteral("abc|de"), 22, 10, 3), "a b c d e"},
        {"ligature letters drawn over each other", row(QStringLiteral("f^f^i|x"), 10, 10, 3), "ffi x"},
        {"real spaces are kept, none added beside them", row(QStringLiteral("ab |cd"), 10, 10, 3), "ab cd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_gaps(c.line, WordGaps::gaps(c.line)).toStdString(), c.want) << c.name;

    // The gap is measured in em of the larger of the two glyphs: a small
    // glyph right after a large one is not set apart by the size change.
    std::vector<GapGlyph> sup{{U'm', 0, 10, 10}, {U'2', 10.5, 3, 6}, {U'x', 16, 6, 10}};
    // The m ends at 10 and the 2 starts at 10.5, which is 0.05 of the larger size 10 and no gap.
    // The 2 ends at 13.5 and the x starts at 16, which is 0.25 and gives a space.
    EXPECT_EQ(with_gaps(sup, WordGaps::gaps(sup)).toStdString(), "m2 x");
}

} // namespace
