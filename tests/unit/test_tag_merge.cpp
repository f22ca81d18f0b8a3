// Line-join tag merge: the text transform and the file-to-file batch stage.
#include "spacing/TagMerge.h"

#include "TestUtil.h"
#include "core/AppError.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"
#include "spacing/Markers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

// Checks the line-join merge on small hand-built documents, then on files, and last on random
// documents against a slow reference. L builds an input line and M the marker expected at a break,
// so a case reads as words rather than markup. merged() runs each text through the QString, the
// UTF-8 and the piecewise form of the merge and demands equal results, so the table cases cover
// all three. The file tests share a fixture that owns a temporary folder and the log, and that
// resets the line-ending override after each test.
const QString S = u"<span style=\"font-family:'X';font-size:10.0pt;\">"_s;
// Differs from S in the font size alone, so a pair of S and S12 lines shows that equal families
// are not enough for a join.
const QString S12 = u"<span style=\"font-family:'X';font-size:12.0pt;\">"_s;

// One extracted line: <tag><span ...>text</span></tag>.
QString L(const QString& text, const QString& tag = u"p"_s, const QString& span = S)
{
    // The text goes in unescaped, so a case can pass tags or a bare "<" as line content. The tag
    // name serves both ends: L("a", "h5") gives an h5 line with one span around "a".
    return u"<"_s + tag + u">"_s + span + text + u"</span></"_s + tag + u">"_s;
}

// Expected markers come from before_marker itself, so the cases pin down the four words and the
// marker's place, not its spelling. An empty prev or next means that no neighbouring word was
// found.
QString M(const QString& prev, const QString& w1, const QString& w2, const QString& next)
{
    return before_marker(WordPair{prev, w1, w2, next});
}

// No line feed follows the last item. A case that needs a trailing one passes an empty last item:
// lines({a, b, ""}) gives "a\nb\n".
QString lines(std::initializer_list<QString> ls)
{
    return QStringList(ls).join(u'\n');
}

// The merge of text; the merge on its UTF-8 bytes must give the same bytes.
QString merged(const QString& text)
{
    const auto out = merge_tag_lines(text);
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. The
    // value_or calls further down keep a missing result from being dereferenced.
    EXPECT_TRUE(out.has_value());
    const QByteArray utf8 = text.toUtf8();
    const auto bytes = merge_tag_lines_utf8(utf8);
    EXPECT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes.value_or(QByteArray()).toStdString(), out.value_or(QString()).toUtf8().toStdString())
        << "UTF-8 path differs on: " << utf8.toStdString();
    // Handed out in pieces, flushed after every line that allows it.
    QByteArray pieces;
    // A piece once handed out cannot be taken back, so a line released before it was known whether
    // the next filled line joins it would make the joined pieces differ from the whole result.
    EXPECT_TRUE(merge_tag_lines_utf8(utf8, [&](QByteArrayView p) { pieces += p; }, {}, 1));
    EXPECT_EQ(pieces.toStdString(), bytes.value_or(QByteArray()).toStdString())
        << "pieces differ on: " << utf8.toStdString();
    return out.value_or(QString());
}

// Because an empty out means "same as in", a case cannot expect a non-empty input to merge into
// nothing.
struct Case {
    const char* name;
    QString in;
    QString out;   // empty: the input comes back unchanged
};

// Each case runs even after an earlier one failed, and its name labels the failure.
void run_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const QString expected = c.out.isEmpty() ? c.in : c.out;
        EXPECT_EQ(merged(c.in).toStdString(), expected.toStdString()) << c.name;
    }
}

} // namespace

