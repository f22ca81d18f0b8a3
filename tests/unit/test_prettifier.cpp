// The prettifier: lenient read and write-back, formatting passes, and the
// `prettify` command of the CLI.
#include "TestUtil.h"
#include "core/AppError.h"
#include "core/TextFile.h"
#include "xhtml/HtmlRewriter.h"
#include "xhtml/Prettifier.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using xp::prettify;

namespace {

// Joins with a line feed between entries and none after the last. A final empty entry therefore
// gives a trailing line feed: "a" and "" become "a" plus one line feed. The literals are read as
// UTF-8, which the Korean text needs.
QString lines(std::initializer_list<const char*> ls)
{
    QStringList out;
    for (const char* l : ls) out << QString::fromUtf8(l);
    return out.join(QLatin1Char('\n'));
}

// The export header of an extracted document, its pages and its end.
QString extracted(std::initializer_list<const char*> body_lines)
{
    // The last entry is empty, so the head already ends in a line feed after the body start tag.
    // The return statement adds another, which leaves one blank line before the first body line.
    QString head = lines({
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE html>",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">",
        "<head>",
        "    <title>Extracted Document</title>",
        "    <style>",
        "        body { font-family: sans-serif; line-height: 1.6; padding: 20px; }",
        "    </style>",
        "</head>",
        "<body>",
        "",
    });
    // No line feed follows the closing html tag.
    return head + QLatin1Char('\n') + lines(body_lines) + QStringLiteral("\n</body>\n</html>");
}

// Both markers are compared as plain substrings later, so attribute order, quotes and references
// must stay exactly as typed here. When one is passed to extracted() as an entry of its own, a
// line break falls before and after it.
const char* kAfterMarker =
    "<em class=\"llm_gramma_after\" data-prev=\"hello\" data-next=\"again\" "
    "data-before=\"wor ld\" data-result=\"nospaced\">world</em>";
// This one covers an escaped quote inside an attribute, an empty attribute value, and an escaped
// ampersand next to a space in the text.
const char* kBeforeMarker =
    "<em class=\"llm_gramma_before\" data-prev=\"&quot;x\" data-next=\"\">a&amp;b c</em>";

} // namespace

// Pins the whole layout in one comparison: four spaces per level, style text moved with its
// element, one blank line between neighbouring blocks but none right after the body start tag, and
// no space left between two adjacent spans.
TEST(Prettifier, ExtractedDocumentGetsItsLayout)
{
    // The heading and the first paragraph touch, while the two paragraphs have an empty line
    // between them. Both gaps come out as exactly one blank line, so the input's own spacing does
    // not decide the result.
    const QString input = extracted({
        "<h2><span style=\"font-family:'Batang';font-size:16.0pt;font-weight:bold;\">제목</span></h2>",
        "<p><span style=\"font-size:10.0pt;\">hello <em class=\"llm_gramma_after\" data-prev=\"hello\" "
        "data-next=\"again\" data-before=\"wor ld\" data-result=\"nospaced\">world</em> again</span> "
        "<span style=\"font-size:10.0pt;color:#ff0000;\">&quot;빨강&quot; &amp; 파랑</span></p>",
        "",
        "<p>일반 문장</p>",
    });
    const QString expected = lines({
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE html>",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">",
        "    <head>",
        "        <title>Extracted Document</title>",
        "        <style>",
        "            body { font-family: sans-serif; line-height: 1.6; padding: 20px; }",
        "        </style>",
        "    </head>",
        "    <body>",
        "        <h2><span style=\"font-family:'Batang';font-size:16.0pt;font-weight:bold;\">제목</span></h2>",
        "",
        "        <p><span style=\"font-size:10.0pt;\">hello <em class=\"llm_gramma_after\" data-prev=\"hello\" "
        "data-next=\"again\" data-before=\"wor ld\" data-result=\"nospaced\">world</em> again</span>"
        "<span style=\"font-size:10.0pt;color:#ff0000;\">&quot;빨강&quot; &amp; 파랑</span></p>",
        "",
        "        <p>일반 문장</p>",
        "    </body>",
        "</html>",
    });
    EXPECT_EQ(prettify(input).toStdString(), expected.toStdString());
}

