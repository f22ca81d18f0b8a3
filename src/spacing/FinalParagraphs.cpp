#include "spacing/FinalParagraphs.h"

#include "core/UnicodeSpace.h"
#include "spacing/MarkupScan.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

namespace xp {

namespace {

using namespace markup;

constexpr QStringView kBeforeOpen = u"<em class=\"llm_gramma_before\"";
constexpr QStringView kAfterOpen = u"<em class=\"llm_gramma_after\"";

// A line shorter than this share of the column's width ends its paragraph
// even where the tag merge asked a question behind it (a title page, a date
// above a signature); a line of at least the full share goes on in the next.
// Full lines of justified text differ by a few letters, those of ragged text
// by up to a word; the last lines of paragraphs spread over the whole width.
// The lines that a question continues are full lines for certain: where
// there are enough of them, their narrow end sets the full share.
constexpr double kShortLine = 0.7;
constexpr double kFullLine = 0.9;
constexpr double kFullLineLowest = 0.8;
constexpr double kFullLineHighest = 0.94;
// A line ended its paragraph when the next line's first word would have fit
// behind it: with that word it stays below this share of the widest lines
// (the measure is a reader's estimate, not the font's).
constexpr double kFits = 0.95;
// Fewer lines of text than this tell no column width.
constexpr int kMinLines = 4;
// The size of text outside any sized span, in points.
constexpr double kDefaultSize = 10.0;

// Widths of lower-case Latin letters in thousandths of an em, between a
// serif and a sans-serif face.
constexpr short kLower[26] = {500, 528, 472, 528, 500, 306, 528, 528, 250, 250, 500, 250, 806,
                              528, 528, 528, 528, 333, 445, 306, 528, 500, 722, 500, 500, 472};

struct Style {
    QString key;   // the style without its font family: size, colour, weight, slant, position
    double size = kDefaultSize;
};

// The style attribute's text of a span without the font family piece, and
// its size in points.
Style style_of(QStringView style_text)
{
    Style s;
    QString key = style_text.toString();
    const qsizetype f = key.indexOf(QLatin1String("font-family:"));
    if (f >= 0) {
        const qsizetype semi = key.indexOf(u';', f);
        key.remove(f, (semi < 0 ? key.size() : semi + 1) - f);
    }
    s.key = key;
    const qsizetype z = key.indexOf(QLatin1String("font-size:"));
    if (z >= 0) {
        qsizetype e = z + 10;
        while (e < key.size() && (key[e].isDigit() || key[e] == u'.')) ++e;
        bool ok = false;
        const double v = QStringView(key).mid(z + 10, e - z - 10).toDouble(&ok);
        if (ok && v > 0 && QStringView(key).mid(e).startsWith(u"pt")) s.size = v;
    }
    return s;
}

// One line of the page inside an element line: its width in points and the
// style that covers most of it.
struct Segment {
    double width = 0;
    char32_t first = 0;                 // its first character other than whitespace
    char32_t last = 0, before_last = 0; // its last two characters
    QString head;                       // its first word
    double head_width = 0;              // and that word's width
    double space = 0;                   // the width of a space in its first style
    bool head_done = false;
    // Only the width is wanted (where questions split): the rest is not kept.
    bool widths_only = false;
    std::vector<std::pair<QString, double>> keys;

