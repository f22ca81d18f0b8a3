/*
 * Turns the review markers found in a text into table rows and writes those rows as JSON Lines.
 * word_rows maps each marker to one row with its verdict abbreviated, jsonl_from_rows exports the
 * rows that have an "After" text, and jsonl_left_out_note words what the export left out. Labels
 * and verdicts that are not recognised pass through unchanged.
 */
#include "spacing/WordRows.h"

#include "core/JsonText.h"

namespace xp {

std::vector<WordRow> word_rows(QStringView text)
{
    std::vector<WordRow> rows;
    for (ReviewMatch& m : find_review_markers(text)) {
        WordRow row;
        row.kind = m.kind;
        if (m.kind == MarkerKind::Before) {
            // A before-marker carries its text in content; after stays empty, and that is what
            // makes jsonl_from_rows skip the row.
            row.before = std::move(m.content);
        } else {
            row.before = std::move(m.before);
            row.after = std::move(m.content);
            row.result = abbreviate_verdict(m.result);
            row.source = std::move(m.source);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString abbreviate_verdict(const QString& result)
{
    if (result == kVerdictSpaced) return QStringLiteral("[sp]");
    if (result == kVerdictNoSpaced) return QStringLiteral("[nsp]");
    if (result == kVerdictAmbiguous) return QStringLiteral("[amb]");
    return result;
}

QString source_label(const QString& source)
{
    if (source == u"document") return QStringLiteral("문서");
    if (source == u"dictionary") return QStringLiteral("사전");
    if (source == u"rule") return QStringLiteral("규칙");
    if (source == u"llm") return QStringLiteral("LLM");
    return source;
}

namespace {

void append_json_string(QByteArray& out, const QString& value)
{
    std::string quoted;
    // The xp:: prefix selects the std::string function from core; unqualified, the name would find
    // only this QByteArray helper, which hides it.
    xp::append_json_string(quoted, value.toStdString());
    out.append(quoted.data(), qsizetype(quoted.size()));
}

} // namespace

QByteArray jsonl_line(const QString& before, const QString& after, const QString& result, const QString& source)
{
    QByteArray out;
    // One UTF-16 unit needs at most three bytes in UTF-8. Escapes can need more, but this is only
    // a reservation and the array still grows.
    out.reserve(56 + 3 * (before.size() + after.size() + result.size()) + source.size());
    out += "{\"Before\": ";
    append_json_string(out, before);
    out += ", \"After\": ";
    append_json_string(out, after);
    out += ", \"Result\": ";
    append_json_string(out, result);
    if (!source.isEmpty()) {
        out += ", \"Source\": ";
        append_json_string(out, source);
    }
    out += "}\n";
    return out;
}

QByteArray jsonl_from_rows(const std::vector<WordRow>& rows)
{
    QByteArray out;
    for (const WordRow& row : rows) {
        if (row.after.isEmpty()) continue;
        out += jsonl_line(row.before, row.after, row.result, row.source);
    }
    return out;
}

QString jsonl_left_out_note(int lines, int open)
{
    QString note;
    if (lines == 0) note = QStringLiteral("판정이 있는 낱말이 없어 빈 파일을 썼습니다.");
    // Both sentences can apply: 0 lines and 3 open rows give the empty-file sentence, a space,
    // then the one with 3.
    if (open > 0)
        note += (note.isEmpty() ? QString() : QStringLiteral(" ")) +
                QStringLiteral("판정이 없는 질문 %1개는 넣지 않았습니다.").arg(open);
    return note;
}

} // namespace xp