// The last word of one line and the first word of the next move into the marker as w1 and w2. The
// words beside them are copied into it but also stay in the text. "hello wor" and "ld again now"
// give "hello ", the marker (hello, wor, ld, again), then " again now".
TEST(TagMerge, JoinsBrokenWordsIntoBeforeMarkers)
{
    // Whitespace at the break itself is dropped, while whitespace before w1 and after w2 is kept
    // as written. A neighbour counts only if nothing but whitespace lies between it and the broken
    // word; a tag there leaves the field empty. The joined line keeps the first line's opening
    // tags and takes its closing tag from the second, which is why a "<P>" line can end in "</p>".
    run_cases({
        {"basic join", lines({L(u"hello wor"_s), L(u"ld again now"_s)}),
         L(u"hello "_s + M(u"hello"_s, u"wor"_s, u"ld"_s, u"again"_s) + u" again now"_s)},
        {"korean words, no neighbours", lines({L(u"대한"_s), L(u"민국"_s)}),
         L(M(u""_s, u"대한"_s, u"민국"_s, u""_s))},
        {"whitespace around the break is dropped", lines({L(u"가 나  \t"_s), L(u"  다 라"_s)}),
         L(u"가 "_s + M(u"가"_s, u"나"_s, u"다"_s, u"라"_s) + u" 라"_s)},
        {"several spaces keep prev_w and next_w", lines({L(u"aa   bb"_s), L(u"cc\u3000\u3000dd"_s)}),
         L(u"aa   "_s + M(u"aa"_s, u"bb"_s, u"cc"_s, u"dd"_s) + u"\u3000\u3000dd"_s)},
        {"character reference belongs to w1", lines({L(u"x a&amp;"_s), L(u"b"_s)}),
         L(u"x "_s + M(u"x"_s, u"a&amp;"_s, u"b"_s, u""_s))},
        {"w1 after a tag has no prev_w", lines({L(u"<b>bold</b> cc"_s), L(u"dd<i>x</i> ee"_s)}),
         L(u"<b>bold</b> "_s + M(u""_s, u"cc"_s, u"dd"_s, u""_s) + u"<i>x</i> ee"_s)},
        {"w1 right after a tag", lines({L(u"<b>x</b>cc"_s), L(u"dd ee"_s)}),
         L(u"<b>x</b>"_s + M(u""_s, u"cc"_s, u"dd"_s, u"ee"_s) + u" ee"_s)},
        {"next_w before a tag is empty", lines({L(u"aa"_s), L(u"bb <i>cc</i>"_s)}),
         L(M(u""_s, u"aa"_s, u"bb"_s, u""_s) + u" <i>cc</i>"_s)},
        {"headings 5 and 6", lines({L(u"a b"_s, u"h5"_s), L(u"c d"_s, u"h5"_s), L(u"e f"_s, u"h6"_s), L(u"g"_s, u"h6"_s)}),
         lines({L(u"a "_s + M(u"a"_s, u"b"_s, u"c"_s, u"d"_s) + u" d"_s, u"h5"_s),
                L(u"e "_s + M(u"e"_s, u"f"_s, u"g"_s, u""_s), u"h6"_s)})},
        {"tag letter case is ignored, tags kept as written",
         lines({u"<P><SPAN style=\"a\">x y</SPAN></P>"_s, u"<p><span style=\"a\">z w</span></p>"_s}),
         u"<P><SPAN style=\"a\">x "_s + M(u"x"_s, u"y"_s, u"z"_s, u"w"_s) + u" w</span></p>"_s},
        {"attribute text compared without outer whitespace",
         lines({u"<p><span  style=\"a\" >x y</span></p>"_s, u"<p><span\tstyle=\"a\">z</span></p>"_s}),
         u"<p><span  style=\"a\" >x "_s + M(u"x"_s, u"y"_s, u"z"_s, u""_s) + u"</span></p>"_s},
        {"whitespace inside both lines' ends",
         lines({u"  <p><span style=\"a\">x y</span>  </p>  "_s, u"\t<p>  <span style=\"a\">z</span></p> "_s}),
         u"  <p><span style=\"a\">x "_s + M(u"x"_s, u"y"_s, u"z"_s, u""_s) + u"</span></p>"_s},
        {"last span of the previous line is used",
         lines({u"<p><span style=\"a\">q</span><span style=\"b\">x y</span></p>"_s,
                u"<p><span style=\"b\">z</span><span style=\"c\">r</span></p>"_s}),
         u"<p><span style=\"a\">q</span><span style=\"b\">x "_s + M(u"x"_s, u"y"_s, u"z"_s, u""_s) +
             u"</span><span style=\"c\">r</span></p>"_s},
        {"upper case closing span of the current line becomes lower case",
         lines({L(u"a"_s), u"<p>"_s + S + u"b</SPAN><b>c</b></P>"_s}),
         u"<p>"_s + S + M(u""_s, u"a"_s, u"b"_s, u""_s) + u"</span><b>c</b></P>"_s},
    });
}

// Blank lines vanish only as part of a join. Without one they must come through untouched, and
// those before the first filled line have nothing above them to join to.
TEST(TagMerge, BlankLinesAndIndentation)
{
    // In the page break case the second marker has no prev: after the first join, the word 이어짐
    // follows the first marker and a space, and a marker is not taken as a neighbouring word.
    run_cases({
        {"blank lines between are removed", lines({u"  "_s + L(u"a b"_s), u""_s, u"   "_s, u"\u3000\t"_s, u"\t"_s + L(u"c d"_s)}),
         u"  "_s + L(u"a "_s + M(u"a"_s, u"b"_s, u"c"_s, u"d"_s) + u" d"_s)},
        {"page break: one blank line", lines({L(u"쪽 끝"_s), u""_s, L(u"말 이어짐"_s), L(u"다음"_s)}),
         L(u"쪽 "_s + M(u"쪽"_s, u"끝"_s, u"말"_s, u"이어짐"_s) + u" "_s + M(u""_s, u"이어짐"_s, u"다음"_s, u""_s))},
        {"first line after only blank lines is not joined", lines({u""_s, u" "_s, L(u"a b"_s)}), {}},
        {"trailing line feed is kept", lines({L(u"a"_s), L(u"b"_s), u""_s}),
         lines({L(M(u""_s, u"a"_s, u"b"_s, u""_s)), u""_s})},
        {"blank lines elsewhere stay", lines({u""_s, L(u"a."_s), u""_s, u""_s, L(u"b"_s), u" "_s}), {}},
        {"empty text", u""_s, {}},
    });
}

