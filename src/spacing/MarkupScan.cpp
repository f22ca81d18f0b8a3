#include "spacing/MarkupScan.h"

#include "core/UnicodeSpace.h"

namespace xp::markup {

bool is_html_space(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// name="value" pairs of a tag's attribute text, in order; single quotes and
// bare values are read too. Values stay as written.
std::vector<Attribute> parse_attributes(QStringView s)
{
    std::vector<Attribute> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && (is_html_space(s[i]) || s[i] == u'/')) ++i;
        const qsizetype name_start = i;
        while (i < n && !is_html_space(s[i]) && s[i] != u'=' && s[i] != u'/') ++i;
        if (i == name_start) {
            ++i;
            continue;
        }
        Attribute a{s.mid(name_start, i - name_start).toString(), QString()};
        qsizetype j = i;
        while (j < n && is_html_space(s[j])) ++j;
        if (j < n && s[j] == u'=') {
            ++j;
            while (j < n && is_html_space(s[j])) ++j;
            if (j < n && (s[j] == u'"' || s[j] == u'\'')) {
                const QChar quote = s[j];
                const qsizetype close = s.indexOf(quote, j + 1);
                const qsizetype end = close < 0 ? n : close;
                a.value = s.mid(j + 1, end - j - 1).toString();
                i = close < 0 ? n : close + 1;
            } else {
                const qsizetype v = j;
                while (j < n && !is_html_space(s[j])) ++j;
                a.value = s.mid(v, j - v).toString();
                i = j;
            }
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::optional<QString> attribute(const std::vector<Attribute>& attrs, QStringView name)
{
    for (const Attribute& a : attrs)
        if (a.name == name) return a.value;
    return std::nullopt;
}

// End of the opening tag that starts at from (the index of its ">"), quotes
// honoured within the line; a value with a stray quote falls back to the
// first ">" of the line. -1 when the line has none.
qsizetype tag_end(QStringView text, qsizetype from)
{
    qsizetype line_end = text.indexOf(u'\n', from);
    if (line_end < 0) line_end = text.size();
    QChar quote;
    for (qsizetype i = from; i < line_end; ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    const qsizetype plain = text.indexOf(u'>', from);
    return plain >= 0 && plain < line_end ? plain : -1;
}

bool opens_em(QStringView text, qsizetype i)
{
    if (!text.mid(i).startsWith(u"<em", Qt::CaseInsensitive)) return false;
    if (i + 3 >= text.size()) return false;
    const QChar c = text[i + 3];
    return c == u'>' || c == u'/' || is_html_space(c);
}

// Index of the "</em>" that closes an em element whose content starts at
// from, counting em elements opened inside it; -1 when there is none.
qsizetype matching_close(QStringView text, qsizetype from)
{
    int depth = 0;
    for (qsizetype i = text.indexOf(u'<', from); i >= 0; i = text.indexOf(u'<', i + 1)) {
        if (text.mid(i).startsWith(u"</em>", Qt::CaseInsensitive)) {
            if (depth == 0) return i;
            --depth;
        } else if (opens_em(text, i)) {
            const qsizetype end = tag_end(text, i);
            if (end >= 0 && text[end - 1] != u'/') ++depth;
        }
    }
    return -1;
}

// The first word, the whitespace run, the rest: as the judgement run reads a
// question.
std::pair<QStringView, QStringView> split_question(QStringView words)
{
    qsizetype i = 0;
    while (i < words.size() && !isUnicodeSpace(words[i])) ++i;
    if (i == words.size()) return {words, QStringView()};
    qsizetype j = i;
    while (j < words.size() && isUnicodeSpace(words[j])) ++j;
    return {words.left(i), words.mid(j)};
}

} // namespace xp::markup
