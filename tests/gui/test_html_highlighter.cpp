// HtmlHighlighter: which format each character of a line receives.
#include "tabs/xhtml/HtmlHighlighter.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

// Checks which highlighting rule claims each character of a line. A table case spells a line as
// pieces with the kind expected for each; the test joins the pieces, runs a real HtmlHighlighter
// over the line in kinds_of_line and compares character by character. The values from 0 up double
// as indexes into highlighting_rules, so their order must follow the order of the rules, and Plain
// is -1 because no rule stands behind it. Two further tests look at the formats of the rules and
// at highlighting after an edit.
enum Kind { Plain = -1, Tag = 0, Attr = 1, Value = 2, Marker = 3, Error = 4 };

const char* kind_name(int k)
{
    // The names are shifted by one because Plain is -1: kind_name(-1) reads names[0], "plain", and
    // kind_name(4) reads names[5], "error". A new kind needs its name at the matching place.
    static const char* names[] = {"plain", "tag", "attr", "value", "marker", "error"};
    return names[k + 1];
}

// The rule whose format a character carries, or Plain.
std::vector<int> kinds_of_line(const QString& line)
{
    QTextDocument doc;
    HtmlHighlighter highlighter(&doc);
    doc.setPlainText(line);
    // Runs the rules at once, so the formats can be read below without going through the event
    // loop.
    highlighter.rehighlight();
    const QTextBlock block = doc.firstBlock();
    // The length of a block counts its separator too: for "ld</em>" it is 8, and the vector gets 7
    // entries. Characters that no range covers keep Plain.
    std::vector<int> kinds(size_t(block.length() - 1), Plain);
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
        int kind = Plain;
        // A range holds a format and not its rule, so the rule is found by comparing formats. This
        // needs formats that differ between rules; among equal ones the highest index would win.
        for (int i = 0; i < highlighter.highlighting_rules.size(); ++i)
            if (highlighter.highlighting_rules[i].second == r.format) kind = i;
        EXPECT_NE(kind, Plain) << "a range carries a format of no rule";
        for (int p = r.start; p < r.start + r.length; ++p) kinds[size_t(p)] = kind;
    }
    return kinds;
}

struct Span {
    const char* text;  // a piece of the line, in order; the pieces make up the line
    Kind kind;
};

struct HighlightCase {
    const char* name;
    std::vector<Span> spans;
};

class HighlightCases : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(HighlightCases, ColoursEachPiece)
{
    QString line;
    // The pieces are UTF-8 and are decoded before they are joined, so "글자" takes two positions in
    // the line, not six.
    for (const Span& s : GetParam().spans) line += QString::fromUtf8(s.text);
    const std::vector<int> kinds = kinds_of_line(line);
    // Runs on across the pieces, while k below starts again for each one; pos is therefore the
    // index into kinds.
    qsizetype pos = 0;
    for (const Span& s : GetParam().spans) {
        const QString piece = QString::fromUtf8(s.text);
        // One side is made a std::string so that the texts are compared, not two pointers.
        for (qsizetype k = 0; k < piece.size(); ++k, ++pos)
            EXPECT_EQ(kind_name(kinds[size_t(pos)]), std::string(kind_name(s.kind)))
                << "character " << pos << " of piece '" << s.text << "'";
    }
}

// A whole marker on one line, from start tag to end tag. The cases expect a single Marker piece,
// although the same kind of start tag without its end falls apart into Tag, Attr and Value pieces.
const char* kBefore = "<em class=\"llm_gramma_before\" data-prev=\"a\" data-next=\"b\">wor ld</em>";
const char* kAfter =
    "<em class=\"llm_gramma_after\" data-prev=\"a\" data-next=\"b\" data-before=\"wor ld\" "
    "data-result=\"nospaced\">world</em>";
// The same marker with one more attribute at the end, which must not stop it from being taken as
// one piece.
const char* kAfterWithSource =
    "<em class=\"llm_gramma_after\" data-prev=\"a\" data-next=\"b\" data-before=\"wor ld\" "
    "data-result=\"nospaced\" data-source=\"dictionary\">world</em>";