    void add(const Style& st, double w, char32_t c)
    {
        if (widths_only) {
            width += w;
            return;
        }
        if (!isUnicodeSpace(c)) {
            if (first == 0) first = c;
            before_last = last;
            last = c;
            if (!head_done) {
                head += QString::fromUcs4(&c, 1);
                head_width += w;
                if (space == 0) space = 0.3 * st.size;
            }
        } else if (!head.isEmpty()) {
            head_done = true;
        }
        width += w;
        for (auto& k : keys)
            if (k.first == st.key) {
                k.second += w;
                return;
            }
        keys.emplace_back(st.key, w);
    }
    QString key() const
    {
        const auto it = std::max_element(keys.begin(), keys.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
        return it == keys.end() ? QString() : it->first;
    }
};

struct OpenTag {
    QString name;
    QString tag;   // as written
    bool styled = false;
};

// A spacing question inside an element line: where its marker stands in the
// element's content, its two words, and the inline elements open around it.
struct Question {
    qsizetype start = 0;
    qsizetype end = 0;
    QString w1, w2;
    QStringView attributes;   // the marker's attribute text, in the element's content
    std::vector<OpenTag> open;
};

struct ElementLine {
    int line = 0;          // index among the text's lines
    QString indent;        // whitespace before the element
    QString open_tag;      // "<p>" as written
    QString close_tag;     // "</p>" as written
    QString name;          // lower case
    QStringView content;   // between the two tags, in the text's own line
    std::vector<Segment> segments;   // one more than questions
    std::vector<Question> questions;
    std::vector<bool> split;          // per question
    bool widths_only = false;         // measure the segments' widths only
};

void add_text(QStringView text, const Style& st, Segment& seg)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (c == u'&') {
            const qsizetype semi = text.indexOf(u';', i + 1);
            if (semi > i && semi - i <= 10) {
                seg.add(st, 0.5 * st.size, U'x');   // a character reference stands for one character
                i = semi;
                continue;
            }
        }
        seg.add(st, display_em(c) * st.size, c);
    }
}

// "<p>", "<h1>" to "<h6>" without attributes, and the element's name.
bool block_open(QStringView s, QString& name)
{
    if (s.size() < 3 || s[0] != u'<') return false;
    const qsizetype gt = s.indexOf(u'>');
    if (gt != 2 && gt != 3) return false;
    const QString n = s.mid(1, gt - 1).toString().toLower();
    if (n != u"p" && !(n.size() == 2 && n[0] == u'h' && n[1] >= u'1' && n[1] <= u'6')) return false;
    name = n;
    return true;
}

// Reads an element line: "<p>" content "</p>" with nothing around it but
// whitespace, and no other element of its kind inside.
bool read_element(QStringView raw, int index, ElementLine& out)
{
    const QStringView line = strip_view(raw);
    if (!block_open(line, out.name)) return false;
    const qsizetype open_len = out.name.size() + 2;
    const qsizetype close_len = out.name.size() + 3;
    if (line.size() < open_len + close_len) return false;
    const QStringView close = line.right(close_len);
    if (!close.startsWith(u"</") || close.mid(2, out.name.size()).compare(out.name, Qt::CaseInsensitive) != 0 ||
        close.back() != u'>')
        return false;
    const QStringView content = line.mid(open_len, line.size() - open_len - close_len);
    const QString inner_open = u'<' + out.name;
    const QString inner_close = QStringLiteral("</") + out.name;
    for (qsizetype i = content.indexOf(u'<'); i >= 0; i = content.indexOf(u'<', i + 1)) {
        const QStringView rest = content.mid(i);
        for (const QString& t : {inner_open, inner_close}) {
            if (rest.startsWith(t, Qt::CaseInsensitive) && rest.size() > t.size() &&
                (rest[t.size()] == u'>' || is_html_space(rest[t.size()]) || rest[t.size()] == u'/'))
                return false;
        }
    }
    out.line = index;
    out.indent = raw.left(line.data() - raw.data()).toString();
    out.open_tag = line.left(open_len).toString();
    out.close_tag = close.toString();
    out.content = content;
    return true;
}

bool is_void(const QString& name)
{
    return name == u"br" || name == u"img" || name == u"hr" || name == u"wbr" || name == u"meta" || name == u"link" ||
           name == u"input";
}

// The segments and questions of an element line's content.
// The last span attributes read and their style: a text's spans mostly
// repeat a few styles, and reading one is dear.
struct StyleCache {
    QString attributes;
    std::optional<Style> style;
    bool valid = false;
};

void measure(ElementLine& el, StyleCache& cache)
{
    const QStringView s = el.content;
    std::vector<OpenTag> open;
    std::vector<Style> styles{Style{}};
    el.segments.assign(1, Segment{});
    el.segments.back().widths_only = el.widths_only;
    qsizetype text_from = 0;
    qsizetype i = 0;
    const auto flush_text = [&](qsizetype to) {
        add_text(s.mid(text_from, to - text_from), styles.back(), el.segments.back());
    };
    while ((i = s.indexOf(u'<', i)) >= 0) {
        const QStringView rest = s.mid(i);
        const bool before = rest.startsWith(kBeforeOpen);
        const bool after = !before && rest.startsWith(kAfterOpen);
        if (before || after) {
            const qsizetype open_len = before ? kBeforeOpen.size() : kAfterOpen.size();
            const qsizetype end = tag_end(s, i + open_len);
            const qsizetype close = end < 0 ? -1 : matching_close(s, end + 1);
            if (close >= 0) {
                const QStringView content = s.mid(end + 1, close - end - 1);
                QString words;
                const QStringView attribute_text = s.mid(i + open_len, end - i - open_len);
                if (after) words = attribute(parse_attributes(attribute_text), u"data-before").value_or(QString());
                if (words.isEmpty() && !content.contains(u'<')) words = strip_view(content).toString();
                const auto [w1, w2] = split_question(words);
                if (!w1.isEmpty() && !w2.isEmpty()) {
                    flush_text(i);
                    Question q;
                    q.attributes = attribute_text;
                    q.start = i;
                    q.end = close + 5;
                    q.w1 = w1.toString();
                    q.w2 = w2.toString();
                    q.open = open;
                    add_text(q.w1, styles.back(), el.segments.back());
                    el.segments.emplace_back();
                    el.segments.back().widths_only = el.widths_only;
                    add_text(q.w2, styles.back(), el.segments.back());
                    el.questions.push_back(std::move(q));
                    i = text_from = close + 5;
                    continue;
                }
            }
        }
        if (rest.startsWith(u"<!--")) {
            flush_text(i);
            const qsizetype c = s.indexOf(u"-->", i + 4);
            i = text_from = c < 0 ? s.size() : c + 3;
            continue;
        }
        const bool closing = rest.startsWith(u"</");
        qsizetype n0 = i + (closing ? 2 : 1), n1 = n0;
        while (n1 < s.size() && (s[n1].isLetterOrNumber() || s[n1] == u':' || s[n1] == u'-')) ++n1;
        if (n1 == n0) {
            ++i;   // a "<" that opens no tag is text
            continue;
        }
        const qsizetype end = tag_end(s, n1);
        if (end < 0) {
            ++i;
            continue;
        }
        flush_text(i);
        const QString name = s.mid(n0, n1 - n0).toString().toLower();
        if (closing) {
            for (qsizetype k = qsizetype(open.size()) - 1; k >= 0; --k) {
                if (open[k].name != name) continue;
                for (qsizetype m = qsizetype(open.size()) - 1; m >= k; --m)
                    if (open[m].styled) styles.pop_back();
                open.resize(k);
                break;
            }
        } else if (s[end - 1] != u'/' && !is_void(name)) {
            OpenTag t{name, s.mid(i, end + 1 - i).toString(), false};
            if (name == u"span") {
                const QStringView attribute_text = s.mid(n1, end - n1);
                if (!cache.valid || cache.attributes != attribute_text) {
                    const auto style = attribute(parse_attributes(attribute_text), u"style");
                    cache.style = style ? std::optional<Style>(style_of(*style)) : std::nullopt;
                    cache.attributes = attribute_text.toString();
                    cache.valid = true;
                }
                if (cache.style) {
                    Style st = *cache.style;
                    if (st.size == kDefaultSize && st.key.indexOf(QLatin1String("font-size:")) < 0)
                        st.size = styles.back().size;
                    styles.push_back(st);
                    t.styled = true;
                }
            }
            open.push_back(std::move(t));
        }
        i = text_from = end + 1;
    }
    flush_text(s.size());
    el.split.assign(el.questions.size(), false);
}

// The element lines of the piece that ends each split question, in order.
QStringList pieces(const ElementLine& el)
{
    QStringList out;
    QString cur = el.indent + el.open_tag;
    qsizetype pos = 0;
    for (std::size_t k = 0; k < el.questions.size(); ++k) {
        if (!el.split[k]) continue;
        const Question& q = el.questions[k];
        cur += QStringView(el.content).mid(pos, q.start - pos);
        cur += q.w1;
        for (auto it = q.open.rbegin(); it != q.open.rend(); ++it) cur += QStringLiteral("</") + it->name + u'>';
        cur += el.close_tag;
        out << cur;
        cur = el.indent + el.open_tag;
        for (const OpenTag& t : q.open) cur += t.tag;
        cur += q.w2;
        pos = q.end;
    }
    cur += QStringView(el.content).mid(pos);
    cur += el.close_tag;
    out << cur;
    return out;
}

// A particle or copula that is a word of its own: it never begins a
// sentence, so a line that begins with it had it cut from the word before
// (a Latin word or a command set apart, as "{TeX Gyre Termes}" | "으로").
// "이" and "가" are left out: they begin sentences as words of their own.
bool is_bound_word(QString word)
{
    static const QStringList bound = {
        QStringLiteral("은"),   QStringLiteral("는"),   QStringLiteral("을"),   QStringLiteral("를"),
        QStringLiteral("의"),   QStringLiteral("에"),   QStringLiteral("에서"), QStringLiteral("에게"),
        QStringLiteral("에는"), QStringLiteral("에도"), QStringLiteral("으로"), QStringLiteral("로"),
        QStringLiteral("으로는"), QStringLiteral("로는"), QStringLiteral("으로서"), QStringLiteral("로서"),
        QStringLiteral("으로써"), QStringLiteral("로써"), QStringLiteral("와"), QStringLiteral("과"),
        QStringLiteral("와는"), QStringLiteral("과는"), QStringLiteral("이다"), QStringLiteral("이며"),
        QStringLiteral("이고"), QStringLiteral("이나"), QStringLiteral("입니다"), QStringLiteral("이었다")};
    while (!word.isEmpty() && (word.back() == u'.' || word.back() == u',')) word.chop(1);
    return bound.contains(word);
}

bool is_digit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

// The space where two lines of one paragraph meet: none inside a number
// broken after its point or comma ("3." and "14"), else one.
QString joint(const Segment& end, const Segment& next)
{
    if ((end.last == U'.' || end.last == U',') && is_digit(end.before_last) && is_digit(next.first)) return {};
    return QStringLiteral(" ");
}

} // namespace

