// Marker writers and the judgement, review and highlight readers.
#include "spacing/Markers.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

using namespace Qt::StringLiterals;

using namespace xp;

namespace {

// Checks the functions that write marker elements and the three scanners that find them in text:
// judgement (questions still to be decided), review (both kinds with their fields) and highlight
// (extents only). Small helpers flatten each scanner's result into strings, which tables of cases
// compare with expected ones. Round trips feed written markers back to the readers, and a last
// test compares the scanners with regular expressions on random text. B and A stop before the
// tag's ">", so that a case can append attributes of its own; they are 29 and 28 characters long,
// which the expected offsets build on.
const QString B = QStringLiteral("<em class=\"llm_gramma_before\"");
const QString A = QStringLiteral("<em class=\"llm_gramma_after\"");

std::string s(const QString& q) { return q.toStdString(); }

// "[start,end) prev|w1|w2|next" per match, so a failing case prints readably.
std::vector<std::string> judged(const QString& text)
{
    std::vector<std::string> out;
    for (const auto& m : find_judgement_markers(text)) {
        out.push_back(std::to_string(m.start) + "," + std::to_string(m.end) + " " + s(m.pair.prev_w) + "|" +
                      s(m.pair.w1) + "|" + s(m.pair.w2) + "|" + s(m.pair.next_w));
    }
    return out;
}

// One string per match: "start,end kind prev|next|before|result|content", with end exclusive. The
// source field is not shown, so tests that care about it read the match itself.
std::vector<std::string> reviewed(const QString& text)
{
    std::vector<std::string> out;
    for (const auto& m : find_review_markers(text)) {
        out.push_back(std::to_string(m.start) + "," + std::to_string(m.end) + " " +
                      (m.kind == MarkerKind::Before ? "B" : "A") + " " + s(m.prev) + "|" + s(m.next) + "|" +
                      s(m.before) + "|" + s(m.result) + "|" + s(m.content));
    }
    return out;
}

// Here the second number is a length, not an end: "B 1+51" covers positions 1 up to but not
// including 52. Matches stay in the order the scanner returns them, which the overlap case depends
// on.
std::vector<std::string> highlighted(const QString& line)
{
    std::vector<std::string> out;
    for (const auto& m : find_highlight_markers(line)) {
        out.push_back(std::string(m.kind == MarkerKind::Before ? "B " : "A ") + std::to_string(m.start) + "+" +
                      std::to_string(m.length));
    }
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(MarkerWriters, ExactFragments)
{
    // The fields are in reading order: previous word, the two halves in question, next word. The
    // halves become the content, joined by one space, and the neighbours become attributes that
    // are written even when empty.
    const WordPair p{u"hello"_s, u"wor"_s, u"ld"_s, u"again"_s};
    EXPECT_EQ(before_marker(p),
              u"<em class=\"llm_gramma_before\" data-prev=\"hello\" data-next=\"again\">wor ld</em>"_s);
    EXPECT_EQ(before_marker(WordPair{{}, u"a"_s, u"b"_s, {}}),
              u"<em class=\"llm_gramma_before\" data-prev=\"\" data-next=\"\">a b</em>"_s);
    EXPECT_EQ(restore_marker(u"p"_s, u"n"_s, u"x y"_s),
              u"<em class=\"llm_gramma_before\" data-prev=\"p\" data-next=\"n\">x y</em>"_s);
    // Empty content is written as an empty element. The judgement rule does not take it as a
    // question, since it holds no whitespace to split at; a case below covers that.
    EXPECT_EQ(restore_marker({}, {}, {}), u"<em class=\"llm_gramma_before\" data-prev=\"\" data-next=\"\"></em>"_s);
}

TEST(MarkerWriters, AfterMarkerJoinsOnlyForExactNospaced)
{
    // Only the exact string "nospaced" joins the halves. Different case, a trailing space, an
    // empty verdict or an unknown one keep the space, while data-result carries the verdict
    // unchanged.
    const WordPair p{u"이"_s, u"하"_s, u"나"_s, u"둘"_s};
    const struct {
        QString verdict;
        QString content;
    } cases[] = {
        {u"spaced"_s, u"하 나"_s},       {u"nospaced"_s, u"하나"_s},     {u"ambiguous"_s, u"하 나"_s},
        {u"NoSpaced"_s, u"하 나"_s},     {u"nospaced "_s, u"하 나"_s},   {u""_s, u"하 나"_s},
        {u"그 외"_s, u"하 나"_s},
    };
    for (const auto& c : cases) {
        const QString expected = u"<em class=\"llm_gramma_after\" data-prev=\"이\" data-next=\"둘\" data-before=\"하 나\" "
                                 u"data-result=\""_s +
                                 c.verdict + u"\">"_s + c.content + u"</em>"_s;
        EXPECT_EQ(after_marker(p, c.verdict), expected) << s(c.verdict);
    }
}

TEST(MarkerWriters, RoundTripThroughReaders)
{
    // The pairs cover empty neighbours, character references, which must come back as written and
    // not decoded, and an emoji that takes two UTF-16 units, so that offsets have to count QString
    // units and not characters.
    const WordPair pairs[] = {
        {u"hello"_s, u"wor"_s, u"ld"_s, u"again"_s},
        {{}, u"가"_s, u"나"_s, {}},
        {u"&amp;x"_s, u"A&#233;"_s, u"b&lt;"_s, u"끝"_s},
        {u"앞"_s, u"😀"_s, u"뒤"_s, {}},
    };
    for (const WordPair& p : pairs) {
        const QString text = u"<p><span>앞 "_s + before_marker(p) + u" 뒤</span></p>"_s;
        const auto j = find_judgement_markers(text);
        ASSERT_EQ(j.size(), 1u) << s(text);
        EXPECT_EQ(j[0].pair, p);
        // Cutting [start,end) out of the text must give back the exact marker, so a caller can
        // replace that range without touching the markup around it.
        EXPECT_EQ(text.mid(j[0].start, j[0].end - j[0].start), before_marker(p));

        const auto r = find_review_markers(text);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].kind, MarkerKind::Before);
        EXPECT_EQ(r[0].content, p.w1 + u' ' + p.w2);
        EXPECT_EQ(r[0].prev, p.prev_w);
        EXPECT_EQ(r[0].next, p.next_w);

        for (const QString& verdict : {u"spaced"_s, u"nospaced"_s, u"ambiguous"_s}) {
            const QString after = after_marker(p, verdict);
            const QString doc = u"x "_s + after + u" y"_s;
            EXPECT_TRUE(find_judgement_markers(doc).empty());
            const auto ra = find_review_markers(doc);
            ASSERT_EQ(ra.size(), 1u);
            EXPECT_EQ(ra[0].kind, MarkerKind::After);
            // The marker starts at 2 because "x " stands before it.
            EXPECT_EQ(ra[0].start, 2);
            EXPECT_EQ(ra[0].end, 2 + after.size());
            EXPECT_EQ(ra[0].before, p.w1 + u' ' + p.w2);
            EXPECT_EQ(ra[0].result, verdict);
            // data-before keeps the spaced form, so the before-marker can be rebuilt exactly even
            // after "nospaced" has removed the space from the content.
            EXPECT_EQ(restore_marker(ra[0].prev, ra[0].next, ra[0].before), before_marker(p));
        }
    }
}

