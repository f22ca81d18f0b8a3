#pragma once
// The paragraphs of the final document, found from what the judged document
// holds: its element lines (one per line of the page, or several joined by
// spacing questions), their styles and their lengths in display width. A line
// that runs to about the column's full width goes on in the next line of the
// same element and style; a short line ends its paragraph, also where the tag
// merge had joined the next line to it with a question. Pure functions, any
// thread.

#include <QString>
#include <QStringView>

#include <vector>

namespace xp {

// The width of a character in em of its font, as a reader's eye measures a
// line: a Hangul syllable or CJK character 1, a Latin letter or digit about
// half of that (narrow and wide letters apart), a space 0.3.
double display_em(char32_t c);

// The text with the element lines of each paragraph joined into one element
// (one space where the lines met) and every question after a short line
// split into two elements (the first word ends the one, the second begins the
// other; open inline elements are closed and opened again). Markers that stay
// are left as they are. A text with too few paragraph lines to tell the
// column's width comes back unchanged.
QString join_paragraph_lines(QStringView xhtml);

// A spacing question (before- or after-marker) where join_paragraph_lines
// splits its element line (the line before it is short: its writer ended
// it), with the words of its marker; share: the width of the line before it
// over the column's full width; everywhere: no question with the same two
// words stands behind a full line anywhere in the text. In the order of the
// text; empty where nothing is split.
struct QuestionBreak {
    QString prev_w, w1, w2, next_w;
    double share = 0;
    bool everywhere = true;
};
std::vector<QuestionBreak> short_line_breaks(QStringView xhtml);

} // namespace xp
