/*
 * Measures how well extracted text keeps the word spaces and paragraph breaks of a known truth,
 * and supplies the texts to compare. Both sides are reduced to letters with a gap kind after each,
 * the letters are aligned once, and each score looks at the gaps between one aligned pair and the
 * next. The extraction helpers return plain lines, so this program's output and MuPDF's own can be
 * scored the same way. A separate helper uses the truth to answer spacing questions inside a
 * document.
 */
#include "WordSpaceScore.h"

#include "TestUtil.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"
#include "pdf/PageText.h"
#include "pdf/PdfDocument.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/Markers.h"

#include <mupdf/fitz.h>

#include <QTemporaryDir>

#include <atomic>
#include <vector>

namespace xp::test {

namespace {

// Break marks the end of an entry, whether that entry is a paragraph of the truth or an extracted
// line.
enum class Gap : unsigned char { None, Space, Break };

// Letters of the text and the gap after each (towards the next letter).
struct Letters {
    // Both vectors have the same length: after[k] belongs to c[k].
    std::vector<char32_t> c;
    std::vector<Gap> after;
};

// Each letter is stored with Break, which is corrected to Space or None once another letter
// follows on the same line. The last letter of a line therefore keeps Break, and leading or
// trailing whitespace leaves no trace. The lines "a b" and "c" give the letters a, b, c with the
// gaps Space, Break, Break.
Letters letters_of(const QStringList& lines)
{
    Letters out;
    for (const QString& line : lines) {
        bool space = false, first = true;
        for (char32_t ch : line.toUcs4()) {
            if (isUnicodeSpace(ch)) {
                space = true;
                continue;
            }
            if (!first) out.after.back() = space ? Gap::Space : Gap::None;
            first = false;
            out.c.push_back(ch);
            out.after.push_back(Gap::Break);
            space = false;
        }
    }
    return out;
}

// Walks the longest common subsequence of the two texts' letters and calls
// aligned(i, j, prev_i, prev_j) for each pair of letters it aligns, with the
// positions of the pair aligned before (-2 for none).
template <typename Aligned>
void align(const Letters& t, const Letters& e, Aligned&& aligned)
{
    // The table holds (n + 1) × (m + 1) cells of two bytes, so time and memory grow with the
    // product of both lengths.
    const std::size_t n = t.c.size(), m = e.c.size();
    // Lengths of the suffixes' longest common subsequences.
    std::vector<std::vector<unsigned short>> len(n + 1, std::vector<unsigned short>(m + 1, 0));
    // Filled from the end, so that the walk below can run forwards and report pairs in ascending
    // order. The extra row and column stay 0 for the empty suffixes.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            len[i][j] = t.c[i] == e.c[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
    std::size_t i = 0, j = 0;
    // With -2, prev + 1 is -1 and matches no index, so the first pair never passes for a neighbour
    // of an earlier one. Starting at -1 would let index 0 pass and make the caller read the gap at
    // index -1.
    long prev_i = -2, prev_j = -2;
    while (i < n && j < m) {
        if (t.c[i] == e.c[j] && len[i][j] == len[i + 1][j + 1] + 1) {
            aligned(i, j, prev_i, prev_j);
            prev_i = long(i++);
            prev_j = long(j++);
        } else if (len[i + 1][j] >= len[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
}

} // namespace

double SpaceScore::precision() const
{
    // Nothing claimed means nothing claimed wrongly: the score is 1.0 rather than a division by
    // zero. The other ratios follow the same rule.
    const int said = true_spaces + false_spaces;
    return said ? double(true_spaces) / said : 1.0;
}

double SpaceScore::recall() const
{
    const int real = true_spaces + missed_spaces;
    return real ? double(true_spaces) / real : 1.0;
}

// Judges the gap before each aligned letter. For the truth "ab c" and the line "a bc", the gap
// before b counts as a false space and the gap before c as a missed one, so precision and recall
// are both 0.
SpaceScore score_word_spaces(const QStringList& truth, const QStringList& lines)
{
    const Letters t = letters_of(truth);
    const Letters e = letters_of(lines);
    SpaceScore s;
    s.truth_letters = int(t.c.size());
    align(t, e, [&](std::size_t i, std::size_t j, long prev_i, long prev_j) {
        ++s.aligned_letters;
        // Both letters must directly follow the previous pair; where either side skipped a letter,
        // the two gaps do not describe the same place. This check also keeps i - 1 and j - 1 from
        // going below zero.
        if (long(i) != prev_i + 1 || long(j) != prev_j + 1) return;
        const Gap tg = t.after[i - 1], eg = e.after[j - 1];
        if (tg == Gap::Break || eg == Gap::Break) return;
        if (tg == Gap::Space && eg == Gap::Space) ++s.true_spaces;
        else if (eg == Gap::Space) ++s.false_spaces;
        else if (tg == Gap::Space) ++s.missed_spaces;
    });
    return s;
}

double BoundaryScore::precision() const
{
    const int said = true_breaks + false_breaks;
    return said ? double(true_breaks) / said : 1.0;
}

double BoundaryScore::recall() const
{
    const int real = true_breaks + missed_breaks;
    return real ? double(true_breaks) / real : 1.0;
}

BoundaryScore score_paragraph_breaks(const QStringList& truth, const QStringList& lines)
{
    const Letters t = letters_of(truth);
    const Letters e = letters_of(lines);
    BoundaryScore s;
    align(t, e, [&](std::size_t i, std::size_t j, long prev_i, long prev_j) {
        // The first pair has no gap before it to judge.
        if (prev_i < 0 || prev_j < 0) return;
        // Letters skipped on either side (a page number) between two
        // aligned letters: a break on either side there still counts.
        bool tb = false, eb = false;
        // The range runs from the previous aligned letter up to the one before the current. For
        // the truth "ab", "cd" and the lines "ab", "7", "cd", the extraction has breaks after b
        // and after 7, yet they count as one true break.
        for (long k = prev_i; k < long(i); ++k) tb = tb || t.after[std::size_t(k)] == Gap::Break;
        for (long k = prev_j; k < long(j); ++k) eb = eb || e.after[std::size_t(k)] == Gap::Break;
        if (tb && eb) ++s.true_breaks;
        else if (eb) ++s.false_breaks;
        else if (tb) ++s.missed_breaks;
    });
    return s;
}

QString judge_by_truth(const QString& merged, const QString& truth)
{
    QString out;
    qsizetype pos = 0;
    // Copies the text between markers unchanged and replaces each marker with its judged form;
    // this relies on the matches coming in document order without overlap.
    for (const JudgementMatch& m : find_judgement_markers(merged)) {
        out += QStringView(merged).mid(pos, m.start - pos);
        const WordPair& p = m.pair;
        // The spaced form is looked up first, so it wins when the truth contains both. The search
        // covers the whole truth and ignores the marker's context words.
        const QString verdict = truth.contains(p.w1 + u' ' + p.w2)   ? QStringLiteral("spaced")
                                : truth.contains(p.w1 + p.w2)        ? QStringLiteral("nospaced")
                                                                     : QStringLiteral("ambiguous");
        out += after_marker(p, verdict);
        pos = m.end;
    }
    out += QStringView(merged).mid(pos);
    return out;
}

QString extracted_document(const QString& pdf)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.xhtml"));
    std::atomic<bool> running{true};
    extract_pdf(pdf, out, ExtractionSettings{}, HeaderVariant::Export, running);
    // The result is read before the temporary folder is removed at the end of the function.
    return read_text_file(out);
}

QStringList extracted_lines(const QString& pdf, int page_index)
{
    const PdfDocument doc(pdf);
    const PdfPage page = doc.load_page(page_index);
    QStringList out;
    for (const TextBlock& b : read_page_text(page, page.bounds()).blocks)
        for (const TextLine& l : b.lines) {
            QString s;
            for (const TextSpan& span : l.spans) s += span.text;
            out << s;
        }
    return out;
}

QStringList stext_lines(const StextPage& text)
{
    QStringList out;
    for (fz_stext_block* b = text.raw()->first_block; b; b = b->next) {
        // The block's content is a union, so u.t may be read only for text blocks.
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            QString s;
            for (fz_stext_char* c = l->first_char; c; c = c->next) {
                // Converted as a whole code point, so a character beyond U+FFFF becomes a
                // surrogate pair.
                const char32_t ch = char32_t(c->c);
                s += QString::fromUcs4(&ch, 1);
            }
            out << s;
        }
    }
    return out;
}

QStringList mupdf_default_lines(const QString& pdf, int page_index)
{
    const PdfDocument doc(pdf);
    const PdfPage page = doc.load_page(page_index);
    return stext_lines(page.stext(0));
}

QStringList producer_names()
{
    return {QStringLiteral("pdflatex-kotex"), QStringLiteral("xelatex-kotex"), QStringLiteral("lualatex-kotex"),
            QStringLiteral("libreoffice"),    QStringLiteral("libreoffice-autospace"),
            QStringLiteral("chromium"),       QStringLiteral("weasyprint"),    QStringLiteral("pango-cairo"),
            QStringLiteral("reportlab"),      QStringLiteral("ghostscript")};
}

QString producer_pdf(const QString& name)
{
    return fixture(QStringLiteral("producers/pdf/") + name + QStringLiteral(".pdf"));
}

QStringList producer_truth()
{
    QStringList out = QString::fromUtf8(read_file(fixture(QStringLiteral("producers/truth.txt"))))
                          .split(QLatin1Char('\n'));
    // Blank lines, including the empty piece after a final LF, would otherwise count as
    // paragraphs.
    out.removeAll(QString());
    return out;
}

} // namespace xp::test