TEST(MarkerWriters, EqualPairsHashAlike)
{
    const WordPair a{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    const WordPair b{QString(u"a"_s), u"b"_s, u"c"_s, u"d"_s};
    // Joined together, the fields of this pair give the same text as those of a, "abcd", but the
    // boundary lies elsewhere. It must count as a different key, so both sets end up with two
    // entries: a and b as one, and this one.
    const WordPair shifted{u"ab"_s, u""_s, u"c"_s, u"d"_s};
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));
    EXPECT_EQ(std::hash<WordPair>{}(a), std::hash<WordPair>{}(b));
    EXPECT_EQ(QSet<WordPair>({a, b, shifted}).size(), 2);
    EXPECT_EQ((std::unordered_set<WordPair>{a, b, shifted}.size()), 2u);
}

// expected holds one string per marker in the form judged() makes; an empty list means that the
// text holds no question.
struct JudgeCase {
    const char* name;
    QString text;
    Strings expected;
};

TEST(JudgementRule, Cases)
{
    // The first case adds up as 29 for B, 14 for each attribute and 9 for ">a b</em>", which gives
    // 66. Content is split at the first whitespace run that works: "a b c" gives "a" and "b c". In
    // "a b\nc d" the first space would leave a line feed in the second word, so the split moves on
    // to the line feed and gives "a b" and "c d". Attributes are optional, but their order, double
    // quotes and single separating space are fixed.
    const JudgeCase cases[] = {
        {"all attributes", B + u" data-prev=\"p\" data-next=\"n\">a b</em>"_s, {"0,66 p|a|b|n"}},
        {"no attributes", B + u">a b</em>"_s, {"0,38 |a|b|"}},
        {"prev alone", B + u" data-prev=\"p\">a b</em>"_s, {"0,52 p|a|b|"}},
        {"next alone", B + u" data-next=\"n\">a b</em>"_s, {"0,52 |a|b|n"}},
        {"empty values", B + u" data-prev=\"\" data-next=\"\">a b</em>"_s, {"0,64 |a|b|"}},
        {"value with line feed and >", B + u" data-prev=\"x\ny>\">a b</em>"_s, {"0,55 x\ny>|a|b|"}},
        {"attributes swapped", B + u" data-next=\"n\" data-prev=\"p\">a b</em>"_s, {}},
        {"further attribute", B + u" data-prev=\"p\" data-next=\"n\" id=\"x\">a b</em>"_s, {}},
        {"single quotes", B + u" data-prev='p' data-next='n'>a b</em>"_s, {}},
        {"two spaces before attribute", B + u"  data-prev=\"p\">a b</em>"_s, {}},
        {"unterminated value", B + u" data-prev=\"p>a b</em>"_s, {}},
        {"upper case tag", u"<EM class=\"llm_gramma_before\">a b</em>"_s, {}},
        {"after-marker is not judged", A + u" data-prev=\"\" data-next=\"\">a b</em>"_s, {}},
        {"two spaces between words", B + u">a  b</em>"_s, {"0,39 |a|b|"}},
        {"unicode whitespace run", B + u">가\u3000\u00A0나</em>"_s, {"0,39 |가|나|"}},
        {"leading space", B + u"> ab cd</em>"_s, {"0,41 ||ab cd|"}},
        {"three words", B + u">a b c</em>"_s, {"0,40 |a|b c|"}},
        {"empty w2", B + u">a </em>"_s, {"0,37 |a||"}},
        {"whitespace run holds a line feed", B + u">a \n b</em>"_s, {"0,40 |a|b|"}},
        {"w1 stops at the line feed", B + u">ab\ncd</em>"_s, {"0,40 |ab|cd|"}},
        {"w2 may not cross a line feed", B + u">a\nb\nc</em>"_s, {}},
        {"later run on the same line", B + u">a b\nc d</em>x"_s, {"0,42 |a b|c d|"}},
        // Without whitespace of its own the content's first word would read
        // over its "</em>": no question, and the scan goes on behind the tag.
        {"no whitespace: not read past </em>", B + u">ab</em> cd</em>"_s, {}},
        {"no whitespace: nothing behind", B + u">ab</em> cd"_s, {}},
        {"no whitespace: stretch broken by line feeds", B + u">ab</em> c\nd\ne</em>"_s, {}},
        {"no whitespace leaves the next marker its own",
         B + u">ab</em> "_s + B + u">c d</em>"_s, {"38,76 |c|d|"}},
        {"restored empty marker beside an after-marker",
         restore_marker({}, {}, {}) + u" "_s + after_marker(WordPair{{}, u"c"_s, u"d"_s, {}}, u"nospaced"_s), {}},
        {"first word with <", B + u">a<b c</em>"_s, {}},
        {"second word with <", B + u">a b<c</em>"_s, {"0,40 |a|b<c|"}},
        {"two markers", B + u">a b</em>, "_s + B + u" data-next=\"z\">c d</em>"_s,
         {"0,38 |a|b|", "40,92 |c|d|z"}},
        {"failed start is skipped", B + B + u">a b</em>"_s, {"29,67 |a|b|"}},
    };
    for (const auto& c : cases) EXPECT_EQ(judged(c.text), c.expected) << c.name;
}