double display_em(char32_t c)
{
    if (c >= U'a' && c <= U'z') return kLower[c - U'a'] / 1000.0;
    if (c >= U'A' && c <= U'Z') return (c == U'I' || c == U'J') ? 0.32 : (c == U'M' || c == U'W') ? 0.88 : 0.68;
    if (c >= U'0' && c <= U'9') return 0.53;
    if (isUnicodeSpace(c)) return c == 0x3000 ? 1.0 : 0.3;
    switch (c) {
    case U'.': case U',': case U':': case U';': case U'\'': case U'!': case U'|': case U'`':
        return 0.28;
    case U'(': case U')': case U'[': case U']': case U'{': case U'}': case U'-': case U'/':
        return 0.33;
    case 0x2018: case 0x2019: case 0x201C: case 0x201D: case U'"':
        return 0.4;
    default:
        break;
    }
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD))
        return 1.0;
    if (c < 0x20) return 0;
    return 0.55;
}

namespace {

// The element lines of a text and whether each of their questions ends a
// paragraph; false when the text has too few lines of text to tell the
// column's width (nothing is then split).
struct Layout {
    std::vector<ElementLine> elements;
    double full = 0, widest = 0, full_share = kFullLine;
};

bool lay_out(const QList<QStringView>& lines, bool widths_only, Layout& layout)
{
    std::vector<ElementLine>& elements = layout.elements;
    StyleCache cache;
    for (int i = 0; i < lines.size(); ++i) {
        ElementLine el;
        el.widths_only = widths_only;
        if (!read_element(lines[i], i, el)) continue;
        measure(el, cache);
        elements.push_back(std::move(el));
    }

    // The column's full width: what a tenth of the page's lines of text reach.
    std::vector<double> widths;
    for (const ElementLine& el : elements)
        if (el.name == u"p")
            for (const Segment& s : el.segments)
                if (s.width > 0) widths.push_back(s.width);
    if (int(widths.size()) < kMinLines) return false;
    std::sort(widths.begin(), widths.end());
    const double full = widths[std::size_t(0.9 * double(widths.size() - 1))];
    const double widest = widths[std::size_t(0.98 * double(widths.size() - 1))];
    if (!(full > 0)) return false;

    std::vector<double> continued;
    for (ElementLine& el : elements)
        for (std::size_t k = 0; k < el.questions.size(); ++k) {
            el.split[k] = el.segments[k].width < kShortLine * full && !is_bound_word(el.questions[k].w2);
            if (el.name == u"p" && !el.split[k]) continued.push_back(el.segments[k].width / full);
        }
    double full_share = kFullLine;
    if (int(continued.size()) >= kMinLines) {
        std::sort(continued.begin(), continued.end());
        full_share = std::clamp(continued[std::size_t(0.1 * double(continued.size() - 1))] - 0.02, kFullLineLowest,
                                kFullLineHighest);
    }
    layout.full = full;
    layout.widest = widest;
    layout.full_share = full_share;
    return true;
}

} // namespace

