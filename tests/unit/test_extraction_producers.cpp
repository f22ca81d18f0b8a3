// Word spaces on PDFs typeset from one known text by many producers (TeX
// engines with ko.TeX, LibreOffice, Chromium, WeasyPrint, Pango/Cairo,
// ReportLab, Ghostscript; made by scripts/make-producer-fixtures.sh). The
// extraction's spaces are compared with the text's, letters aligned, next to
// MuPDF's own default extraction of the same page.
#include "WordSpaceScore.h"

#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>

using namespace xp::test;

namespace {

// The scorer itself, on lines whose answer is known.
TEST(WordSpaceScoreTest, CountsSpacesOfAlignedLetters)
{
    struct Case {
        const char* name;
        QStringList truth, lines;
        int tp, fp, fn;
    };
    const Case cases[] = {
        {"exact", {QStringLiteral("ab cd ef")}, {QStringLiteral("ab cd ef")}, 2, 0, 0},
        {"invented and missed", {QStringLiteral("ab cd ef")}, {QStringLiteral("a bcdef")}, 0, 1, 2},
        {"line break is not counted", {QStringLiteral("ab cd ef")}, {QStringLiteral("ab"), QStringLiteral("cd ef")}, 1, 0, 0},
        {"break inside a word is not counted", {QStringLiteral("abcd ef")}, {QStringLiteral("ab"), QStringLiteral("cd ef")}, 1, 0, 0},
        {"extra letters (a page number) are skipped", {QStringLiteral("ab cd")}, {QStringLiteral("ab cd 7")}, 1, 0, 0},
        {"paragraph ends are not counted", {QStringLiteral("ab"), QStringLiteral("cd")}, {QStringLiteral("abcd")}, 0, 0, 0},
        {"several spaces count once", {QStringLiteral("ab cd")}, {QStringLiteral("ab \u00a0 cd")}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const SpaceScore s = score_word_spaces(c.truth, c.lines);
        EXPECT_EQ(s.true_spaces, c.tp) << c.name;
        EXPECT_EQ(s.false_spaces, c.fp) << c.name;
        EXPECT_EQ(s.missed_spaces, c.fn) << c.name;
    }
}

TEST(ProducerMatrix, WordSpacesAsTyped)
{
    const QStringList truth = producer_truth();
    ASSERT_FALSE(truth.isEmpty());
    std::printf("%-22s %9s %9s   %9s %9s   %s\n", "producer", "precision", "recall", "mupdf P", "mupdf R",
                "letters aligned");
    for (const QString& name : producer_names()) {
        SCOPED_TRACE(name.toStdString());
        const QString pdf = producer_pdf(name);
        ASSERT_TRUE(QFile::exists(pdf)) << pdf.toStdString();
        const SpaceScore ours = score_word_spaces(truth, extracted_lines(pdf));
        const SpaceScore mupdf = score_word_spaces(truth, mupdf_default_lines(pdf));
        std::printf("%-22s %9.4f %9.4f   %9.4f %9.4f   %d/%d\n", qPrintable(name), ours.precision(), ours.recall(),
                    mupdf.precision(), mupdf.recall(), ours.aligned_letters, ours.truth_letters);
        // The page must really have been read: nearly every letter found.
        EXPECT_GE(ours.aligned_letters, ours.truth_letters * 98 / 100);
        EXPECT_GE(ours.recall(), 0.99);
        // Writer's Asian autospace sets digits and Latin apart from Hangul by
        // about a fifth of an em that the text does not have; the page shows
        // a gap there, and both extractions write it.
        if (name != QLatin1String("libreoffice-autospace")) {
            EXPECT_GE(ours.precision(), 0.99);
        }
        EXPECT_GE(ours.precision(), mupdf.precision());
        EXPECT_GE(ours.recall(), mupdf.recall());
    }
}

} // namespace
