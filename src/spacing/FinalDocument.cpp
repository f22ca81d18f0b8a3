/*
 * Turns XHTML that carries spacing markers into a finished document, and reduces XHTML to plain
 * text. Finalizing joins paragraph lines first, then repeats marker replacement until a pass finds
 * none, then edits the html tag, the title and the head, and probes whether those edits completed
 * a new marker. The tag edits each take the text by value and hand it back unchanged when their
 * target is missing, so they can be chained and run again. The plain text comes from a separate
 * single scan that feeds a line collector, which owns whitespace and reference handling. The two
 * scans share no state, and the counts in the result build up across passes.
 */
#include "spacing/FinalDocument.h"

#include "core/UnicodeSpace.h"
#include "spacing/FinalParagraphs.h"
#include "spacing/Markers.h"
#include "spacing/MarkupScan.h"

#include <QStringList>
#include <algorithm>

#include <QFileInfo>
#include <QHash>
#include <optional>
#include <vector>

namespace xp {

namespace {

using namespace markup;

// Both fragments stop right after the class value's closing quote, so other attributes may follow.
// The match is exact: another case, quote style or attribute order is not taken as a marker.
constexpr QStringView kBeforeOpen = u"<em class=\"llm_gramma_before\"";
constexpr QStringView kAfterOpen = u"<em class=\"llm_gramma_after\"";

QString spaced(QStringView words)
{
    // Without a second word there is nothing to set apart, so the first part comes back trimmed
    // and no trailing space is added.
    const auto [w1, w2] = split_question(words);
    if (w2.isEmpty()) return strip(w1);
    return w1.toString() + QLatin1Char(' ') + w2.toString();
}

// The words an after-marker stands for.
QString after_words(const std::vector<Attribute>& attrs, QStringView content)
{
    const std::optional<QString> before = attribute(attrs, u"data-before");
    // An empty data-before counts as absent. The content is then returned untrimmed and with its
    // markup; a marker nested in it is not replaced here but by the next pass of
    // finalize_document.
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

// ASCII letters only, which is narrower than XML's own rule. An attribute name outside this set
// makes the html tag count as malformed, and the rewritten tag leaves that attribute out.
bool is_name_start(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':';
}

bool is_name_char(QChar c)
{
    return is_name_start(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// Length of the character reference at i ("&amp;", "&#44032;"), 0 if none.
qsizetype reference_at(QStringView s, qsizetype i)
{
    // The caller has already found "&" at i. Only the shape is checked, not whether the name is
    // known: "&amp;" gives 5, "&#44032;" gives 8 and "&;" gives 0. The scan stops 12 characters
    // past the "&", so a longer run counts as plain text.
    qsizetype j = i + 1;
    if (j < s.size() && s[j] == u'#') ++j;
    const qsizetype from = j;
    while (j < s.size() && j - i < 12 && (s[j].isLetterOrNumber() && s[j].unicode() < 0x80)) ++j;
    return j > from && j < s.size() && s[j] == u';' ? j + 1 - i : 0;
}

// True when a tag's attribute text is well-formed XML: name="value" pairs
// (either quote) apart by whitespace, each name once, values without "<" and
// with "&" only in character references.
bool attributes_well_formed(QStringView s)
{
    QStringList names;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (true) {
        const qsizetype ws = i;
        while (i < n && is_html_space(s[i])) ++i;
        if (i == n) return true;
        // At offset 0 the check is waived, since no value precedes it. For a="1"b="2" the scan
        // stands on b with no whitespace skipped, so the text is rejected.
        if (i == ws && ws > 0) return false;   // no whitespace after the value before
        if (!is_name_start(s[i])) return false;
        const qsizetype name_start = i;
        while (i < n && is_name_char(s[i])) ++i;
        const QString name = s.mid(name_start, i - name_start).toString();
        // The comparison is case-sensitive, as XML names are: "lang" and "LANG" count as two
        // names.
        if (names.contains(name)) return false;
        names << name;
        while (i < n && is_html_space(s[i])) ++i;
        if (i == n || s[i] != u'=') return false;
        ++i;
        while (i < n && is_html_space(s[i])) ++i;
        if (i == n || (s[i] != u'"' && s[i] != u'\'')) return false;
        const QChar quote = s[i++];
        while (i < n && s[i] != quote) {
            if (s[i] == u'<') return false;
            if (s[i] == u'&') {
                // Jumping over the whole reference is enough, because reference_at accepts no
                // quote or "<" inside one.
                const qsizetype r = reference_at(s, i);
                if (r == 0) return false;
                i += r;
                continue;
            }
            ++i;
        }
        if (i == n) return false;
        ++i;
    }
}

// A "&" that already starts a reference is copied as it is, so "a &amp; b & c" becomes "a &amp; b
// &amp; c" and escaping the result again changes nothing. Single quotes stay, because the caller
// puts the value in double quotes.
QString escaped_attribute(QStringView v)
{
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'&' && reference_at(v, i) == 0) out += QLatin1String("&amp;");
        else if (c == u'<') out += QLatin1String("&lt;");
        else if (c == u'>') out += QLatin1String("&gt;");
        else if (c == u'"') out += QLatin1String("&quot;");
        else out += c;
    }
    return out;
}

// Gives the first <html> opening tag lang="ko" and xml:lang="ko" where it
// lacks them. A tag whose attributes are not well-formed (a value without
// quotes or without its closing quote, a name twice) is written anew from
// its attributes as HTML reads them, each name once, so that the next
// reading finds the same attributes and no attribute is ever written twice.
QString with_korean_language(QString text)
{
    qsizetype i = 0;
    while ((i = text.indexOf(QLatin1String("<html"), i, Qt::CaseInsensitive)) >= 0) {
        const qsizetype after = i + 5;
        // The character after the name must end it, so a longer element name that merely begins
        // with "html" is passed over and the search goes on.
        if (after < text.size() &&
            (text[after] == u'>' || text[after] == u'/' || is_html_space(text[after])))
            break;
        i = after;
    }
    if (i < 0) return text;
    const qsizetype end = tag_end(text, i);
    if (end < 0) return text;
    qsizetype insert_at = end;
    // The slash of a self-closing tag is kept out of the attribute text, and new attributes go in
    // front of it.
    const bool self_closing = text[end - 1] == u'/';
    if (self_closing) --insert_at;
    // This is a view into text, so everything that reads it has to run before text is changed
    // below.
    const QStringView attr_text = QStringView(text).mid(i + 5, insert_at - i - 5);
    const auto attrs = parse_attributes(attr_text);
    QString add;
    // Only presence counts: a lang with another value is kept. Each addition brings its own
    // leading space, so it can follow either the old attributes or the rewritten ones.
    if (!attribute(attrs, u"lang")) add += QStringLiteral(" lang=\"ko\"");
    if (!attribute(attrs, u"xml:lang")) add += QStringLiteral(" xml:lang=\"ko\"");
    // For <html lang=en> the missing quotes lead here: lang is present, so only xml:lang is added,
    // and the tag becomes <html lang="en" xml:lang="ko">. Of several attributes with one name the
    // first is kept.
    if (!attributes_well_formed(attr_text)) {
        QString tag = text.mid(i, 5);
        QStringList seen;
        for (const Attribute& a : attrs) {
            if (a.name.isEmpty() || !is_name_start(a.name[0]) ||
                !std::all_of(a.name.begin(), a.name.end(), is_name_char) || seen.contains(a.name))
                continue;
            seen << a.name;
            tag += u' ' + a.name + QLatin1String("=\"") + escaped_attribute(a.value) + u'"';
        }
        tag += add;
        if (self_closing) tag += u'/';
        tag += u'>';
        text.replace(i, end + 1 - i, tag);
        return text;
    }
    if (add.isEmpty()) return text;
    // After the last attribute, before any whitespace in front of ">".
    while (insert_at > i + 5 && is_html_space(text[insert_at - 1])) --insert_at;
    text.insert(insert_at, add);
    return text;
}

// The document's title in place of the extraction's "Extracted Document"; a
// title of its own (a final document's) stays.
QString with_title(QString text, const QString& title)
{
    // Only a title tag without attributes is found; the 7 used below is the length of "<title>".
    const qsizetype open = text.indexOf(QLatin1String("<title>"), 0, Qt::CaseInsensitive);
    if (open < 0) return text;
    const qsizetype close = text.indexOf(QLatin1String("</title>"), open + 7, Qt::CaseInsensitive);
    if (close < 0) return text;
    if (strip_view(QStringView(text).mid(open + 7, close - open - 7)) != u"Extracted Document") return text;
    QString escaped = title;
    // The ampersand must be replaced first, or the "&" of a fresh "&lt;" would be escaped again.
    // "A & B<C" becomes "A &amp; B&lt;C".
    escaped.replace(u'&', QLatin1String("&amp;")).replace(u'<', QLatin1String("&lt;")).replace(u'>', QLatin1String("&gt;"));
    text.replace(open + 7, close - open - 7, escaped);
    return text;
}

// Says in the head that the paragraphs are made, so that finalizing the
// final document again leaves them as they are.
constexpr QStringView kParagraphsMeta = u"<meta name=\"xhtmlprep-paragraphs\" content=\"joined\" />";

// Both the decision to join paragraphs and the writing of the meta element rest on this one test,
// so paragraphs are never joined in a document that cannot record it.
qsizetype head_close(QStringView text)
{
    return text.indexOf(u"</head>", 0, Qt::CaseInsensitive);
}

QString with_paragraphs_meta(QString text)
{
    if (text.contains(kParagraphsMeta)) return text;
    const qsizetype at = head_close(text);
    if (at < 0) return text;
    // A closing head tag at the very start of a line gets the meta as an indented line of its own
    // above it. Otherwise the meta goes directly before the tag, without a line break.
    if (at > 0 && text[at - 1] == u'\n') text.insert(at, QStringLiteral("    ") + kParagraphsMeta.toString() + u'\n');
    else text.insert(at, kParagraphsMeta);
    return text;
}

// Appends xhtml to out with every marker replaced by its words; a marker
// inside the markup of a marker's content is replaced too.
void replace_markers(QStringView xhtml, QString& out, FinalDocument& result)
{
    // Everything before pos is already in out or replaced, while i looks ahead for the next "<".
    // Text between them is copied only when a marker is accepted, so rejected candidates stay as
    // written.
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
        // A marker without an end to its tag, or below without a matching close, is left as text.
        // Moving on by one character still lets a marker further inside be found.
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
            // Content with tags cannot be split into two words without cutting through markup, so
            // it is kept as written and only the markers within it are replaced.
            if (content.contains(u'<'))
                replace_markers(content, out, result);
            else
                out += before_words(content);
            ++result.open_questions;
        } else {
            out += after_words(attrs, content);
        }
        // Nested markers are counted too, through the shared result. finalize_document relies on
        // this growth to know whether a pass did anything.
        ++result.markers;
        // The 5 is the length of "</em>", so the closing tag goes together with the opening one.
        pos = close + 5;
        i = pos;
    }
    flush_to(xhtml.size());
}

} // namespace

