// Paragraphs of the final document against the known text of PDFs from many
// producers: each PDF is extracted, merged, judged by a perfect judge (the
// known text) and finalized; the final text's lines must be the known
// paragraphs, its word spaces the known ones.
#include "TestUtil.h"
#include "WordSpaceScore.h"
#include "core/TextFile.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/FinalDocument.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cstdio>
#include <gtest/gtest.h>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

// Empty lines are dropped, so a blank line between paragraphs never counts as a paragraph of its
// own when the lines are compared with the known ones.
QStringList lines_of(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Every PDF takes the same path: extract, merge the lines, answer the questions from the known
// text, finalize, then score. Since the verdicts come from the truth, a wrong paragraph break or
// word space points at extraction, merging or finalizing and not at a judge.
TEST(FinalParagraphs, BoundariesAndWordSpacesOfTheKnownTextOverTheProducers)
{
    struct Case {
        QString name;
        QString pdf;
        QStringList truth;
    };
    std::vector<Case> cases;
    // The producers' PDFs all hold one text, so producer_truth() takes no name. The two tex PDFs
    // below likewise share a single truth file.
    for (const QString& name : test::producer_names())
        cases.push_back({name, test::producer_pdf(name), test::producer_truth()});
    const QStringList tex_truth = lines_of(QString::fromUtf8(test::read_file(test::fixture(u"tex/paragraphs-kotex.txt"_s))));
    cases.push_back({u"tex/paragraphs-kotex"_s, test::fixture(u"tex/paragraphs-kotex.pdf"_s), tex_truth});
    cases.push_back({u"tex/paragraphs-reportlab"_s, test::fixture(u"tex/paragraphs-reportlab.pdf"_s), tex_truth});

    // Sums the break counts of all documents. The ratios at the end are taken from these sums, so
    // a document with many paragraphs weighs more than a short one.
    test::BoundaryScore pooled;
    std::printf("%-26s %5s %5s %5s   %9s %9s\n", "document", "right", "false", "lost", "space P", "space R");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A failed merge becomes an empty string, which the ASSERT below turns into a failure.
        // That ASSERT leaves the whole test, so the remaining documents and the pooled limits are
        // then not checked.
        const QString merged = merge_tag_lines(test::extracted_document(c.pdf)).value_or(QString());
        ASSERT_FALSE(merged.isEmpty());
        const FinalDocument final_doc = finalize_document(test::judge_by_truth(merged, c.truth.join(u'\n')));
        // The judge knows the whole text, so no question may be left unanswered. An open one would
        // mean that a marker did not get its verdict.
        EXPECT_EQ(final_doc.open_questions, 0);
        const QStringList final_lines = lines_of(document_plain_text(final_doc.text));
        const test::BoundaryScore b = test::score_paragraph_breaks(c.truth, final_lines);
        const test::SpaceScore s = test::score_word_spaces(c.truth, final_lines);
        std::printf("%-26s %5d %5d %5d   %9.4f %9.4f\n", qPrintable(c.name), b.true_breaks, b.false_breaks,
                    b.missed_breaks, s.precision(), s.recall());
        pooled.true_breaks += b.true_breaks;
        pooled.false_breaks += b.false_breaks;
        pooled.missed_breaks += b.missed_breaks;
        // The limit for one document is absolute, because a single wrong break in a short text
        // already moves its ratios a lot. The strict ratio limits are applied to the pooled counts
        // after the loop.
        EXPECT_LE(b.wrong(), 1);
        // Pango/Cairo sets its last lines below the bottom margin.
        EXPECT_GE(s.aligned_letters, s.truth_letters * 90 / 100);
        EXPECT_GE(s.recall(), 0.99);
        // Writer's Asian autospace shows a gap between Hangul and Latin
        // letters that the text does not have (see test_extraction_producers).
        if (c.name != u"libreoffice-autospace"_s) {
            EXPECT_GE(s.precision(), 0.99);
        }
        // The final document is final, and well-formed.
        EXPECT_EQ(finalize_document(final_doc.text).text, final_doc.text);
        // atEnd() also turns true at the first parse error, so the loop ends on broken markup too,
        // and only hasError() tells the two endings apart.
        QXmlStreamReader reader(final_doc.text);
        while (!reader.atEnd()) reader.readNext();
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    }
    std::printf("pooled: precision %.4f recall %.4f\n", pooled.precision(), pooled.recall());
    // The pooled limit is tighter than the limit for each document: one wrong break in every
    // document would pass above but can still fail here.
    EXPECT_GE(pooled.precision(), 0.98);
    EXPECT_GE(pooled.recall(), 0.98);
}

