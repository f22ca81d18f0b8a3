// Paragraphs of the final document against the known text of PDFs from many
// producers: each PDF is extracted, merged, judged by a perfect judge (the
// known text) and finalized; the final text's lines must be the known
// paragraphs, its word spaces the known ones.
#include "TestUtil.h"
#include "WordSpaceScore.h"
#include "core/TextFile.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/FinalDocument.h"
#include "spacing/TagMerge.h"

#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

QString raw_document(const QString& pdf)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(u"out.xhtml"_s);
    std::atomic<bool> running{true};
    extract_pdf(pdf, out, ExtractionSettings{}, HeaderVariant::Export, running);
    return read_text_file(out);
}

QStringList lines_of(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(FinalParagraphs, BoundariesAndWordSpacesOfTheKnownTextOverTheProducers)
{
    struct Case {
        QString name;
        QString pdf;
        QStringList truth;
    };
    std::vector<Case> cases;
    for (const QString& name : test::producer_names())
        cases.push_back({name, test::producer_pdf(name), test::producer_truth()});
    const QStringList tex_truth = lines_of(QString::fromUtf8(test::read_file(test::fixture(u"tex/paragraphs-kotex.txt"_s))));
    cases.push_back({u"tex/paragraphs-kotex"_s, test::fixture(u"tex/paragraphs-kotex.pdf"_s), tex_truth});
    cases.push_back({u"tex/paragraphs-reportlab"_s, test::fixture(u"tex/paragraphs-reportlab.pdf"_s), tex_truth});

    test::BoundaryScore pooled;
    std::printf("%-26s %5s %5s %5s   %9s %9s\n", "document", "right", "false", "lost", "space P", "space R");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString merged = merge_tag_lines(raw_document(c.pdf)).value_or(QString());
        ASSERT_FALSE(merged.isEmpty());
        const FinalDocument final_doc = finalize_document(test::judge_by_truth(merged, c.truth.join(u'\n')));
        EXPECT_EQ(final_doc.open_questions, 0);
        const QStringList final_lines = lines_of(document_plain_text(final_doc.text));
        const test::BoundaryScore b = test::score_paragraph_breaks(c.truth, final_lines);
        const test::SpaceScore s = test::score_word_spaces(c.truth, final_lines);
        std::printf("%-26s %5d %5d %5d   %9.4f %9.4f\n", qPrintable(c.name), b.true_breaks, b.false_breaks,
                    b.missed_breaks, s.precision(), s.recall());
        pooled.true_breaks += b.true_breaks;
        pooled.false_breaks += b.false_breaks;
        pooled.missed_breaks += b.missed_breaks;
        EXPECT_LE(b.wrong(), 1);
        // Pango/Cairo sets its last lines below the bottom margin.
        EXPECT_GE(s.aligned_letters, s.truth_letters * 90 / 100);
        EXPECT_GE(s.recall(), 0.99);
        // Writer's Asian autospace shows a gap between Hangul and Latin
        // letters that the text does not have (see test_extraction_producers).
        if (c.name != u"libreoffice-autospace"_s) EXPECT_GE(s.precision(), 0.99);
        // The final document is final.
        EXPECT_EQ(finalize_document(final_doc.text).text, final_doc.text);
    }
    std::printf("pooled: precision %.4f recall %.4f\n", pooled.precision(), pooled.recall());
    EXPECT_GE(pooled.precision(), 0.98);
    EXPECT_GE(pooled.recall(), 0.98);
}