FinalDocument finalize_document(QStringView xhtml, const QString& title)
{
    FinalDocument result;
    // Paragraphs are made once, in a document with a head to say so.
    const QString paragraphs = head_close(xhtml) >= 0 && !xhtml.contains(kParagraphsMeta)
                                   ? join_paragraph_lines(xhtml)
                                   : xhtml.toString();
    // Words put in a marker's place can complete a marker with the text
    // around them, and so can the tags written into the head and <html>;
    // replacing again until none is left keeps a final document final.
    // Every pass that replaces something makes the text shorter.
    QString out = paragraphs;
    // This bounds the outer loop even if the head and html edits kept completing markers. Normally
    // the probe finds none and the first round is the last.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        for (int done = 1; done > 0;) {
            // replace_markers reads out through a view while it appends, so it needs a separate
            // string to write to.
            QString again;
            again.reserve(out.size());
            // The counters run on over all passes, so the work of one pass is the difference.
            const int before = result.markers;
            replace_markers(out, again, result);
            done = result.markers - before;
            out = std::move(again);
        }
        out = with_korean_language(std::move(out));
        if (!title.isEmpty()) out = with_title(std::move(out), title);
        out = with_paragraphs_meta(std::move(out));
        QString probe;
        // The probe counts into its own result and its text is dropped; otherwise markers found
        // here would be counted again in the next round.
        FinalDocument left;
        replace_markers(out, probe, left);
        if (left.markers == 0) break;
    }
    result.text = std::move(out);
    return result;
}