// A join needs three things together: both lines in the same kind of tag, p or one heading level
// from h1 to h6; matching attributes on the last span above and the first span below, with no text
// outside them at the break; and a plain word on both sides. Each case spoils one of these and
// expects its input back.
TEST(TagMerge, ConditionsThatPreventAJoin)
{
    std::vector<Case> cases = {
        {"paragraph then heading", lines({L(u"a b"_s), L(u"c d"_s, u"h1"_s)}), {}},
        {"h2 then h3", lines({L(u"a b"_s, u"h2"_s), L(u"c d"_s, u"h3"_s)}), {}},
        {"h7 is no heading", lines({L(u"a b"_s, u"h7"_s), L(u"c d"_s, u"h7"_s)}), {}},
        {"other font size", lines({L(u"a b"_s), L(u"c d"_s, u"p"_s, S12)}), {}},
        {"attribute case counts", lines({L(u"a b"_s, u"p"_s, u"<span style=\"A\">"_s), L(u"c"_s, u"p"_s, u"<span style=\"a\">"_s)}), {}},
        {"text before the current span", lines({L(u"a b"_s), u"<p>x"_s + S + u"c</span></p>"_s}), {}},
        {"attributes on the current opening tag", lines({L(u"a b"_s), u"<p class=\"k\">"_s + S + u"c</span></p>"_s}), {}},
        {"text after the previous span", lines({u"<p>"_s + S + u"a b</span>x</p>"_s, L(u"c"_s)}), {}},
        {"span without attributes", lines({u"<p><span>a</span></p>"_s, u"<p><span>b</span></p>"_s}), {}},
        {"span tag with empty attributes", lines({u"<p><span >a</span></p>"_s, u"<p><span >b</span></p>"_s}), {}},
        {"no spans at all", lines({u"<p>a b</p>"_s, u"<p>c d</p>"_s, u"<h1>e</h1>"_s}), {}},
        {"current line has no closing span", lines({L(u"a"_s), u"<p>"_s + S + u"b</p>"_s}), {}},
        {"previous line is no paragraph", lines({u"<div>"_s + S + u"a</span></div>"_s, L(u"b"_s)}), {}},
        {"last text only whitespace", lines({L(u" \t"_s), L(u"b"_s)}), {}},
        {"first text only whitespace", lines({L(u"a"_s), L(u"  "_s)}), {}},
        {"last text ends in <", lines({L(u"a <"_s), L(u"b"_s)}), {}},
        {"last text ends in a tag", lines({L(u"a <b>c</b>"_s), L(u"d"_s)}), {}},
        {"first text starts with a tag", lines({L(u"a"_s), L(u"<b>c</b>"_s)}), {}},
        {"first text starts with >", lines({L(u"a"_s), L(u">c"_s)}), {}},
    };
    for (const char16_t ch : {u'.', u'?', u'!', u'"', u'\'', u'>', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2026'}) {
        cases.push_back({"excluded final character", lines({L(u"끝"_s + QChar(ch)), L(u"b"_s)}), {}});
        // The final character is looked up after trailing whitespace is trimmed, so spaces behind
        // a closing quote or full stop must not make the line joinable.
        cases.push_back({"excluded final character before spaces", lines({L(u"끝"_s + QChar(ch) + u"  "_s), L(u"b"_s)}), {}});
    }
    run_cases(cases);
    // Characters outside the list do join.
    for (const char16_t ch : {u',', u';', u':', u')', u'-', u'\u300D'}) {
        // Accepted punctuation stays attached to the word: for a comma, w1 is "끝," and not "끝".
        const QString w1 = u"끝"_s + QChar(ch);
        EXPECT_EQ(merged(lines({L(w1), L(u"b"_s)})), L(M(u""_s, w1, u"b"_s, u""_s))) << int(ch);
    }
}

// Spans with different attributes may still join when one font carries Hangul and the other Latin
// text at the same size and weight. The marker then ends the first line's span, and what is left
// of the second line keeps its own span, so no text changes font.
TEST(TagMerge, AsksAcrossAHangulAndALatinFont)
{
    // As pdfLaTeX + ko.TeX sets them: Hangul in one font, Latin letters,
    // digits and punctuation in another of the same size.
    const QString H = u"<span style=\"font-family:'nanummjm';font-size:10.9pt;\">"_s;
    const QString C = u"<span style=\"font-family:'CMR10';font-size:10.9pt;\">"_s;
    // A second Hangul font at the size of H: a change from one Hangul font to another must still
    // block the join.
    const QString G = u"<span style=\"font-family:'nanumgtm';font-size:10.9pt;\">"_s;
    const QString big = u"<span style=\"font-family:'CMR12';font-size:14.3pt;\">"_s;
    // Same size as H but heavier; it shows that weight is compared as well, even between a Hangul
    // and a Latin font.
    const QString bold = u"<span style=\"font-family:'CMBX10';font-size:10.9pt;font-weight:bold;\">"_s;
    const QString e = u"</span>"_s;
    // In the first case "1" meets "월에 나온 판". The marker is (none, 1, 월에, 나온), since span tags
    // stand between 지난해 and the digit, and " 나온 판" follows in a Hangul span. In the last case a
    // full stop is accepted as w2: the excluded characters count only at the end of the upper
    // line.
    run_cases({
        {"a digit before its counter: each keeps its span",
         lines({u"<p>"_s + H + u"지난해"_s + e + u" "_s + C + u"1"_s + e + u"</p>"_s, L(u"월에 나온 판"_s, u"p"_s, H)}),
         u"<p>"_s + H + u"지난해"_s + e + u" "_s + C + M({}, u"1"_s, u"월에"_s, u"나온"_s) + e + H + u" 나온 판"_s + e +
             u"</p>"_s},
        {"a Hangul line end before a Latin word",
         lines({L(u"글꼴 이름은"_s, u"p"_s, H), u"<p>"_s + C + u"ko.TeX"_s + e + H + u"이"_s + e + u"</p>"_s}),
         u"<p>"_s + H + u"글꼴 "_s + M(u"글꼴"_s, u"이름은"_s, u"ko.TeX"_s, {}) + e + H + u"이"_s + e + u"</p>"_s},
        {"the second line held only the word: no empty span",
         lines({L(u"(app)"_s, u"p"_s, C), L(u"에"_s, u"p"_s, H)}),
         u"<p>"_s + C + M({}, u"(app)"_s, u"에"_s, {}) + e + u"</p>"_s},
        {"the same across a page break in a heading",
         lines({L(u"제"_s, u"h3"_s, H), u""_s, L(u"2"_s, u"h3"_s, QString(H).replace(u"nanummjm"_s, u"CMR12"_s))}),
         u"<h3>"_s + H + M({}, u"제"_s, u"2"_s, {}) + e + u"</h3>"_s},
        {"two Hangul fonts stay apart", lines({L(u"프로그램"_s, u"p"_s, H), L(u"을 설치"_s, u"p"_s, G)}), {}},
        {"another size stays apart", lines({L(u"장"_s, u"p"_s, H), L(u"1"_s, u"p"_s, big)}), {}},
        {"another weight stays apart", lines({L(u"낱말"_s, u"p"_s, H), L(u"X"_s, u"p"_s, bold)}), {}},
        {"a joined line that ends in the marker is not joined again",
         lines({L(u"끝"_s, u"p"_s, H), L(u"."_s, u"p"_s, C), L(u"다음"_s, u"p"_s, H)}),
         u"<p>"_s + H + M({}, u"끝"_s, u"."_s, {}) + e + u"</p>"_s + u"\n"_s + L(u"다음"_s, u"p"_s, H)},
    });
}

// A joined line becomes the upper line for the next one, so its last span and last word decide
// whether the chain goes on. With "aa bb", "cc", "ff gg" the first join uses up "cc", the line
// then ends in a marker, and "ff gg" stays separate. In the later-span case the joined line ends
// in the b="2" span, so "s1 t1" joins and "k1", with a="1", does not.
TEST(TagMerge, ChainsOfLines)
{
    run_cases({
        {"three lines, two markers", lines({L(u"aa bb"_s), L(u"cc dd ee"_s), L(u"ff gg"_s)}),
         L(u"aa "_s + M(u"aa"_s, u"bb"_s, u"cc"_s, u"dd"_s) + u" dd "_s + M(u"dd"_s, u"ee"_s, u"ff"_s, u"gg"_s) +
           u" gg"_s)},
        {"single-word middle line ends the chain", lines({L(u"aa bb"_s), L(u"cc"_s), L(u"ff gg"_s)}),
         lines({L(u"aa "_s + M(u"aa"_s, u"bb"_s, u"cc"_s, u""_s)), L(u"ff gg"_s)})},
        {"the chain goes on in the current line's later span",
         lines({L(u"x1 y1"_s, u"p"_s, u"<span a=\"1\">"_s),
                u"<p><span a=\"1\">z1 w1</span><span b=\"2\">u1 v1</span></p>"_s,
                L(u"s1 t1"_s, u"p"_s, u"<span b=\"2\">"_s), L(u"k1"_s, u"p"_s, u"<span a=\"1\">"_s)}),
         lines({u"<p><span a=\"1\">x1 "_s + M(u"x1"_s, u"y1"_s, u"z1"_s, u"w1"_s) + u" w1</span><span b=\"2\">u1 "_s +
                    M(u"u1"_s, u"v1"_s, u"s1"_s, u"t1"_s) + u" t1</span></p>"_s,
                L(u"k1"_s, u"p"_s, u"<span a=\"1\">"_s)})},
        // w1 "span" after "<": the join cuts that "<span" in two, so it is no
        // span tag any more and the next line still joins the real one.
        {"a join that cuts a span tag start", lines({L(u"x y"_s), L(u"a <span "_s), L(u"b c"_s), L(u"d e"_s)}),
         L(u"x "_s + M(u"x"_s, u"y"_s, u"a"_s, u""_s) + u" <"_s + M(u""_s, u"span"_s, u"b"_s, u"c"_s) + u" "_s +
           M(u""_s, u"c"_s, u"d"_s, u"e"_s) + u" e"_s)},
    });
}

TEST(TagMerge, LongChainKeepsEveryQuestion)
{
    // Lines of words without punctuation join into one line; every break
    // becomes one question that the judgement reader gets back.
    QStringList in;
    // Each i that leaves 3 when divided by 7 gives a blank line, 429 of them, and 2999 is one, so
    // the input ends in a blank line. The other 2571 lines have 2570 breaks between them.
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
        in << (i % 7 == 3 ? u""_s : L(u"a%1 b%1"_s.arg(i)));
    }
    const QString out = merged(in.join(u'\n'));
    // One line, plus the input's last line, which is blank.
    EXPECT_EQ(out.count(u'\n'), 1);
    EXPECT_TRUE(out.endsWith(u"</span></p>\n"_s));
    const auto found = find_judgement_markers(out);
    std::vector<int> kept;
    for (int i = 0; i < n; ++i)
        if (i % 7 != 3) kept.push_back(i);
    // Must be fatal, as the loop below indexes found by the positions in kept.
    ASSERT_EQ(found.size(), kept.size() - 1);
    for (size_t k = 0; k + 1 < kept.size(); ++k) {
        // From the second break on, the word before w1 is the previous
        // marker's end: no prev_w.
        const WordPair expected{k == 0 ? u"a0"_s : QString(), u"b%1"_s.arg(kept[k]), u"a%1"_s.arg(kept[k + 1]),
                                u"b%1"_s.arg(kept[k + 1])};
        ASSERT_EQ(found[k].pair, expected) << k;
    }
}