// The rules on small documents: lines of a known width in one style; the
// column is the width that most lines reach.
namespace {

// The three spans share one size. kLatin differs from kBody in the font family only, kBold in the
// weight only. In the cases below a bold line stays a paragraph of its own, while a line in the
// Latin font may still join its neighbours.
const QString kBody = u"<span style=\"font-family:'Nanum';font-size:10.0pt;\">"_s;
const QString kLatin = u"<span style=\"font-family:'CMR10';font-size:10.0pt;\">"_s;
const QString kBold = u"<span style=\"font-family:'Nanum';font-size:10.0pt;font-weight:bold;\">"_s;

// A line of n Hangul syllables (and the word before a break).
QString syllables(int n)
{
    // n counts characters with the spaces included. Every fifth one is a space unless it is the
    // last, so syllables(40) has spaces at 4, 9, up to 34, which makes 7 spaces and 33 syllables.
    // The check on the last index keeps the line from ending in a space.
    QString s;
    for (int i = 0; i < n; ++i) s += (i % 5 == 4 && i + 1 < n) ? u" "_s : u"가"_s;
    return s;
}

// Makes one source line, as a paragraph element with a single span. The text goes in unescaped, so
// callers must not pass markup characters they don't mean as markup.
QString p(const QString& text, const QString& span = kBody)
{
    return u"<p>"_s + span + text + u"</span></p>"_s;
}

// Body entries are joined by newlines, so an empty entry becomes a blank line. The cases use that
// for a page break.
QString doc(const QStringList& body)
{
    return u"<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n    <title>Extracted Document</title>\n</head>\n"
           "<body>\n\n"_s +
           body.join(u'\n') + u"\n</body>\n</html>"_s;
}

// Builds an answered question with both context fields empty; only the two words around the break
// and the verdict matter here.
QString after(const QString& w1, const QString& w2, const QString& verdict)
{
    return after_marker(WordPair{{}, w1, w2, {}}, verdict);
}

} // namespace