std::vector<QuestionBreak> short_line_breaks(QStringView xhtml)
{
    std::vector<QuestionBreak> out;
    Layout layout;
    if (!lay_out(xhtml.split(u'\n'), true, layout)) return out;
    // The words of the split questions, to find them again where they stand
    // behind a full line; by hash only (two words that share a hash keep
    // each other from being answered, which costs an answer, never a
    // wrong one).
    const auto words_hash = [](const Question& q) { return qHash(q.w1) ^ (qHash(q.w2) * 0x9E3779B97F4A7C15ull); };
    std::unordered_set<std::size_t> split_words;
    for (const ElementLine& el : layout.elements)
        for (std::size_t k = 0; k < el.questions.size(); ++k) {
            if (!el.split[k]) continue;
            const Question& q = el.questions[k];
            const auto attrs = parse_attributes(q.attributes);
            out.push_back(QuestionBreak{attribute(attrs, u"data-prev").value_or(QString()), q.w1, q.w2,
                                        attribute(attrs, u"data-next").value_or(QString()),
                                        el.segments[k].width / layout.full, true});
            split_words.insert(words_hash(q));
        }
    if (out.empty()) return out;
    std::unordered_set<std::size_t> also_unsplit;
    for (const ElementLine& el : layout.elements)
        for (std::size_t k = 0; k < el.questions.size(); ++k) {
            if (el.split[k]) continue;
            const std::size_t h = words_hash(el.questions[k]);
            if (split_words.count(h)) also_unsplit.insert(h);
        }
    for (QuestionBreak& b : out) b.everywhere = !also_unsplit.count(qHash(b.w1) ^ (qHash(b.w2) * 0x9E3779B97F4A7C15ull));
    return out;
}