// Formatting has to be idempotent: text that already has the layout must not gain blank lines or
// indentation when it is prettified again.
TEST(Prettifier, SecondRunChangesNothing)
{
    // Here the style element sits on one line, unlike the three-line form that extracted()
    // produces.
    const QString batch_header = lines({
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE html>",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">",
        "<head>",
        "    <title>Extracted Document</title>",
        "    <style>body { font-family: sans-serif; line-height: 1.6; padding: 20px; }</style>",
        "</head>",
        "<body>",
        "",
        "<p>a</p>",
        "",
        "<h1>b</h1>",
        "</body>",
        "</html>",
    });
    // Mixes markers broken over lines, numeric and named references, and an empty paragraph. A
    // reference that was decoded or escaped twice would show up as a change in the second pass.
    const QString with_markers = extracted({
        "<p><span style=\"font-size:10.0pt;\">hello ", kAfterMarker, " again</span></p>",
        "<p><span style=\"font-size:10.0pt;\">", kBeforeMarker, " &#x27;d&#x27;</span></p>",
        "<h3>x &lt; y</h3>",
        "",
        "<p></p>",
    });
    // Nested divs without a single line break, so all line breaks in the result come from the
    // formatter and the second pass has to cope with them.
    const QString with_div = QStringLiteral(
        "<html><body><div class=\"a\"><p>1</p><div><p>2</p></div></div><p>3</p></body></html>");
    for (const QString& doc : {batch_header, with_markers, with_div}) {
        // The comparison is between the first and second results. The input itself need not be in
        // the final layout.
        const QString once = prettify(doc);
        EXPECT_EQ(prettify(once).toStdString(), once.toStdString()) << doc.toStdString();
    }
}

// Looks for each marker as a whole inside the output, which leaves the layout around it free but
// allows no change within it, such as decoding the escaped quote or reordering the data
// attributes.
TEST(Prettifier, MarkersSurviveInTheFormTheyWereWritten)
{
    const QString input = extracted({
        "<p><span style=\"font-size:10.0pt;\">hello ", kAfterMarker, " again</span></p>",
        "<p><span style=\"font-size:10.0pt;\">", kBeforeMarker, "</span></p>",
    });
    const QString out = prettify(input);
    EXPECT_TRUE(out.contains(QString::fromUtf8(kAfterMarker))) << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8(kBeforeMarker))) << out.toStdString();
}

// One input and its expected text. The name becomes part of the test's name, so it has to be
// unique in the list and made of letters, digits and underscores.
struct RewriteCase {
    const char* name;
    const char* input;
    const char* expected;  // after rewrite_html
};

class RewriteCases : public ::testing::TestWithParam<RewriteCase> {};

// Calls the rewriting step without the formatting passes, so the expected strings contain no added
// indentation or line breaks.
TEST_P(RewriteCases, WritesBackAsWritten)
{
    const RewriteCase& c = GetParam();
    EXPECT_EQ(xp::rewrite_html(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected));
}