TEST(FinalParagraphs, WhereLinesJoinAndWhereTheySplit)
{
    // The documents repeat this line so that 40 characters is the width most lines reach. A line
    // well below it then counts as short.
    const QString full = syllables(40);
    struct Case {
        const char* name;
        QStringList body;
        QStringList text;   // the final text's lines
    };
    // In the second case the line "짧은 줄." is far below the column, so it closes its paragraph,
    // though it was itself joined to the full line before it. In the number case "3." and "14입니다."
    // join to "3.14입니다." without a space. In the particle case the Latin line is short but still
    // goes on, because "으로" cannot begin a paragraph. A question's own verdict decides the space
    // only after a full line; after a short one even "spaced" gives two paragraphs.
    const Case cases[] = {
        {"a full line ending a sentence goes on, with a space",
         {p(full + u"다."_s), p(full), p(full), p(u"끝."_s)},
         {full + u"다. "_s + full + u" "_s + full + u" 끝."_s}},
        {"a short line ends its paragraph",
         {p(full), p(full + u"."_s), p(u"짧은 줄."_s), p(full), p(u"끝."_s)},
         {full + u" "_s + full + u". 짧은 줄."_s, full + u" 끝."_s}},
        {"across a page break",
         {p(full), p(full), u""_s, p(full), p(u"끝."_s)},
         {full + u" "_s + full + u" "_s + full + u" 끝."_s}},
        {"a heading and a differently styled line stay apart",
         {p(full), p(full), u"<h2>"_s + kBody + u"제목</span></h2>"_s, p(full), p(u"굵게"_s, kBold), p(full)},
         {full + u" "_s + full, u"제목"_s, full, u"굵게"_s, full}},
        {"a question after a full line keeps its verdict",
         {u"<p>"_s + kBody + full + u" "_s + after(u"가가"_s, u"나"_s, u"nospaced"_s) + u" "_s + full + u"</span></p>"_s,
          p(full), p(full)},
         {full + u" 가가나 "_s + full + u" "_s + full + u" "_s + full}},
        {"a question after a short line is two paragraphs",
         {u"<p>"_s + kBody + after(u"홍길동"_s, u"version"_s, u"spaced"_s) + u" 3.0</span></p>"_s, p(full), p(full),
          p(full)},
         {u"홍길동"_s, u"version 3.0"_s, full + u" "_s + full + u" "_s + full}},
        {"a number broken after its point takes no space",
         {p(full + u" 3."_s), p(u"14입니다."_s), p(full), p(full)},
         {full + u" 3.14입니다."_s, full + u" "_s + full}},
        {"a line beginning with a particle goes on the line before",
         {p(full), p(u"\\setmainfont{Termes}"_s, kLatin), p(u"으로 충분하다."_s), p(full), p(full)},
         {full + u" \\setmainfont{Termes}으로 충분하다."_s, full + u" "_s + full}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FinalDocument d = finalize_document(doc(c.body));
        // The plain text ends every paragraph with a newline, the last one too, hence the added
        // one.
        EXPECT_EQ(document_plain_text(d.text).toStdString(), (c.text.join(u'\n') + u"\n"_s).toStdString());
        // In the second pass the joined paragraphs are much longer than the lines they came from,
        // so the widths look different. The result must still not change.
        EXPECT_EQ(finalize_document(d.text).text, d.text);
        QXmlStreamReader reader(d.text);
        while (!reader.atEnd()) reader.readNext();
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << d.text.toStdString();
    }
}

// The question stands in a short title line, so the paragraph is split at the marker. "version"
// stays in the first half and "3.0" opens the second. The span and the bold tag are both open at
// that point, so each half must close and open them in the right order to stay well-formed.
TEST(FinalParagraphs, SplitClosesAndReopensTheSpansAroundTheQuestion)
{
    const QString full = syllables(40);
    const QString title_line = u"<p>"_s + kBody + u"<b>김강수 "_s + after(u"version"_s, u"3.0"_s, u"spaced"_s) +
                               u" 판</b></span></p>"_s;
    // The three full lines set the column; without them the title would have nothing to be short
    // against.
    const FinalDocument d = finalize_document(doc({title_line, p(full), p(full), p(full)}));
    EXPECT_TRUE(d.text.contains(u"<p>"_s + kBody + u"<b>김강수 version</b></span></p>\n<p>"_s + kBody +
                                u"<b>3.0 판</b></span></p>"_s))
        << d.text.toStdString();
}

TEST(FinalParagraphs, AfterMarkersReadAlikeWithAndWithoutTheirSource)
{
    // Judged markers may name where their verdict came from, right after
    // data-result; the final document reads them alike.
    const QString full = syllables(40);
    // Builds the same document twice for each source, once without data-source and once with it,
    // and compares the two results.
    for (const QString& source : {u"document"_s, u"dictionary"_s, u"rule"_s, u"llm"_s}) {
        SCOPED_TRACE(source.toStdString());
        QStringList plain, sourced;
        for (const QString& verdict : {u"nospaced"_s, u"spaced"_s, u"ambiguous"_s}) {
            const QString m = after(u"가가"_s, u"나"_s, verdict);
            QString with = m;
            with.replace(u"data-result=\""_s + verdict + u"\""_s,
                         u"data-result=\""_s + verdict + u"\" data-source=\""_s + source + u"\""_s);
            // If the attribute were written differently, replace() would change nothing and the
            // comparison below would hold trivially. This check rules that out.
            ASSERT_NE(with, m);
            // After a full line the verdict decides how the two words join, so all three verdicts
            // are tried in this position.
            plain << u"<p>"_s + kBody + full + u" "_s + m + u" 끝</span></p>"_s;
            sourced << u"<p>"_s + kBody + full + u" "_s + with + u" 끝</span></p>"_s;
            // A question after a short line splits alike too.
            plain << u"<p>"_s + kBody + u"짧게 "_s + m + u" 끝</span></p>"_s;
            sourced << u"<p>"_s + kBody + u"짧게 "_s + with + u" 끝</span></p>"_s;
        }
        plain << p(full) << p(full);
        sourced << p(full) << p(full);
        const FinalDocument a = finalize_document(doc(plain));
        const FinalDocument b = finalize_document(doc(sourced));
        EXPECT_EQ(b.text, a.text);
        EXPECT_EQ(b.markers, a.markers);
        // This holds with "ambiguous" among the verdicts: such a marker counts as answered, not as
        // an open question.
        EXPECT_EQ(b.open_questions, 0);
    }
}