QString join_paragraph_lines(QStringView xhtml)
{
    QStringList lines = xhtml.toString().split(u'\n');
    QList<QStringView> views;
    views.reserve(lines.size());
    for (const QString& l : lines) views.push_back(l);
    Layout layout;
    if (!lay_out(views, false, layout)) return xhtml.toString();
    const std::vector<ElementLine>& elements = layout.elements;
    const double full = layout.full;
    const double widest = layout.widest;
    const double full_share = layout.full_share;

    // The lines written: each element line as its pieces; an element line
    // that continues the paragraph before it is appended to that one's last
    // piece, and the blank lines between them go.
    QStringList out;
    std::size_t e = 0;
    int last_element_out = -1;   // index in out of the last piece written
    const ElementLine* last = nullptr;
    for (int i = 0; i < lines.size(); ++i) {
        if (e < elements.size() && elements[e].line == i) {
            const ElementLine& el = elements[e++];
            QStringList parts = pieces(el);
            const bool same_kind = last && last_element_out >= 0 && el.name == u"p" && last->name == u"p";
            const Segment* end = same_kind ? &last->segments.back() : nullptr;
            const bool particle = same_kind && is_bound_word(el.segments.front().head) && end->last != U'.' &&
                                  end->last != U'?' && end->last != U'!';
            const Segment& next = el.segments.front();
            // Full: about the column's width, and the next line's first word
            // would not have fit behind it.
            const bool full_line = end && end->width >= full_share * full &&
                                   end->width + next.space + next.head_width >= kFits * widest;
            const bool joins = particle || (full_line && end->key() == next.key());
            if (joins) {
                out.erase(out.begin() + last_element_out + 1, out.end());
                QString& prev = out[last_element_out];
                prev.chop(last->close_tag.size());
                if (!particle) prev += joint(*end, el.segments.front());
                prev += QStringView(parts.first()).mid(el.indent.size() + el.open_tag.size());
                parts.removeFirst();
            }
            out += parts;
            last_element_out = int(out.size()) - 1;
            last = &el;
            continue;
        }
        out << lines[i];
        if (!is_blank(lines[i])) last = nullptr;   // only blank lines may stand between two lines of a paragraph
    }
    return out.join(u'\n');
}

} // namespace xp
