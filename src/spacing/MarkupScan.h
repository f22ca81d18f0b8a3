#pragma once
// Small scanners over XHTML text that the final document shares: attributes
// of a tag, the end of an opening tag, the "</em>" that closes an em element,
// and the two words of a spacing question. Pure functions, any thread.

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace xp::markup {

struct Attribute {
    QString name;
    QString value;
};

// HTML's five whitespace characters.
bool is_html_space(QChar c);

// name="value" pairs of a tag's attribute text, in order; single quotes and
// bare values are read too. Values stay as written.
std::vector<Attribute> parse_attributes(QStringView s);

std::optional<QString> attribute(const std::vector<Attribute>& attrs, QStringView name);

// End of the opening tag that starts at from (the index of its ">"), quotes
// honoured within the line; a value with a stray quote falls back to the
// first ">" of the line. -1 when the line has none.
qsizetype tag_end(QStringView text, qsizetype from);

// True when an em opening tag starts at i.
bool opens_em(QStringView text, qsizetype i);

// Index of the "</em>" that closes an em element whose content starts at
// from, counting em elements opened inside it; -1 when there is none.
qsizetype matching_close(QStringView text, qsizetype from);

// The first word, the whitespace run, the rest: as the judgement run reads a
// question.
std::pair<QStringView, QStringView> split_question(QStringView words);

} // namespace xp::markup