TEST(TagMerge, StopTestIsAskedBeforeEachLine)
{
    // Four lines, the blank one included, so a full run asks the stop test four times.
    const QString text = lines({L(u"a"_s), L(u"b"_s), u""_s, L(u"c."_s)});
    int asked = 0;
    // The limit lies above four, so the test never says stop; the count then proves one question
    // for each line and none after the last.
    EXPECT_TRUE(merge_tag_lines(text, [&] { return ++asked > 4; }).has_value());
    EXPECT_EQ(asked, 4);
    // Stops at the first line, at the blank one and at the last. Even the stop at line four, with
    // three lines done, yields no value instead of partial text, and the test is not asked again
    // once it has said stop.
    for (int stop_at : {1, 3, 4}) {
        asked = 0;
        EXPECT_FALSE(merge_tag_lines(text, [&] { return ++asked >= stop_at; }).has_value()) << stop_at;
        EXPECT_EQ(asked, stop_at);
    }
}

// Gives each test its own folder, log file and running flag, so files and log records of one test
// cannot reach another.
class TagMergeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test works with paths in a folder
        // that could not be made.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(log::open(path(u"app.log"_s)));
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the log is closed when dir removes its folder;
        // an open file could block that on Windows.
        log::close();
        // Runs after failed tests too, so an override set by one test does not carry over to the
        // next.
        set_line_ending_override({});
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // A log that is not on disk reads as empty text, which lets a test state "nothing was logged"
    // without first asking whether the file exists.
    QString log_text() const { return QString::fromUtf8(QFile::exists(path(u"app.log"_s)) ? test::read_file(path(u"app.log"_s)) : QByteArray()); }

    QTemporaryDir dir;
    // merge_tags_file takes the flag as its stop signal; a test sets it to false to ask for a
    // stop.
    std::atomic<bool> running{true};
};