// The less obvious expectations: the line feed after the doctype is dropped while the one after
// the XML declaration stays. A self-closed a or span remains empty instead of swallowing the text
// after it. An unquoted href ending in a slash keeps the slash as its value and does not close the
// element. Missing end tags are supplied, but html, head and body are not.
INSTANTIATE_TEST_SUITE_P(
    Prettifier, RewriteCases,
    ::testing::Values(
        RewriteCase{"declaration_and_doctype_kept",
                    "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html><head></head><body><p>x</p></body></html>",
                    "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html><head></head><body><p>x</p></body></html>"},
        RewriteCase{"attribute_order_and_references",
                    "<p><span style=\"a\" data-z=\"1\" class=\"c\" title=\"x &amp; y &#x27;q&#x27;\">t</span></p>",
                    "<p><span style=\"a\" data-z=\"1\" class=\"c\" title=\"x &amp; y &#x27;q&#x27;\">t</span></p>"},
        RewriteCase{"other_quotes_become_double_quotes",
                    "<p><span title='a\"b' id=plain lang=''>t</span></p>",
                    "<p><span title=\"a&quot;b\" id=\"plain\" lang=\"\">t</span></p>"},
        RewriteCase{"text_references_kept", "<p>&quot;a&quot; &amp; &#xAC00; &nbsp;</p>",
                    "<p>&quot;a&quot; &amp; &#xAC00; &nbsp;</p>"},
        RewriteCase{"implied_elements_not_added", "<p>a</p><p>b</p>", "<p>a</p><p>b</p>"},
        RewriteCase{"self_closed_element_stays_empty", "<p><a id=\"p1\"/>text <span/>more</p>",
                    "<p><a id=\"p1\"/>text <span/>more</p>"},
        RewriteCase{"void_elements_close_themselves", "<p>a<br>b<img src=\"x.png\"></p>",
                    "<p>a<br/>b<img src=\"x.png\"/></p>"},
        RewriteCase{"unquoted_value_ending_in_slash", "<p><a href=/>x</a></p>",
                    "<p><a href=\"/\">x</a></p>"},
        RewriteCase{"comments_kept", "<!-- top --><p>a<!-- in -->b</p>", "<!-- top --><p>a<!-- in -->b</p>"},
        RewriteCase{"missing_end_tags_added", "<div><span>a</div>", "<div><span>a</span></div>"},
        RewriteCase{"style_text_raw", "<style>p > span { color: red; }</style>",
                    "<style>p > span { color: red; }</style>"},
        RewriteCase{"stray_less_than_escaped", "<p>a < b</p>", "<p>a &lt; b</p>"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

// Same shape and naming rule as RewriteCase, but the expected text is what format_markup returns.
struct FormatCase {
    const char* name;
    const char* input;
    const char* expected;
};

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

// Runs the formatter by itself on raw text, without the rewriting step first. That is how
// unbalanced end tags and upper-case names can reach it unchanged.
TEST_P(FormatCases, Formats)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(xp::format_markup(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected));
}

// Indentation grows by four spaces per open container, and a block gets a blank line before it
// unless it comes first in its container. The names header and pre begin like h and p, yet they
// must not be laid out as headings or paragraphs. Surplus end tags keep the level at zero instead
// of making it negative.
INSTANTIATE_TEST_SUITE_P(
    Prettifier, FormatCases,
    ::testing::Values(
        FormatCase{"div_nests_and_gets_blank_line",
                   "<body><p>1</p><div><p>2</p></div></body>",
                   "<body>\n    <p>1</p>\n\n    <div>\n        <p>2</p>\n    </div>\n</body>"},
        FormatCase{"first_block_after_container_has_no_blank_line",
                   "<body><div><div><p>x</p></div></div></body>",
                   "<body>\n    <div>\n        <div>\n            <p>x</p>\n        </div>\n    </div>\n</body>"},
        FormatCase{"names_need_a_word_boundary",
                   "<body><header>h</header><pre>x</pre><p>y</p></body>",
                   "<body>\n    <header>h</header><pre>x</pre>\n\n    <p>y</p>\n</body>"},
        FormatCase{"tag_names_ignore_case",
                   "<BODY><P>x</P><DIV>y</DIV></BODY>",
                   "<BODY>\n    <P>x</P>\n\n    <DIV>\n        y\n    </DIV>\n</BODY>"},
        FormatCase{"xml_declaration_is_case_sensitive",
                   "<?XML a?><?xml b?><p>x</p>",
                   "<?XML a?><?xml b?>\n\n<p>x</p>"},
        FormatCase{"closing_below_level_zero_stays_at_zero",
                   "</div></div><p>x</p>",
                   "</div>\n</div>\n\n<p>x</p>"},
        FormatCase{"text_between_tags_on_its_own_line",
                   "<style>\n  a { }\n  b { }\n</style>",
                   "<style>\n    a { }\n    b { }\n</style>"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Text of nothing but whitespace comes back as it was, not emptied. The ideographic space U+3000
// counts as whitespace here too.
TEST(Prettifier, BlankTextIsLeftAlone)
{
    for (const QString& blank : {QString(), QStringLiteral(" \n\t\u3000")})
        EXPECT_EQ(prettify(blank), blank);
}

// Repeats the unit without closing anything, so a unit with open tags nests deeper with each copy
// unless the parser closes them.
QString repeated(const char* unit, int n)
{
    return QString::fromUtf8(unit).repeated(n);
}

// Texts that nest too deeply or would come out many times their size. Each
// used to take seconds to minutes and gigabytes (the output growing with the
// square of the depth); now each is refused.
TEST(Prettifier, RefusesMarkupBombs)
{
    // The last case stays within the depth limit and is refused for its size. Its input has 500
    // times 5 plus 2,000 times 11, or 24,500 characters. At level 500 each of the 2,000 inner divs
    // would be indented by 2,000 spaces, which comes to at least 4,000,000 characters.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"unclosed spans", QStringLiteral("<body>") + repeated("<span>", xp::kMaxRewriteDepth + 1) + QStringLiteral("x</body>")},
        // The end tag closes the formatting element but leaves the block
        // open: one level deeper per repeat while the tags look balanced.
        {"misnested formatting and block", repeated("<a><div></a>", 5000)},
        {"misnested bold and section", repeated("<b><section></b>", 2000)},
        // An object is a scope boundary: the div end tag inside it is ignored.
        {"end tags blocked by a boundary", repeated("<div><object></div>", 5000)},
        // Implied table sections nest four levels per table.
        {"nested tables", repeated("<table><tr><td>", 200)},
        // Within the depth limit, but each line indented by 2,000 spaces.
        {"deep indentation of short lines", repeated("<div>", 500) + repeated("<div></div>", 2000)},
    };
    // Another exception type fails the test as well as no exception. The case is identified by
    // name because its text can be very long.
    for (const auto& c : cases) EXPECT_THROW(prettify(c.text), xp::AppError) << c.name;
}

// The counterpart to the refusals: many unclosed or misnested tags are fine as long as the real
// nesting stays low. A check that merely counted start tags without end tags would reject these.
TEST(Prettifier, SloppyButShallowMarkupIsFormatted)
{
    const struct {
        const char* name;
        // The unclosed paragraphs repeat as often as the refused spans do, one more than the depth
        // limit. The siblings at depth 100 are indented by 400 spaces each, about 800,000 in all
        // from 16,500 input characters, and must still be accepted.
        QString text;
    } cases[] = {
        // Unclosed paragraphs and list items close each other.
        {"unclosed paragraphs", QStringLiteral("<body>") + repeated("<p>x", xp::kMaxRewriteDepth + 1) + QStringLiteral("</body>")},
        {"unclosed list items", QStringLiteral("<ul>") + repeated("<li><div>x", 600) + QStringLiteral("</ul>")},
        // A bold end tag inside a paragraph reopens the bold there; the
        // paragraph's end closes both.
        {"misnested bold in paragraphs", repeated("<b><p>x</b>y</p>", 1000)},
        {"spans closed by their block", repeated("<div><span><span>x</div>", 1000)},
        {"many siblings at depth 100", repeated("<div>", 100) + repeated("<p>x</p>", 2000)},
    };
    for (const auto& c : cases) EXPECT_NO_THROW(prettify(c.text)) << c.name;
}

// Walks through the three exit codes in order: 0 for success, 2 for a missing argument, 1 for
// input that cannot be read. The last step relies on the output file left by the first.
TEST(Prettifier, CliPrettifiesAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.xhtml"));
    const QString out = dir.filePath(QStringLiteral("out.xhtml"));
    // The space between the two spans is removed by formatting, so a plain copy of the input would
    // not pass.
    const QString doc = extracted({"<p><span style=\"a\">x</span> <span style=\"a\">y</span></p>"});
    xp::write_text_file(in, doc);

    // The configuration directory is the temporary one, which keeps the run apart from any
    // configuration of the user.
    const auto ok = xp::test::run_cli({QStringLiteral("--config-dir"), dir.path(),
                                       QStringLiteral("prettify"), in, out});
    EXPECT_EQ(ok.exit_code, 0) << ok.err.toStdString();
    EXPECT_EQ(xp::read_text_file(out), prettify(doc));

    // OUT is left off, which is a usage error and has its own exit code.
    const auto usage = xp::test::run_cli(
        {QStringLiteral("--config-dir"), dir.path(), QStringLiteral("prettify"), in});
    EXPECT_EQ(usage.exit_code, 2);

    // Raw bytes are written here because 0xFF cannot occur in UTF-8 and so cannot come from
    // encoding a string.
    xp::test::write_file(in, QByteArray("<p>\xff</p>"));
    const auto bad = xp::test::run_cli(
        {QStringLiteral("--config-dir"), dir.path(), QStringLiteral("prettify"), in, out});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_FALSE(bad.err.isEmpty());
    // OUT still holds the result of the first run, so a command that opened or emptied it before
    // reading the input would be caught.
    EXPECT_EQ(xp::read_text_file(out), prettify(doc)) << "a failed run must not touch OUT";
}