TEST(JudgementRule, DoubleQuoteInWords)
{
    // A quote in prev_w or next_w ends the attribute early: not a question.
    for (const WordPair& p : {WordPair{u"a\"b"_s, u"x"_s, u"y"_s, {}}, WordPair{{}, u"x"_s, u"y"_s, u"\""_s}}) {
        // For the first pair the tag reads data-prev="a"b", so the value ends after a and the rest
        // fits neither a further attribute nor ">". The highlight rule skips to the first ">"
        // without reading attributes and still covers the whole marker.
        const QString m = before_marker(p);
        EXPECT_TRUE(find_judgement_markers(m).empty()) << s(m);
        EXPECT_TRUE(find_review_markers(m).empty()) << s(m);
        EXPECT_EQ(highlighted(m), Strings{"B 0+" + std::to_string(m.size())});
    }
    // A quote in w1 is judged, but its after-marker escapes the review rule.
    const WordPair q{u"p"_s, u"say\""_s, u"hi"_s, u"n"_s};
    const auto j = find_judgement_markers(before_marker(q));
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].pair, q);
    const QString after = after_marker(q, u"spaced"_s);
    EXPECT_TRUE(find_review_markers(after).empty());
    EXPECT_EQ(highlighted(after), Strings{"A 0+" + std::to_string(after.size())});
    // A quote in the verdict does the same to data-result: the value ends empty and x follows
    // where ">" or the next attribute has to be.
    EXPECT_TRUE(find_review_markers(after_marker(WordPair{{}, u"a"_s, u"b"_s, {}}, u"\"x"_s)).empty());
}