TEST_F(TagMergeFile, WritesMergedTextWithPlatformLineEnds)
{
    const QString in = path(u"doc_raw.xhtml"_s);
    // The input has CR LF line ends, yet the expected text is first built with plain line feeds:
    // the ends are normalised on reading and put back in the platform's form on writing.
    test::write_file(in, (L(u"hello wor"_s) + u"\r\n"_s + L(u"ld again now"_s) + u"\r\n"_s).toUtf8());
    const QString out = path(u"doc_raw_merged.xhtml"_s);
    ASSERT_TRUE(merge_tags_file(in, out, running));
    QString expected = L(u"hello "_s + M(u"hello"_s, u"wor"_s, u"ld"_s, u"again"_s) + u" again now"_s) + u"\n"_s;
#ifdef Q_OS_WIN
    expected.replace(u"\n"_s, u"\r\n"_s);
#endif
    EXPECT_EQ(test::read_file(out), expected.toUtf8());
    // A successful merge leaves no log record, so text in the log can be taken as a sign of
    // failure.
    EXPECT_EQ(log_text(), QString());
}

// The file is merged on its bytes where it can be: the result is exactly what
// reading it as text, merging and writing it back gives, for every shape of
// file the text reader accepts, and the same failure for one it refuses.
TEST_F(TagMergeFile, BytePathEqualsTheTextPath)
{
    // Two lines that join, so the cases built on it compare a real merge and not just a copy.
    const QByteArray join = (L(u"가나 다라"_s) + u"\n"_s + L(u"마바 사"_s)).toUtf8();
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"LF, trailing LF", join + "\n"},
        {"CR LF", (L(u"a bc"_s) + u"\r\n"_s + L(u"de f"_s) + u"\r\n"_s).toUtf8()},
        {"lone CR and CR CR LF", (L(u"a bc"_s) + u"\r"_s + L(u"de f"_s) + u"\r\r\n"_s + L(u"g"_s)).toUtf8()},
        {"byte-order mark", QByteArray("\xEF\xBB\xBF") + join},
        {"byte-order mark only", QByteArray("\xEF\xBB\xBF")},
        {"empty file", QByteArray()},
        {"mark in the middle", join + QByteArray("\xEF\xBB\xBF")},
        {"noncharacter (text path)", join + QByteArray("\xEF\xBF\xBF\n")},
        {"four-byte characters", (L(u"a \U0001F600"_s) + u"\n"_s + L(u"\U0001F601 b"_s)).toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = path(u"in.xhtml"_s);
        test::write_file(in, c.bytes);
        const auto bytes = merge_tag_file_bytes(in);
        // An empty file, or one with nothing but a byte-order mark, must still give a value here:
        // empty bytes are a valid result, distinct from a stopped merge.
        ASSERT_TRUE(bytes.has_value());
        const QString out = path(u"out.xhtml"_s);
        // The same input takes three routes: merged to bytes in memory, merged from file to file,
        // and read as text, merged and encoded again. The first is compared with each of the
        // others, so all three must agree.
        ASSERT_TRUE(merge_tag_file_to(in, out));
        EXPECT_EQ(test::read_file(out).toStdString(), bytes->toStdString());
        const auto text = merge_tag_lines(read_text_file(in));
        ASSERT_TRUE(text.has_value());
        QByteArray expected = text->toUtf8();
#ifdef Q_OS_WIN
        // The bytes from merge_tag_file_bytes already carry the platform's line ends, so the text
        // result needs them as well before the comparison.
        expected.replace("\n", "\r\n");
#endif
        EXPECT_EQ(bytes->toStdString(), expected.toStdString());
    }
    // Bytes that are not UTF-8 fail as the text reader fails.
    const struct {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"invalid byte", QByteArray("<p>\xff</p>")},
        {"overlong slash", QByteArray("<p>\xC0\xAF</p>")},
        {"surrogate", QByteArray("<p>\xED\xA0\x80</p>")},
        {"above U+10FFFF", QByteArray("<p>\xF4\x90\x80\x80</p>")},
        {"cut short", QByteArray("<p>\xEA\xB0")},
    };
    // Each bad file is read by the text reader first, and its message becomes the yardstick for
    // both byte routes.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const QString in = path(u"bad.xhtml"_s);
        test::write_file(in, c.bytes);
        QString text_error, bytes_error;
        try {
            read_text_file(in);
        } catch (const std::exception& e) {
            text_error = error_message(e);
        }
        try {
            merge_tag_file_bytes(in);
        } catch (const std::exception& e) {
            bytes_error = error_message(e);
        }
        // Without this, a file that no route refused would pass, as two empty messages compare
        // equal.
        EXPECT_FALSE(text_error.isEmpty());
        EXPECT_EQ(bytes_error, text_error);
        QString to_error;
        try {
            merge_tag_file_to(in, path(u"none.xhtml"_s));
        } catch (const std::exception& e) {
            to_error = error_message(e);
        }
        EXPECT_EQ(to_error, text_error);
        // The refusal must come before an output file appears under its final name.
        EXPECT_FALSE(QFile::exists(path(u"none.xhtml"_s)));
    }
}

