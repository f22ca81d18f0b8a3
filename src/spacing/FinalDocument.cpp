#include "spacing/FinalDocument.h"

#include "core/UnicodeSpace.h"
#include "spacing/Markers.h"

#include <QHash>
#include <optional>
#include <vector>

namespace xp {

namespace {

constexpr QStringView kBeforeOpen = u"<em class=\"llm_gramma_before\"";
constexpr QStringView kAfterOpen = u"<em class=\"llm_gramma_after\"";

struct Attribute {
    QString name;
    QString value;
};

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

QString spaced(QStringView words)
{
    const auto [w1, w2] = split_question(words);
    if (w2.isEmpty()) return strip(w1);
    return w1.toString() + QLatin1Char(' ') + w2.toString();
}

// The words an after-marker stands for.
QString after_words(const std::vector<Attribute>& attrs, QStringView content)
{
    const std::optional<QString> before = attribute(attrs, u"data-before");
    if (!before || before->isEmpty()) return content.toString();
    if (attribute(attrs, u"data-result").value_or(QString()) == kVerdictNoSpaced) {
        const auto [w1, w2] = split_question(*before);
        return w1.toString() + w2.toString();
    }
    return spaced(*before);
}

// The words of an open before-marker: its content with one space between the
// two words.
QString before_words(QStringView content)
{
    return spaced(strip_view(content));
}

// Adds lang="ko" and xml:lang="ko" to the first <html> opening tag where it
// lacks them.
QString with_korean_language(QString text)
{
    qsizetype i = 0;
    while ((i = text.indexOf(QLatin1String("<html"), i, Qt::CaseInsensitive)) >= 0) {
        const qsizetype after = i + 5;
        if (after < text.size() &&
            (text[after] == u'>' || text[after] == u'/' || is_html_space(text[after])))
            break;
        i = after;
    }
    if (i < 0) return text;
    const qsizetype end = tag_end(text, i);
    if (end < 0) return text;
    qsizetype insert_at = end;
    if (text[end - 1] == u'/') --insert_at;
    const auto attrs = parse_attributes(QStringView(text).mid(i + 5, insert_at - i - 5));
    QString add;
    if (!attribute(attrs, u"lang")) add += QStringLiteral(" lang=\"ko\"");
    if (!attribute(attrs, u"xml:lang")) add += QStringLiteral(" xml:lang=\"ko\"");
    if (add.isEmpty()) return text;
    // After the last attribute, before any whitespace in front of ">".
    while (insert_at > i + 5 && is_html_space(text[insert_at - 1])) --insert_at;
    text.insert(insert_at, add);
    return text;
}

// Appends xhtml to out with every marker replaced by its words; a marker
// inside the markup of a marker's content is replaced too.
void replace_markers(QStringView xhtml, QString& out, FinalDocument& result)
{
    qsizetype pos = 0;
    qsizetype i = 0;
    const auto flush_to = [&](qsizetype to) {
        out += xhtml.mid(pos, to - pos);
        pos = to;
    };
    while ((i = xhtml.indexOf(u'<', i)) >= 0) {
        const QStringView rest = xhtml.mid(i);
        const bool before = rest.startsWith(kBeforeOpen);
        const bool after = !before && rest.startsWith(kAfterOpen);
        if (!before && !after) {
            ++i;
            continue;
        }
        const qsizetype open_len = before ? kBeforeOpen.size() : kAfterOpen.size();
        const qsizetype end = tag_end(xhtml, i + open_len);
        if (end < 0) {
            ++i;
            continue;
        }
        const qsizetype close = matching_close(xhtml, end + 1);
        if (close < 0) {
            ++i;
            continue;
        }
        const auto attrs = parse_attributes(xhtml.mid(i + open_len, end - i - open_len));
        const QStringView content = xhtml.mid(end + 1, close - end - 1);
        flush_to(i);
        if (before) {
            if (content.contains(u'<'))
                replace_markers(content, out, result);
            else
                out += before_words(content);
            ++result.open_questions;
        } else {
            out += after_words(attrs, content);
        }
        ++result.markers;
        pos = close + 5;
        i = pos;
    }
    flush_to(xhtml.size());
}

} // namespace

FinalDocument finalize_document(QStringView xhtml)
{
    FinalDocument result;
    QString out;
    out.reserve(xhtml.size());
    replace_markers(xhtml, out, result);
    // Words put in a marker's place can complete a marker with the text
    // around them; replacing again until none is left keeps a final document
    // final. Every pass that replaces something makes the text shorter.
    for (int done = result.markers; done > 0;) {
        QString again;
        again.reserve(out.size());
        const int before = result.markers;
        replace_markers(out, again, result);
        done = result.markers - before;
        out = std::move(again);
    }
    result.text = with_korean_language(std::move(out));
    return result;
}

namespace {

bool is_block_element(QStringView name)
{
    static const QStringList names = {
        QStringLiteral("p"), QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"),
        QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"), QStringLiteral("div"),
        QStringLiteral("li"), QStringLiteral("ul"), QStringLiteral("ol"), QStringLiteral("br"),
        QStringLiteral("tr"), QStringLiteral("td"), QStringLiteral("th"), QStringLiteral("table"),
        QStringLiteral("blockquote"), QStringLiteral("pre"), QStringLiteral("dt"),
        QStringLiteral("dd"), QStringLiteral("dl"), QStringLiteral("section"),
        QStringLiteral("article"), QStringLiteral("header"), QStringLiteral("footer"),
        QStringLiteral("body"), QStringLiteral("hr"), QStringLiteral("figcaption"),
        QStringLiteral("caption"), QStringLiteral("nav"), QStringLiteral("aside"),
        QStringLiteral("main"), QStringLiteral("address"), QStringLiteral("figure")};
    return names.contains(name.toString());
}

bool is_skipped_element(QStringView name)
{
    return name == u"head" || name == u"script" || name == u"style" || name == u"title";
}

void append_code_point(QString& out, char32_t cp)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    out += QString::fromUcs4(&cp, 1);
}

// Text with its character references decoded; a reference that is not known
// stays as written.
QString decode_references(QStringView s)
{
    static const QHash<QString, char32_t> named = {
        {QStringLiteral("amp"), U'&'},    {QStringLiteral("lt"), U'<'},
        {QStringLiteral("gt"), U'>'},     {QStringLiteral("quot"), U'"'},
        {QStringLiteral("apos"), U'\''},  {QStringLiteral("nbsp"), 0xA0},
        {QStringLiteral("middot"), 0xB7}, {QStringLiteral("hellip"), 0x2026},
        {QStringLiteral("ndash"), 0x2013}, {QStringLiteral("mdash"), 0x2014},
        {QStringLiteral("lsquo"), 0x2018}, {QStringLiteral("rsquo"), 0x2019},
        {QStringLiteral("ldquo"), 0x201C}, {QStringLiteral("rdquo"), 0x201D},
        {QStringLiteral("copy"), 0xA9},   {QStringLiteral("reg"), 0xAE},
        {QStringLiteral("times"), 0xD7},  {QStringLiteral("shy"), 0xAD}};
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype semi = s.indexOf(u';', i + 1);
        if (semi < 0 || semi - i > 32) {
            out += c;
            ++i;
            continue;
        }
        const QStringView ref = s.mid(i + 1, semi - i - 1);
        bool ok = false;
        if (ref.startsWith(u'#')) {
            const bool hex = ref.size() > 1 && (ref[1] == u'x' || ref[1] == u'X');
            const QStringView digits = ref.mid(hex ? 2 : 1);
            const uint cp = digits.isEmpty() ? 0 : digits.toUInt(&ok, hex ? 16 : 10);
            if (ok) append_code_point(out, char32_t(cp));
        } else if (const auto it = named.constFind(ref.toString()); it != named.constEnd()) {
            append_code_point(out, *it);
            ok = true;
        }
        if (ok) {
            i = semi + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

class TextLines {
public:
    void text(QStringView raw)
    {
        for (const QChar c : raw) {
            if (is_html_space(c)) {
                space_ = !line_.isEmpty();
            } else {
                if (space_) line_ += QLatin1Char(' ');
                space_ = false;
                line_ += c;
            }
        }
    }
    void end_line()
    {
        if (!line_.isEmpty()) {
            out_ += decode_references(line_);
            out_ += QLatin1Char('\n');
        }
        line_.clear();
        space_ = false;
    }
    QString take()
    {
        end_line();
        return std::move(out_);
    }

private:
    QString out_;
    QString line_;
    bool space_ = false;
};

} // namespace

QString document_plain_text(QStringView xhtml)
{
    TextLines lines;
    qsizetype i = 0;
    qsizetype text_start = 0;
    const qsizetype n = xhtml.size();
    while (i < n) {
        if (xhtml[i] != u'<') {
            ++i;
            continue;
        }
        lines.text(xhtml.mid(text_start, i - text_start));
        const QStringView rest = xhtml.mid(i);
        if (rest.startsWith(u"<!--")) {
            const qsizetype close = xhtml.indexOf(u"-->", i + 4);
            i = text_start = close < 0 ? n : close + 3;
            continue;
        }
        if (rest.startsWith(u"<?") || rest.startsWith(u"<!")) {
            const qsizetype close = xhtml.indexOf(u'>', i);
            i = text_start = close < 0 ? n : close + 1;
            continue;
        }
        const bool closing = rest.startsWith(u"</");
        qsizetype name_start = i + (closing ? 2 : 1);
        qsizetype name_end = name_start;
        while (name_end < n && (xhtml[name_end].isLetterOrNumber() || xhtml[name_end] == u':' ||
                                xhtml[name_end] == u'-'))
            ++name_end;
        if (name_end == name_start) {
            // A "<" that opens no tag is text.
            lines.text(xhtml.mid(i, 1));
            text_start = ++i;
            continue;
        }
        const QString name = xhtml.mid(name_start, name_end - name_start).toString().toLower();
        const qsizetype end = tag_end(xhtml, name_end);
        const qsizetype after_tag = end < 0 ? n : end + 1;
        if (!closing && is_skipped_element(name) && (end < 0 || xhtml[end - 1] != u'/')) {
            const QString close_tag = QStringLiteral("</") + name;
            const qsizetype close = xhtml.indexOf(close_tag, after_tag, Qt::CaseInsensitive);
            const qsizetype close_end = close < 0 ? -1 : xhtml.indexOf(u'>', close);
            i = text_start = close_end < 0 ? n : close_end + 1;
            continue;
        }
        if (is_block_element(name)) lines.end_line();
        i = text_start = after_tag;
    }
    lines.text(xhtml.mid(text_start));
    return lines.take();
}

QString open_questions_note(int open_questions)
{
    if (open_questions <= 0) return QString();
    return QStringLiteral("판정이 없는 질문 %1개는 띄어 썼습니다.").arg(open_questions);
}

} // namespace xp
