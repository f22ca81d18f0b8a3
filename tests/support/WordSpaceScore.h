#pragma once
// Scores the word spaces of extracted lines against the text they were
// typeset from: the letters (everything but whitespace) of both are aligned
// by their longest common subsequence, and at every place where two
// neighbouring letters of the truth sit next to each other on one extracted
// line, a space in the truth is compared with a space in the extraction.
// Places where either side starts a new line or paragraph are not counted,
// nor letters only one side has.

#include <QString>
#include <QStringList>

namespace xp {
class StextPage;
}

namespace xp::test {

struct SpaceScore {
    int true_spaces = 0;    // spaces of the extraction that the truth has
    int false_spaces = 0;   // spaces of the extraction where the truth has none
    int missed_spaces = 0;  // spaces of the truth the extraction lacks
    int aligned_letters = 0;
    int truth_letters = 0;
    double precision() const;
    double recall() const;
};

// truth: one paragraph per entry; lines: the extracted lines in order.
SpaceScore score_word_spaces(const QStringList& truth, const QStringList& lines);

// The lines of page index of pdf as this program extracts them (whole page,
// spans joined), and as MuPDF's structured text with its default options
// gives them.
QStringList extracted_lines(const QString& pdf, int page = 0);
QStringList mupdf_default_lines(const QString& pdf, int page = 0);
// The characters of each line of a structured-text page, as MuPDF put them.
QStringList stext_lines(const StextPage& text);
// The raw document of pdf as the PDF tab exports it with the default
// extraction settings.
QString extracted_document(const QString& pdf);

// Paragraph boundaries of lines against the truth's paragraphs, at the
// letters both align (as for the word spaces): a boundary of the lines that
// the truth has, one the truth lacks, one of the truth the lines lack.
struct BoundaryScore {
    int true_breaks = 0;
    int false_breaks = 0;
    int missed_breaks = 0;
    int wrong() const { return false_breaks + missed_breaks; }
    double precision() const;
    double recall() const;
};
BoundaryScore score_paragraph_breaks(const QStringList& truth, const QStringList& lines);

// The document with every question judged as the known text writes its two
// words ("spaced", "nospaced", else "ambiguous"): a perfect judge.
QString judge_by_truth(const QString& merged, const QString& truth);

// The producer fixtures: tests/fixtures/producers/pdf/<name>.pdf with the
// paragraphs of truth.txt.
QStringList producer_names();
QString producer_pdf(const QString& name);
QStringList producer_truth();

} // namespace xp::test