// Where CR LF is the line ending (as on Windows), the merged file has it on
// every line: on the path that writes as the merge goes (plain LF UTF-8, in
// one piece or several) and on the one that merges in memory (other line
// endings, bytes the fast check does not vouch for), for the command line and
// the batch alike.
TEST_F(TagMergeFile, MergedFileUsesTheLineEndingSetForThePlatform)
{
    // Makes CR LF the line end on every platform, so this behaviour is also tested away from
    // Windows.
    set_line_ending_override("\r\n");
    const QByteArray two = (L(u"가나 다라"_s) + u"\n"_s + L(u"마바 사"_s) + u"\n"_s).toUtf8();
    QByteArray big;
    for (int i = 0; i < 20000; ++i) big += (L(u"가나 다라 %1"_s.arg(i)) + u"\n"_s).toUtf8();   // 2 MB: written in several pieces
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"LF, written as it merges", two},
        {"LF, several pieces", big},
        {"CR LF, merged in memory", QByteArray(two).replace("\n", "\r\n")},
        {"noncharacter, merged in memory", two + QByteArray("\xEF\xBF\xBF\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = path(u"in.xhtml"_s);
        test::write_file(in, c.bytes);
        const auto text = merge_tag_lines(read_text_file(in));
        ASSERT_TRUE(text.has_value());
        // The text read from the file has plain line feeds, even for the CR LF case, so replacing
        // each one yields exactly one CR LF and never a doubled CR.
        const QByteArray expected = text->toUtf8().replace("\n", "\r\n");
        const QString to = path(u"to.xhtml"_s), batch = path(u"batch.xhtml"_s);
        ASSERT_TRUE(merge_tag_file_to(in, to));
        ASSERT_TRUE(merge_tags_file(in, batch, running));
        for (const QString& out : {to, batch}) {
            SCOPED_TRACE(QFileInfo(out).fileName().toStdString());
            const QByteArray bytes = test::read_file(out);
            // Keeps the count below from passing at zero against zero.
            EXPECT_TRUE(bytes.contains("\r\n"));
            // Each CR LF contains one line feed, so equal counts mean that no line feed stands
            // alone.
            EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << "a line feed without CR";
            // Compared as a bool, so a failure does not print two documents of megabytes.
            EXPECT_TRUE(bytes == expected);
        }
    }
}

// Stopped part way, the file written as the merge goes is dropped: the old
// output stays as it was and no temporary file is left behind.
TEST_F(TagMergeFile, StoppedStreamingMergeLeavesTheOldOutput)
{
    QByteArray doc;
    for (int i = 0; i < 20000; ++i) doc += (L(u"가나 다라 %1"_s.arg(i)) + u"\n"_s).toUtf8();   // 2 MB: pieces are written before the stop
    const QString in = path(u"big.xhtml"_s), out = path(u"big_merged.xhtml"_s);
    test::write_file(in, doc);
    // An existing output makes the difference visible between leaving the file alone and replacing
    // it with a partial merge.
    test::write_file(out, "old");
    int asked = 0;
    // The answer turns to stop at question 15001, about three quarters through the 20000 lines.
    EXPECT_FALSE(merge_tag_file_to(in, out, [&] { return ++asked > 15000; }));
    EXPECT_EQ(test::read_file(out), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);   // in, out, app.log
}

TEST_F(TagMergeFile, StoppedBeforeTheFirstLineWritesNothing)
{
    const QString in = path(u"in.xhtml"_s);
    test::write_file(in, L(u"a"_s).toUtf8());
    // A stop is reported as false, like an error, but must not be logged as one; the empty log is
    // what tells the two apart.
    running = false;
    EXPECT_FALSE(merge_tags_file(in, path(u"out.xhtml"_s), running));
    EXPECT_FALSE(QFile::exists(path(u"out.xhtml"_s)));
    EXPECT_EQ(log_text(), QString());
}

