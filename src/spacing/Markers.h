#pragma once
// Spacing markers inside XHTML text: the writers of the before-marker, the
// after-marker and the restore form, and the three readers (judgement, review,
// highlight). Markers are written by joining fixed fragments and read by exact
// hand-written scanners that run in linear time. Pure functions, any thread.
//
// Positions are QChar offsets into the text handed in, end exclusive.

#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <vector>

namespace xp {

// One spacing question: the word before, the two words around the line break,
// the word after. Equal texts mean the same question.
struct WordPair {
    QString prev_w, w1, w2, next_w;
    friend bool operator==(const WordPair&, const WordPair&) = default;
};

size_t qHash(const WordPair& p, size_t seed = 0) noexcept;

// The three verdicts with a meaning; any other text is kept as obtained.
inline constexpr QStringView kVerdictSpaced = u"spaced";
inline constexpr QStringView kVerdictNoSpaced = u"nospaced";
inline constexpr QStringView kVerdictAmbiguous = u"ambiguous";

// <em class="llm_gramma_before" data-prev="P" data-next="N">w1 w2</em>
QString before_marker(const WordPair& p);
// The same text appended to out (for writers that build a line in place).
void append_before_marker(QString& out, QStringView prev_w, QStringView w1, QStringView w2, QStringView next_w);

// <em class="llm_gramma_after" data-prev="P" data-next="N" data-before="w1 w2"
// data-result="V">content</em>; the content joins the words only for exactly
// "nospaced". A non-empty source (where the verdict came from: "document",
// "dictionary", "rule", "llm") is written as data-source="S" right after
// data-result; an empty one writes no such attribute.
QString after_marker(const WordPair& p, const QString& verdict, QStringView source = {});

// A before-marker rebuilt from an after-marker's attribute values, with
// data_before as its content.
QString restore_marker(const QString& data_prev, const QString& data_next, const QString& data_before);

// Judgement rule: before-markers read into the question they carry. The
// optional data-prev and data-next attributes are accepted only in this order,
// each with exactly one space before it and double quotes. The content splits
// into w1 (shortest, no line feed), one whole whitespace run (may hold line
// feeds) and w2 (no line feed) up to the nearest "</em>"; content without a
// whitespace run of its own reads on past its "</em>" to the next whitespace on
// the same line, unless w1 would then hold a "<": a first word holding "<" is
// never a question, and the search goes on behind the opening tag. Matches
// never overlap; the search resumes after each match.
struct JudgementMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    WordPair pair;
};
std::vector<JudgementMatch> find_judgement_markers(QStringView text);

enum class MarkerKind { Before, After };

// Review rule: both kinds with any subset of data-prev, data-next,
// data-before, data-result, data-source in this order; the content holds no
// "<". Absent attributes read as empty.
struct ReviewMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    MarkerKind kind = MarkerKind::Before;
    QString prev, next, before, result, content;
    QString source;   // data-source, empty when absent
};
std::vector<ReviewMatch> find_review_markers(QStringView text);

// Highlight rule, one line at a time: the class prefix, anything up to the
// first ">", then the shortest stretch up to the first "</em>". The two kinds
// are two independent rules, so their matches may overlap. The result holds
// every before-marker match in text order followed by every after-marker match
// in text order: apply them in this order, a later one replacing an earlier one
// where they overlap.
struct HighlightMatch {
    qsizetype start = 0;
    qsizetype length = 0;
    MarkerKind kind = MarkerKind::Before;
};
std::vector<HighlightMatch> find_highlight_markers(QStringView line);

} // namespace xp

template <>
struct std::hash<xp::WordPair> {
    size_t operator()(const xp::WordPair& p) const noexcept { return xp::qHash(p, 0); }
};