TEST(ReviewRule, Cases)
{
    // The review rule takes content up to the next "<", so line feeds, ">" and even nothing at all
    // are accepted, and no whitespace is needed. The class alone decides the kind, even when a
    // before-marker carries data-result. The after-marker case adds up as 28 + 14 + 14 + 18 + 23
    // for the tag's parts and 8 for ">ab</em>", which gives 105.
    const struct {
        const char* name;
        QString text;
        Strings expected;
    } cases[] = {
        {"before-marker", B + u" data-prev=\"p\" data-next=\"n\">a b</em>"_s, {"0,66 B p|n|||a b"}},
        {"after-marker",
         A + u" data-prev=\"p\" data-next=\"n\" data-before=\"a b\" data-result=\"nospaced\">ab</em>"_s,
         {"0,105 A p|n|a b|nospaced|ab"}},
        {"after without data-before", A + u" data-result=\"spaced\">a b</em>"_s, {"0,58 A |||spaced|a b"}},
        {"after without attributes", A + u">x</em>"_s, {"0,35 A ||||x"}},
        {"kind by class alone", B + u" data-before=\"q\" data-result=\"r\">a b</em>"_s, {"0,70 B ||q|r|a b"}},
        {"empty content", B + u"></em>"_s, {"0,35 B ||||"}},
        {"content with > and line feed", B + u">a>\nb</em>"_s, {"0,39 B ||||a>\nb"}},
        {"content with <", B + u">a<b c</em>"_s, {}},
        {"attributes out of order", A + u" data-result=\"x\" data-before=\"a b\">a b</em>"_s, {}},
        {"single space only", A + u"  data-result=\"x\">a b</em>"_s, {}},
        {"other class", u"<em class=\"llm_gramma_other\">a b</em><em class=\"x\">y</em>"_s, {}},
        {"upper case close", B + u">a b</EM>"_s, {}},
        {"markers touching", B + u">a b</em>"_s + A + u">c</em>"_s, {"0,38 B ||||a b", "38,73 A ||||c"}},
        {"failed start is skipped", u"<em class=\""_s + B + u">a b</em>"_s, {"11,49 B ||||a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(reviewed(c.text), c.expected) << c.name;
}

// After-markers of "hybrid" and "local" runs carry data-source right after
// data-result; every reader takes markers with and without it.
TEST(MarkerSource, WrittenAfterTheResultAndReadByEveryRule)
{
    const WordPair p{u"이"_s, u"하"_s, u"나"_s, u"둘"_s};
    const QString with_source = after_marker(p, u"nospaced"_s, u"dictionary");
    EXPECT_EQ(with_source, u"<em class=\"llm_gramma_after\" data-prev=\"이\" data-next=\"둘\" data-before=\"하 나\" "
                           u"data-result=\"nospaced\" data-source=\"dictionary\">하나</em>"_s);
    // An empty source leaves the attribute out, so the result equals that of the call without a
    // source.
    EXPECT_EQ(after_marker(p, u"spaced"_s, {}), after_marker(p, u"spaced"_s)) << "no source, no attribute";

    const struct {
        const char* name;
        QString text;
        const char* source;   // nullptr: the review rule reads no marker
    } cases[] = {
        {"with source", with_source, "dictionary"},
        {"without source", after_marker(p, u"nospaced"_s), ""},
        {"source without result", A + u" data-before=\"a b\" data-source=\"rule\">a b</em>"_s, "rule"},
        {"empty source", A + u" data-result=\"spaced\" data-source=\"\">a b</em>"_s, ""},
        {"source before result", A + u" data-source=\"rule\" data-result=\"spaced\">a b</em>"_s, nullptr},
        {"two spaces before source", A + u" data-result=\"spaced\"  data-source=\"rule\">a b</em>"_s, nullptr},
        {"another attribute after source", A + u" data-result=\"x\" data-source=\"rule\" data-x=\"\">a b</em>"_s,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The <p> around the marker shifts its position, so only the length is compared below, not
        // the start.
        const auto r = find_review_markers(u"<p>"_s + c.text + u"</p>"_s);
        if (!c.source) {
            EXPECT_TRUE(r.empty());
            continue;
        }
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].kind, MarkerKind::After);
        // An absent data-source and an empty one both read as an empty string; the reader's result
        // does not tell them apart.
        EXPECT_EQ(r[0].source, QString::fromUtf8(c.source));
        EXPECT_EQ(r[0].end - r[0].start, c.text.size());
    }

    // Review rule: the same fields as without the source; restore drops it.
    const auto r = find_review_markers(with_source);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].prev + u'|' + r[0].next + u'|' + r[0].before + u'|' + r[0].result + u'|' + r[0].content,
              u"이|둘|하 나|nospaced|하나"_s);
    // restore_marker() has no parameter for the source, so going back to a question loses it.
    EXPECT_EQ(restore_marker(r[0].prev, r[0].next, r[0].before), before_marker(p));
    // Highlight rule: the whole marker; the judgement rule: not a question.
    EXPECT_EQ(highlighted(u"x"_s + with_source), Strings{"A 1+" + std::to_string(with_source.size())});
    EXPECT_TRUE(find_judgement_markers(with_source).empty());
}