TEST_F(TagMergeFile, FailuresAreLoggedAndLeaveNoOutput)
{
    test::write_file(path(u"bad.xhtml"_s), QByteArray("<p>\xff\xfe</p>\n"));
    test::write_file(path(u"good.xhtml"_s), L(u"a"_s).toUtf8());
    // A folder stands where the output should go, so this case fails on the output side although
    // its input is valid.
    QDir(dir.path()).mkdir(u"a_folder"_s);
    const struct {
        const char* name;
        QString in, out;
    } cases[] = {
        {"invalid UTF-8", path(u"bad.xhtml"_s), path(u"out1.xhtml"_s)},
        {"missing input", path(u"missing.xhtml"_s), path(u"out2.xhtml"_s)},
        {"output is a folder", path(u"good.xhtml"_s), path(u"a_folder"_s)},
    };
    for (const auto& c : cases) {
        // The cases share one log, so the text added since this point is the current case's
        // record.
        const qsizetype before = log_text().size();
        EXPECT_FALSE(merge_tags_file(c.in, c.out, running)) << c.name;
        const QString record = log_text().mid(before);
        EXPECT_TRUE(record.contains(u" - ERROR - Batch Merge Error: "_s)) << c.name << ": " << record.toStdString();
        // The message is followed by a line feed and the trace.
        const qsizetype at = record.indexOf(u"Batch Merge Error: "_s);
        const qsizetype lf = record.indexOf(u'\n', at);
        // The label "Batch Merge Error: " is 19 characters long, so a line feed beyond at + 19
        // means that the message itself is not empty. The next check asks for text after that line
        // feed.
        EXPECT_GT(lf, at + 19) << c.name;
        EXPECT_GT(record.size(), lf + 1) << c.name;
    }
    EXPECT_FALSE(QFile::exists(path(u"out1.xhtml"_s)));
    EXPECT_FALSE(QFile::exists(path(u"out2.xhtml"_s)));
    EXPECT_TRUE(QFileInfo(path(u"a_folder"_s)).isDir());
}