namespace {

// Expects a lower-case name; document_plain_text lowers it first. The empty elements br and hr are
// listed because they end a line too.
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
    // Zero, surrogates and values past the Unicode range become the replacement character, so
    // "&#55296;" (0xD800) yields U+FFFD and no lone surrogate enters the text.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    out += QString::fromUcs4(&cp, 1);
}

// Text with its character references decoded; a reference that is not known
// stays as written.
QString decode_references(QStringView s)
{
    // The lookup is case-sensitive, so "&AMP;" stays as written.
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
            // With no digits ok stays false and "&#;" is kept as text, as is a number too large
            // for uint. "&#x41;" drops two characters and reads 41 in base 16, giving "A".
            const uint cp = digits.isEmpty() ? 0 : digits.toUInt(&ok, hex ? 16 : 10);
            if (ok) append_code_point(out, char32_t(cp));
        } else if (const auto it = named.constFind(ref.toString()); it != named.constEnd()) {
            append_code_point(out, *it);
            ok = true;
        }
        if (ok) {
            // Going on behind the semicolon means decoded text is not decoded twice: "&amp;lt;"
            // ends as "&lt;".
            i = semi + 1;
        } else {
            // Only the "&" is given up, so a real reference behind it is still read: in "& &lt;"
            // the first try sees the unknown name " &lt", and the result is "& <".
            out += c;
            ++i;
        }
    }
    return out;
}

