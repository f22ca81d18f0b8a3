#pragma once
// Rows of the word table and their JSON Lines export. One row per marker found
// by the review rule, in text order, with the texts exactly as the table shows
// them. Pure functions, any thread.

#include "spacing/Markers.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace xp {

struct WordRow {
    MarkerKind kind = MarkerKind::Before;
    QString before;   // "Before" column
    QString after;    // "After" column (empty for a before-marker)
    QString result;   // "결과" column: the verdict abbreviated
    QString source;   // the marker's data-source as written ("rule", ...); empty without one
};

std::vector<WordRow> word_rows(QStringView text);

// "spaced" -> "[sp]", "nospaced" -> "[nsp]", "ambiguous" -> "[amb]"; any other
// text (an empty one included) unchanged. Letter case counts.
QString abbreviate_verdict(const QString& result);

// The "근거" column: "document" -> "문서", "dictionary" -> "사전", "rule" ->
// "규칙", "llm" -> "LLM"; any other text (an empty one included) unchanged.
QString source_label(const QString& source);

// {"Before": "...", "After": "...", "Result": "..."} and a line feed, UTF-8;
// with a non-empty source a fourth member "Source" follows "Result".
// Non-ASCII characters are written as themselves; only the double quote, the
// backslash and control characters are escaped.
QByteArray jsonl_line(const QString& before, const QString& after, const QString& result,
                      const QString& source = {});

// One line per row with a non-empty "After", in row order.
QByteArray jsonl_from_rows(const std::vector<WordRow>& rows);

// What a JSONL export of `lines` lines leaves out, for its message: "" when
// nothing; else "판정이 있는 낱말이 없어 빈 파일을 썼습니다." for no line and
// "판정이 없는 질문 N개는 넣지 않았습니다." for `open` rows without a verdict.
QString jsonl_left_out_note(int lines, int open);

} // namespace xp