// Adjoining pieces mark where a rule must stop. In "foo-bar  = 1" the name takes the blanks before
// the equals sign with it, and quoted text is a Value even outside a tag. In "x1abc=2" nothing is
// coloured, because the digit before "abc" leaves no word boundary there, while a Hangul syllable
// before it does.
INSTANTIATE_TEST_SUITE_P(
    Rules, HighlightCases,
    ::testing::Values(
        HighlightCase{"paragraph_with_span",
                      {{"<p><span ", Tag}, {"style", Attr}, {"=", Tag},
                       {"\"font-size:10.0pt;\"", Value}, {">", Tag}, {"글자 text", Plain},
                       {"</span></p>", Tag}}},
        HighlightCase{"before_marker_is_one_piece",
                      {{"<p>", Tag}, {"앞 ", Plain}, {kBefore, Marker}, {" 뒤", Plain}, {"</p>", Tag}}},
        HighlightCase{"after_marker_is_one_piece", {{"x ", Plain}, {kAfter, Error}, {" y", Plain}}},
        HighlightCase{"after_marker_with_its_source_is_one_piece",
                      {{"x ", Plain}, {kAfterWithSource, Error}, {" y", Plain}}},
        HighlightCase{"two_markers_end_at_their_own_end_tag",
                      {{kBefore, Marker}, {" mid ", Plain}, {kAfter, Error}}},
        HighlightCase{"marker_opening_without_end_on_the_line",
                      {{"<em ", Tag}, {"class", Attr}, {"=", Tag},
                       {"\"llm_gramma_before\"", Value}, {" ", Tag}, {"data-prev", Attr}, {"=", Tag},
                       {"\"a\"", Value}, {">", Tag}, {"wor", Plain}}},
        HighlightCase{"marker_end_on_the_next_line", {{"ld", Plain}, {"</em>", Tag}}},
        HighlightCase{"upper_case_marker_is_only_a_tag",
                      {{"<EM ", Tag}, {"class", Attr}, {"=", Tag},
                       {"\"llm_gramma_before\"", Value}, {">", Tag}, {"a b", Plain},
                       {"</EM>", Tag}}},
        HighlightCase{"plain_text_quotes_and_names",
                      {{"say ", Plain}, {"\"hi\"", Value}, {" and ", Plain}, {"foo-bar  ", Attr},
                       {"= 1", Plain}}},
        HighlightCase{"hangul_is_a_word_boundary", {{"가", Plain}, {"abc", Attr}, {"=1", Plain}}},
        HighlightCase{"no_boundary_between_word_characters", {{"x1abc=2", Plain}}},
        HighlightCase{"no_break_space_is_not_white_space", {{"abc\u00a0=1", Plain}}}),
    [](const ::testing::TestParamInfo<HighlightCase>& info) { return std::string(info.param.name); });

TEST(HtmlHighlighter, RuleFormats)
{
    QTextDocument doc;
    HtmlHighlighter h(&doc);
    // Stops the test if the count is off, since the lambdas below index the list up to 4.
    ASSERT_EQ(h.highlighting_rules.size(), 5);
    const auto fmt = [&](int i) { return h.highlighting_rules[i].second; };
    // QColor gives its name in lower case, so it is raised to match the capitals in the expected
    // values.
    const auto fg = [&](int i) { return fmt(i).foreground().color().name().toUpper(); };

    EXPECT_EQ(fg(Tag), QStringLiteral("#0055FF"));
    EXPECT_EQ(fmt(Tag).fontWeight(), QFont::Bold);

    EXPECT_EQ(fg(Attr), QStringLiteral("#AA00AA"));
    EXPECT_EQ(fg(Value), QStringLiteral("#00AA00"));
    // hasProperty asks whether the format sets the property at all, so even a weight set to normal
    // would fail here.
    for (int i : {Attr, Value}) {
        EXPECT_FALSE(fmt(i).hasProperty(QTextFormat::FontWeight)) << i;
        EXPECT_FALSE(fmt(i).hasProperty(QTextFormat::BackgroundBrush)) << i;
    }

    EXPECT_EQ(fg(Marker), QStringLiteral("#FF0000"));
    EXPECT_EQ(fmt(Marker).background().color().name().toUpper(), QStringLiteral("#FFFF00"));
    EXPECT_EQ(fmt(Marker).fontWeight(), QFont::Bold);

    EXPECT_EQ(fg(Error), QStringLiteral("#FF0000"));
    EXPECT_EQ(fmt(Error).underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    EXPECT_EQ(fmt(Error).underlineColor().name().toUpper(), QStringLiteral("#FF0000"));
    EXPECT_FALSE(fmt(Error).hasProperty(QTextFormat::FontWeight));
    EXPECT_FALSE(fmt(Error).hasProperty(QTextFormat::BackgroundBrush));
}

TEST(HtmlHighlighter, FollowsEdits)
{
    QTextDocument doc;
    doc.documentLayout();  // a document reports its changes only once it has a layout
    HtmlHighlighter h(&doc);
    doc.setPlainText(QStringLiteral("plain"));
    EXPECT_TRUE(doc.firstBlock().layout()->formats().isEmpty());

    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral(" <b>"));
    const auto formats = doc.firstBlock().layout()->formats();
    ASSERT_EQ(formats.size(), 1);
    // "plain" fills positions 0 to 4 and the inserted blank position 5, so the tag starts at 6 and
    // is 3 characters long.
    EXPECT_EQ(formats[0].start, 6);
    EXPECT_EQ(formats[0].length, 3);
}

} // namespace
