// Word table rows and their JSON Lines export.
#include "spacing/WordRows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

// Fixes the outer neighbours to 앞 and 뒤 so that a test varies only the two judged words and the
// verdict; the expected rows below show that neither neighbour reaches a row.
QString after(const QString& w1, const QString& w2, const QString& verdict)
{
    return after_marker(WordPair{u"앞"_s, w1, w2, u"뒤"_s}, verdict);
}

} // namespace

TEST(WordRows, AbbreviatesOnlyTheThreeVerdictsExactly)
{
    // Matching is by exact case and without trimming: "Spaced" and "spaced " with its trailing
    // blank come back unchanged, as do an empty verdict and an unknown word.
    const std::pair<QString, QString> cases[] = {
        {u"spaced"_s, u"[sp]"_s},       {u"nospaced"_s, u"[nsp]"_s}, {u"ambiguous"_s, u"[amb]"_s},
        {u"Spaced"_s, u"Spaced"_s},     {u"NOSPACED"_s, u"NOSPACED"_s}, {u"spaced "_s, u"spaced "_s},
        {u""_s, u""_s},                 {u"모름"_s, u"모름"_s},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(abbreviate_verdict(in), out) << in.toStdString();
}

TEST(WordRows, OneRowPerReviewedMarkerInTextOrder)
{
    // Six markers go in and five rows are expected. Two are written by hand: an after marker
    // lacking the original pair, and a before marker whose content holds a bare "<".
    const QString text = u"<p>"_s + before_marker(WordPair{u"a"_s, u"하"_s, u"나"_s, u"b"_s}) + u" "_s +
                         after(u"가"_s, u"다"_s, u"nospaced"_s) + u"\n"_s +
                         after(u"라"_s, u"마"_s, u"Ambiguous"_s) +
                         u"<em class=\"llm_gramma_after\" data-result=\"spaced\">x y</em>"_s +
                         u"<em class=\"llm_gramma_before\">a<b c</em>"_s + after(u"바"_s, u"사"_s, u""_s) +
                         u"</p>"_s;
    const auto rows = word_rows(text);
    // Has to stop the test on a mismatch, because the loop below runs to the size of rows while
    // indexing the five entries of expected.
    ASSERT_EQ(rows.size(), 5u);
    // A marker not yet judged leaves both after and result empty. With "nospaced", 가 다 becomes 가다
    // and the result is shortened; "Ambiguous" with a capital is no known verdict, so the blank
    // stays and the word is passed on as it is.
    const struct {
        MarkerKind kind;
        QString before, after, result;
    } expected[] = {
        {MarkerKind::Before, u"하 나"_s, u""_s, u""_s},
        {MarkerKind::After, u"가 다"_s, u"가다"_s, u"[nsp]"_s},
        {MarkerKind::After, u"라 마"_s, u"라 마"_s, u"Ambiguous"_s},
        {MarkerKind::After, u""_s, u"x y"_s, u"[sp]"_s},   // no data-before
        {MarkerKind::After, u"바 사"_s, u"바 사"_s, u""_s},   // the marker holding "<" has no row
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].kind, expected[i].kind) << i;
        EXPECT_EQ(rows[i].before, expected[i].before) << i;
        EXPECT_EQ(rows[i].after, expected[i].after) << i;
        EXPECT_EQ(rows[i].result, expected[i].result) << i;
    }
    EXPECT_TRUE(word_rows(u"<p>표시 없음</p>"_s).empty());
}