TEST(HighlightRule, Cases)
{
    // In the first case the before-marker starts at 1 and has 29 + 13 + 9 = 51 characters, and one
    // space puts the after-marker at 53. The tag runs to the first ">" and the content to the
    // first "</em>" behind it, so neither malformed attributes nor nested tags prevent a match.
    const struct {
        const char* name;
        QString line;
        Strings expected;
    } cases[] = {
        {"one of each", u"x"_s + B + u" data-prev=\"\">a b</em> "_s + A + u">ab</em>"_s,
         {"B 1+51", "A 53+36"}},
        {"each ends at its own first </em>", B + u">a</em>"_s + B + u">b</em>"_s, {"B 0+36", "B 36+36"}},
        {"attributes are not read", B + u" data-prev='x' foo>a b</em>"_s, {"B 0+56"}},
        {"content may hold <", B + u"><b>x</b></em>"_s, {"B 0+43"}},
        {"no closing tag", B + u">a b"_s, {}},
        {"no >", B + u" data-prev=\"a"_s, {}},
        {"upper case", u"<em class=\"LLM_GRAMMA_BEFORE\">a</em>"_s, {}},
        // An after-marker inside a before-marker's stretch is found by its own
        // rule and listed after it, so its format wins where they overlap.
        {"overlapping kinds", B + u">x "_s + A + u">y</em>"_s, {"B 0+67", "A 32+35"}},
    };
    for (const auto& c : cases) EXPECT_EQ(highlighted(c.line), c.expected) << c.name;
}