// The merge against a plain reference: the same rules written with
// backtracking patterns over a list of lines, joins rebuilt from scratch each
// time. Random documents mix joinable lines, blank lines, case changes,
// several spans, tags and the characters that block a join.
namespace {

// The same whitespace ranges appear in kWord, negated and joined by "<" and ">". The two lists
// must stay in step: a character in one alone could count as both space and word, or as neither.
const QString kWs = u"[\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}]"_s;
const QString kWord = u"[^<>\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}]+"_s;

// Keeps the finished lines in out. Each filled line is tried against the last filled line there:
// on a match that line is rewritten, otherwise the new line is appended. The last spans are
// searched anew each time, so chains need no state of their own. It joins equal span attributes
// only; the spans random_document draws name no fonts, so joins between fonts do not arise.
QString reference_merge(const QString& text)
{
    using RE = QRegularExpression;
    const auto ci = RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption;
    // The greedy first group moves as far right as it can, so group 2 is the last span tag with
    // which the rest still matches. Only whitespace may stand between its closing tag and the end
    // tag; an "x" there prevents the match.
    static const RE prev_rx(u"\\A(.*)(<span"_s + kWs + u"[^>]+>)(.*?)</span>"_s + kWs + u"*</(p|h[1-6])>\\z"_s, ci);
    // The span must follow the opening tag at once, whitespace aside. The lazy text group stops at
    // the first closing span, and group 4 keeps all that follows, the line's end tag included.
    static const RE cur_rx(u"\\A<(p|h[1-6])>"_s + kWs + u"*(<span"_s + kWs + u"[^>]+>)(.*?)</span>(.*)\\z"_s, ci);
    static const RE w1_rx(u"("_s + kWord + u")"_s + kWs + u"*\\z"_s);
    // A neighbour needs at least one whitespace character between it and the broken word. If a
    // bracket stands there instead, the pattern fails and the field stays empty; next_w_rx mirrors
    // this on the other side.
    static const RE prev_w_rx(u"("_s + kWord + u")"_s + kWs + u"+\\z"_s);
    static const RE w2_rx(u"\\A"_s + kWs + u"*("_s + kWord + u")"_s);
    static const RE next_w_rx(u"\\A"_s + kWs + u"+("_s + kWord + u")"_s);
    static const QString excluded = u"\u2018\u2019\u201C\u201D\u2026!\"'.>?"_s;

    QStringList out;
    for (const QString& line : text.split(u'\n')) {
        if (is_blank(line)) {
            out << line;
            continue;
        }
        // Looks past blank lines to the last filled one. Reaching -1 means that only blank lines
        // came before, so there is nothing to join to.
        qsizetype pi = out.size() - 1;
        while (pi >= 0 && is_blank(out[pi])) --pi;
        const auto append = [&] { out << line; };
        if (pi < 0) { append(); continue; }
        const QString p = strip(out[pi]);
        const QString c = strip(line);
        const auto mp = prev_rx.match(p);
        const auto mc = cur_rx.match(c);
        if (!mp.hasMatch() || !mc.hasMatch()) { append(); continue; }
        if (mp.captured(4).toLower() != mc.captured(1).toLower()) { append(); continue; }
        const QString ptag = mp.captured(2), ctag = mc.captured(2);
        // Cuts off "<span" (5 characters) and ">" (1). For a 16-character tag with style="a", that
        // leaves 10 characters, and strip removes the leading space. The comparison respects case,
        // unlike the one of tag names above.
        if (strip(QStringView(ptag).sliced(5, ptag.size() - 6)) != strip(QStringView(ctag).sliced(5, ctag.size() - 6))) {
            append();
            continue;
        }
        const QString last = mp.captured(3), first = mc.captured(3);
        const QString t1 = rstrip(last), t2 = lstrip(first);
        if (t1.isEmpty() || excluded.contains(t1.back()) || t2.isEmpty() || t2.front() == u'<') { append(); continue; }
        const auto m1 = w1_rx.match(last);
        const auto m2 = w2_rx.match(first);
        // Brackets are not word characters, so these patterns also refuse an upper text ending in
        // "<" and a lower one starting with ">", which the test above lets through.
        if (!m1.hasMatch() || !m2.hasMatch()) { append(); continue; }
        // The cut is at the start of w1 and, below, at the end of w2. Whitespace after w1 and
        // before w2 is in neither part and so disappears.
        const QString before = last.left(m1.capturedStart(1));
        const QString after = first.mid(m2.capturedEnd(1));
        const auto mpw = prev_w_rx.match(before);
        const auto mnw = next_w_rx.match(after);
        const WordPair pair{mpw.hasMatch() ? mpw.captured(1) : QString(), m1.captured(1), m2.captured(1),
                            mnw.hasMatch() ? mnw.captured(1) : QString()};
        // The match ran on the stripped line, so its indentation is put back here; whitespace at
        // the line's end is not.
        const QString lead = out[pi].left(out[pi].size() - lstrip(out[pi]).size());
        out[pi] = lead + mp.captured(1) + ptag + before + before_marker(pair) + after + u"</span>"_s + mc.captured(4);
        // Removes the blank lines between the two joined lines. The current line is not appended,
        // as its content now sits in out[pi].
        out.erase(out.begin() + pi + 1, out.end());
    }
    return out.join(u'\n');
}

QString random_document(std::mt19937& rng)
{
    // Repeated entries act as weights: half the draws give "p", so many neighbouring lines have
    // matching tags. The div entries can never join.
    static const QString tags[] = {u"p"_s, u"p"_s, u"p"_s, u"p"_s, u"p"_s, u"P"_s, u"h2"_s, u"H2"_s, u"h3"_s, u"div"_s};
    static const QString spans[] = {u"<span style=\"a\">"_s, u"<span style=\"a\">"_s, u"<span style=\"a\">"_s,
                                    u"<span style=\"a\">"_s, u"<SPAN\tstyle=\"a\" >"_s,
                                    u"<span style=\"b\">"_s, u"<span  style=\"A\">"_s, u"<span >"_s, u"<span>"_s,
                                    u"<span\u3000style=\"a\">"_s, u"<span\u00A0style=\"a\"\u2003>"_s};
    static const QString closes[] = {u"</span>"_s, u"</span>"_s, u"</SPAN>"_s};
    // Lone brackets and unfinished "<span" pieces put false tag starts inside texts, where the
    // merge and the patterns must agree on which span is the real one.
    static const QString tokens[] = {u"가"_s, u"나다"_s, u"ab"_s, u"가"_s, u"나다"_s, u"ab"_s, u" "_s, u" "_s,
                                     u" "_s, u"  "_s, u"\u3000"_s, u"."_s,
                                     u","_s, u"&amp;"_s, u"<b>x</b>"_s, u"<i>"_s, u"\""_s, u">"_s, u"<"_s,
                                     u"\u2019"_s, u"\u2026"_s, u"<span x"_s, u"<span"_s, u"<span "_s,
                                     u"\u2003"_s, u"\u0085"_s, u"\U0001F600"_s, u"<span\u3000"_s};
    static const QString blanks[] = {u""_s, u"  "_s, u"\u3000"_s, u"\t"_s};
    static const QString indents[] = {u""_s, u""_s, u"  "_s, u"\t"_s, u"\u00A0"_s};
    // Five of seven draws are empty, since an "x" before the first span or after the last one
    // blocks a join on that side.
    static const QString gaps[] = {u""_s, u""_s, u""_s, u""_s, u""_s, u" "_s, u"x"_s};

    const auto text = [&] {
        QString t;
        // One to five tokens, so a text is never empty, though it can consist of whitespace alone.
        for (int i = 1 + int(rng() % 5); i > 0; --i) t += tokens[rng() % std::size(tokens)];
        return t;
    };
    QStringList lines;
    const int n = 1 + int(rng() % 12);
    for (int i = 0; i < n; ++i) {
        if (rng() % 5 == 0) {
            lines << blanks[rng() % std::size(blanks)];
            continue;
        }
        const QString tag = tags[rng() % std::size(tags)];
        QString closing = rng() % 6 == 0 ? tag.toUpper() : tag;
        QString line = indents[rng() % std::size(indents)] + u"<"_s + tag + u">"_s + gaps[rng() % std::size(gaps)];
        // One line in three has two or three spans, the others one. With several, the upper line
        // joins by its last span and the lower by its first.
        for (int k = rng() % 3 == 0 ? 2 + int(rng() % 2) : 1; k > 0; --k)
            line += spans[rng() % std::size(spans)] + text() + closes[rng() % std::size(closes)];
        line += gaps[rng() % std::size(gaps)] + u"</"_s + closing + u">"_s + blanks[rng() % std::size(blanks)];
        lines << line;
    }
    return lines.join(u'\n');
}

} // namespace

TEST(TagMerge, AgreesWithReferenceOnRandomDocuments)
{
    // A fixed seed repeats the same sequence, so a failing document turns up again on the next run
    // of the same build.
    std::mt19937 rng(2024);
    int joined = 0;
    const int rounds = 8000;
    for (int round = 0; round < rounds; ++round) {
        const QString doc = random_document(rng);
        const QString expected = reference_merge(doc);
        // Stops at the first document that differs and prints it. merged() has by then compared
        // the byte and piecewise forms on it too.
        ASSERT_EQ(merged(doc).toStdString(), expected.toStdString()) << doc.toStdString();
        // Adds 1 for a document with at least one marker, however many it has, so the check at the
        // end demands more than 800 of the 8000 documents with a join.
        joined += expected.count(u"llm_gramma_before"_s) > 0;
    }
    // The documents must exercise joins, not only refusals.
    EXPECT_GT(joined, rounds / 10);
}