// Collects text in pieces and builds lines with collapsed whitespace. The pending space outlives a
// call, so "a " and " b" from both sides of an inline tag give "a b".
class TextLines {
public:
    void text(QStringView raw)
    {
        for (const QChar c : raw) {
            if (is_html_space(c)) {
                // Whitespace is only noted here and written once a further character arrives,
                // which drops it at both ends of a line.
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
            // Decoding waits until whitespace has been collapsed, so a space written as a
            // reference, such as "&nbsp;", survives and also keeps its line from counting as
            // blank.
            out_ += decode_references(line_);
            out_ += QLatin1Char('\n');
        }
        line_.clear();
        space_ = false;
    }
    QString take()
    {
        // Text after the last block tag has no tag to end its line, so it is ended here. The
        // result is moved out, so this is the last call on the object.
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
    // Text from text_start up to i has not been handed over yet. After each tag or comment both
    // move together to the first character behind it.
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
            // A comment that is never closed takes the rest of the document with it; the same
            // holds for declarations, tags and skipped elements below.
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
            // The "<" has just been handed over alone, so the text run resumes behind it and "a <
            // b" comes out whole.
            text_start = ++i;
            continue;
        }
        const QString name = xhtml.mid(name_start, name_end - name_start).toString().toLower();
        const qsizetype end = tag_end(xhtml, name_end);
        const qsizetype after_tag = end < 0 ? n : end + 1;
        // A self-closing element has no content to skip; searching for its closing tag could
        // swallow the text that follows. For the others the content is jumped over without being
        // parsed.
        if (!closing && is_skipped_element(name) && (end < 0 || xhtml[end - 1] != u'/')) {
            const QString close_tag = QStringLiteral("</") + name;
            const qsizetype close = xhtml.indexOf(close_tag, after_tag, Qt::CaseInsensitive);
            const qsizetype close_end = close < 0 ? -1 : xhtml.indexOf(u'>', close);
            i = text_start = close_end < 0 ? n : close_end + 1;
            continue;
        }
        // Opening and closing tags both end the line, and an empty line writes nothing, so
        // "<p>a</p><p>b</p>" gives two lines with no blank between. Inline tags leave the line
        // running: "a<b>b</b>" gives "ab".
        if (is_block_element(name)) lines.end_line();
        i = text_start = after_tag;
    }
    lines.text(xhtml.mid(text_start));
    return lines.take();
}

QString final_document_name(const QString& path)
{
    const QString base = QFileInfo(path).completeBaseName();
    const qsizetype raw = base.indexOf(QLatin1String("_raw"));
    // A name that begins with "_raw" is kept whole, since cutting it there would leave an empty
    // name. Only the last extension is dropped before this: "a.b.xhtml" gives "a.b".
    return raw > 0 ? base.left(raw) : base;
}

QString open_questions_note(int open_questions)
{
    // A negative count is treated like zero, so a caller can show the note whenever it is not
    // empty.
    if (open_questions <= 0) return QString();
    return QStringLiteral("판정이 없는 질문 %1개는 띄어 썼습니다.").arg(open_questions);
}

} // namespace xp