TEST(WordRows, JsonlLineLayoutAndEscapes)
{
    // The bytes are spelled out in UTF-8 (ea b0 80 is 가, eb 8b a4 is 다) to pin the key order, the
    // blank after each colon and comma, the closing line feed, and that Hangul is written raw.
    EXPECT_EQ(jsonl_line(u"가 다"_s, u"가다"_s, u"[nsp]"_s),
              QByteArray("{\"Before\": \"\xea\xb0\x80 \xeb\x8b\xa4\", \"After\": \"\xea\xb0\x80\xeb\x8b\xa4\", "
                         "\"Result\": \"[nsp]\"}\n"));
    const struct {
        QString value;
        QByteArray json;
    } cases[] = {
        {u"a\"b"_s, "\"a\\\"b\""},
        {u"back\\slash"_s, "\"back\\\\slash\""},
        {u"/ & < > '"_s, "\"/ & < > '\""},
        {u"\n\r\t\b\f"_s, "\"\\n\\r\\t\\b\\f\""},
        {QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F), "\"\\u0001\\u001f\x7f\""},
        {u"é\u2028😀"_s, "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
        {u""_s, "\"\""},
    };
    for (const auto& c : cases) {
        const QByteArray line = jsonl_line(c.value, u"x"_s, u"y"_s);
        EXPECT_EQ(line, "{\"Before\": " + c.json + ", \"After\": \"x\", \"Result\": \"y\"}\n")
            << c.value.toStdString();
        // Whatever is escaped, a JSON reader gets the text back.
        const auto parsed = nlohmann::json::parse(line.constData());
        EXPECT_EQ(QString::fromStdString(parsed.at("Before").get<std::string>()), c.value);
    }
}

TEST(WordRows, JsonlSkipsRowsWithoutAfterAndKeepsRepeats)
{
    const QString judged = after(u"가"_s, u"다"_s, u"spaced"_s);
    // The before marker yields a row with an empty after, which the export drops; the same judged
    // pair twice gives two equal lines, since repeats are not merged.
    const QString text = before_marker(WordPair{{}, u"a"_s, u"b"_s, {}}) + judged + judged;
    const QByteArray line = jsonl_line(u"가 다"_s, u"가 다"_s, u"[sp]"_s);
    EXPECT_EQ(jsonl_from_rows(word_rows(text)), line + line);
    EXPECT_TRUE(jsonl_from_rows(word_rows(u"<p>없음</p>"_s)).isEmpty());
    // A row whose content is empty is not a judged pair either.
    EXPECT_TRUE(jsonl_from_rows({WordRow{MarkerKind::After, u"a b"_s, u""_s, u"[sp]"_s, {}}}).isEmpty());
}

TEST(WordRows, SourceColumnAndJsonlMember)
{
    const WordPair p{u"앞"_s, u"가"_s, u"다"_s, u"뒤"_s};
    // One pair in four forms: source "document", no source, source "llm", and not yet judged.
    const QString text = after_marker(p, u"nospaced"_s, u"document") + after_marker(p, u"spaced"_s) +
                         after_marker(p, u"spaced"_s, u"llm") + before_marker(p);
    const auto rows = word_rows(text);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].source, u"document"_s);
    EXPECT_EQ(rows[1].source, QString());
    EXPECT_EQ(rows[2].source, u"llm"_s);
    EXPECT_EQ(rows[3].source, QString());
    // Four rows give three lines, as the unjudged one is skipped. The Source member is written
    // only when the row has a source, so the middle line equals the plain three-member layout.
    EXPECT_EQ(jsonl_from_rows(rows),
              QByteArray("{\"Before\": \"\xea\xb0\x80 \xeb\x8b\xa4\", \"After\": \"\xea\xb0\x80\xeb\x8b\xa4\", "
                         "\"Result\": \"[nsp]\", \"Source\": \"document\"}\n") +
                  jsonl_line(u"가 다"_s, u"가 다"_s, u"[sp]"_s) +
                  QByteArray("{\"Before\": \"\xea\xb0\x80 \xeb\x8b\xa4\", \"After\": \"\xea\xb0\x80 \xeb\x8b\xa4\", "
                             "\"Result\": \"[sp]\", \"Source\": \"llm\"}\n"));

    // Labels are matched by exact case too: "Rule" is returned unchanged, and an empty source
    // keeps an empty label.
    const std::pair<QString, QString> labels[] = {
        {u"document"_s, u"문서"_s}, {u"dictionary"_s, u"사전"_s}, {u"rule"_s, u"규칙"_s},
        {u"llm"_s, u"LLM"_s},       {u""_s, u""_s},               {u"Rule"_s, u"Rule"_s},
    };
    for (const auto& [source, label] : labels) EXPECT_EQ(source_label(source), label) << source.toStdString();
}