// The scanners against the same rules written as backtracking patterns, on
// random text built from the pieces that matter (fragments, quotes, ">", "<",
// "</em>", spaces of both kinds, line feeds).
namespace {

// The whitespace is spelled out as code points because \s without Qt's Unicode properties option
// would miss characters such as U+3000, which the random pieces contain.
const QString kWs = u"[\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}]"_s;

QString random_text(std::mt19937& rng)
{
    static const QString pieces[] = {
        u"<em class=\"llm_gramma_before\""_s, u"<em class=\"llm_gramma_after\""_s, u"<em class=\""_s,
        u" data-prev=\""_s, u" data-next=\""_s, u" data-before=\""_s, u" data-result=\""_s,
        u"\""_s, u">"_s, u"</em>"_s, u"<"_s, u" "_s, u"  "_s, u"\n"_s, u"\u3000"_s, u"a"_s, u"가나"_s, u"x"_s,
    };
    QString s;
    // Between 1 and 24 pieces are joined. Most pieces are incomplete on their own, so the text
    // mixes whole markers with near misses such as unclosed values and tags that break off.
    const int n = 1 + int(rng() % 24);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
}

} // namespace

TEST(MarkerReaders, AgreeWithReferencePatternsOnRandomText)
{
    // The groups are prev, next, first word and second word. The first word excludes "<", which
    // keeps it from running past its own closing tag; the second may hold "<" but no line feed.
    // Both are lazy, so the earliest workable split and the nearest "</em>" win.
    const QRegularExpression judgement(
        u"<em class=\"llm_gramma_before\"(?: data-prev=\"([^\"]*)\")?(?: data-next=\"([^\"]*)\")?>([^\\n<]*?)"_s + kWs +
        u"+([^\\n]*?)</em>"_s);
    // This pattern has no group for data-source, and random_text() has no such piece. Adding the
    // piece there means adding the optional group here after data-result.
    const QRegularExpression review(
        u"<em class=\"(llm_gramma_before|llm_gramma_after)\"(?: data-prev=\"([^\"]*)\")?(?: data-next=\"([^\"]*)\")?"
        u"(?: data-before=\"([^\"]*)\")?(?: data-result=\"([^\"]*)\")?>([^<]*)</em>"_s);
    const QRegularExpression hl_before(u"<em class=\"llm_gramma_before\"[^>]*>[^\\n]*?</em>"_s);
    const QRegularExpression hl_after(u"<em class=\"llm_gramma_after\"[^>]*>[^\\n]*?</em>"_s);
    ASSERT_TRUE(judgement.isValid() && review.isValid() && hl_before.isValid() && hl_after.isValid());

    // A fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        const QString text = random_text(rng);
        const std::string shown = s(text);

        Strings expected;
        for (auto it = judgement.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            // Group 2, the next word, is printed last to fit the order judged() uses. A group that
            // took no part in the match gives an empty string, just like an absent attribute.
            expected.push_back(std::to_string(m.capturedStart()) + "," + std::to_string(m.capturedEnd()) + " " +
                               s(m.captured(1)) + "|" + s(m.captured(3)) + "|" + s(m.captured(4)) + "|" +
                               s(m.captured(2)));
        }
        ASSERT_EQ(judged(text), expected) << shown;

        expected.clear();
        for (auto it = review.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            expected.push_back(std::to_string(m.capturedStart()) + "," + std::to_string(m.capturedEnd()) + " " +
                               (m.captured(1).endsWith(u"before"_s) ? "B" : "A") + " " + s(m.captured(2)) + "|" +
                               s(m.captured(3)) + "|" + s(m.captured(4)) + "|" + s(m.captured(5)) + "|" +
                               s(m.captured(6)));
        }
        ASSERT_EQ(reviewed(text), expected) << shown;

        expected.clear();
        // All before-markers are listed first and then all after-markers, not merged by position;
        // highlighted() must return the same order.
        for (const auto* rule : {&hl_before, &hl_after}) {
            for (auto it = rule->globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                expected.push_back(std::string(rule == &hl_before ? "B " : "A ") + std::to_string(m.capturedStart()) +
                                   "+" + std::to_string(m.capturedLength()));
            }
        }
        ASSERT_EQ(highlighted(text), expected) << shown;
    }
}
