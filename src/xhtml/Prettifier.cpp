#include "xhtml/Prettifier.h"

#include "core/UnicodeSpace.h"
#include "xhtml/HtmlRewriter.h"

#include <QStringList>
#include <array>
#include <vector>

namespace xp {

namespace {

// Containers get their tags on lines of their own and indent their content;
// inline blocks get a line of their own, content included.
constexpr std::array<QLatin1StringView, 5> kContainerTags = {
    QLatin1StringView("html"), QLatin1StringView("head"), QLatin1StringView("body"),
    QLatin1StringView("style"), QLatin1StringView("div")};
constexpr std::array<QLatin1StringView, 8> kInlineBlocks = {
    QLatin1StringView("p"),  QLatin1StringView("h1"), QLatin1StringView("h2"),
    QLatin1StringView("h3"), QLatin1StringView("h4"), QLatin1StringView("h5"),
    QLatin1StringView("h6"), QLatin1StringView("title")};
constexpr std::array<QLatin1StringView, 8> kBlockStarts = {
    QLatin1StringView("p"),  QLatin1StringView("h1"), QLatin1StringView("h2"),
    QLatin1StringView("h3"), QLatin1StringView("h4"), QLatin1StringView("h5"),
    QLatin1StringView("h6"), QLatin1StringView("div")};

const QString kIndent = QStringLiteral("    ");

bool is_word_char(QChar c)
{
    return c == QLatin1Char('_') || c.isLetterOrNumber();
}

// True when `name` stands at `at` (letter case ignored) and ends at a word
// boundary.
bool name_at(QStringView s, qsizetype at, QLatin1StringView name)
{
    if (at + name.size() > s.size()) return false;
    if (s.mid(at, name.size()).compare(name, Qt::CaseInsensitive) != 0) return false;
    const qsizetype after = at + name.size();
    return after == s.size() || !is_word_char(s[after]);
}

// Step: white space between a '>' and the next '<' disappears.
QString join_adjacent_tags(const QString& s)
{
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        out.append(c);
        ++i;
        if (c != QLatin1Char('>')) continue;
        qsizetype j = i;
        while (j < n && isUnicodeSpace(s[j])) ++j;
        if (j > i && j < n && s[j] == QLatin1Char('<')) i = j;
    }
    return out;
}

// Line feeds to insert: breaks[p] puts one in front of character p
// (p == size: at the end). Every pass only ever adds a line feed right before
// a '<' or right after a '>', which never changes what a later pass matches,
// so all passes can mark the same text and the feeds are inserted at once.
using Breaks = std::vector<bool>;

// Opening tags "<name" + boundary + [^>]* + ">", non-overlapping, leftmost
// first.
template <typename F>
void for_each_open_tag(const QString& s, QLatin1StringView name, F&& f)
{
    qsizetype i = s.indexOf(QLatin1Char('<'));
    while (i >= 0) {
        if (name_at(s, i + 1, name)) {
            const qsizetype gt = s.indexOf(QLatin1Char('>'), i + 1 + name.size());
            if (gt < 0) return;
            f(i, gt + 1);
            i = s.indexOf(QLatin1Char('<'), gt + 1);
        } else {
            i = s.indexOf(QLatin1Char('<'), i + 1);
        }
    }
}

// Closing tags "</name>" exactly.
template <typename F>
void for_each_close_tag(const QString& s, QLatin1StringView name, F&& f)
{
    const qsizetype len = name.size() + 3;
    for (qsizetype i = s.indexOf(QLatin1String("</")); i >= 0;
         i = s.indexOf(QLatin1String("</"), i + 1)) {
        if (i + len <= s.size() && s[i + len - 1] == QLatin1Char('>') &&
            QStringView(s).mid(i + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            f(i, i + len);
    }
}

// "<prefix" (letter case as given by cs) + [^>]* + ">".
template <typename F>
void for_each_declaration(const QString& s, QLatin1StringView prefix, Qt::CaseSensitivity cs,
                          F&& f)
{
    qsizetype i = s.indexOf(prefix, 0, cs);
    while (i >= 0) {
        const qsizetype gt = s.indexOf(QLatin1Char('>'), i + prefix.size());
        if (gt < 0) return;
        f(i, gt + 1);
        i = s.indexOf(prefix, gt + 1, cs);
    }
}

Breaks mark_breaks(const QString& s)
{
    Breaks breaks(size_t(s.size()) + 1, false);
    auto around = [&](qsizetype b, qsizetype e) { breaks[size_t(b)] = breaks[size_t(e)] = true; };
    auto before = [&](qsizetype b, qsizetype) { breaks[size_t(b)] = true; };
    auto after = [&](qsizetype, qsizetype e) { breaks[size_t(e)] = true; };
    for (QLatin1StringView name : kContainerTags) {
        for_each_open_tag(s, name, around);
        for_each_close_tag(s, name, around);
    }
    for (QLatin1StringView name : kInlineBlocks) {
        for_each_open_tag(s, name, before);
        for_each_close_tag(s, name, after);
    }
    for_each_declaration(s, QLatin1StringView("<?xml"), Qt::CaseSensitive, after);
    for_each_declaration(s, QLatin1StringView("<!DOCTYPE"), Qt::CaseInsensitive, after);
    return breaks;
}

// Inserts the marked line feeds, collapses every run of line feeds into one
// and strips white space at both ends.
QString apply_breaks(const QString& s, const Breaks& breaks)
{
    QString out;
    out.reserve(s.size() + s.size() / 16);
    auto put = [&out](QChar c) {
        if (c == QLatin1Char('\n') && !out.isEmpty() && out.back() == QLatin1Char('\n')) return;
        out.append(c);
    };
    for (qsizetype p = 0; p <= s.size(); ++p) {
        if (breaks[size_t(p)]) put(QLatin1Char('\n'));
        if (p < s.size()) put(s[p]);
    }
    return strip(out);
}

bool starts_with_closing_container(QStringView line)
{
    if (!line.startsWith(QLatin1String("</"))) return false;
    for (QLatin1StringView name : kContainerTags) {
        const qsizetype end = 2 + name.size();
        if (line.size() > end && line[end] == QLatin1Char('>') &&
            line.mid(2, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool starts_with_block(QStringView line)
{
    if (!line.startsWith(QLatin1Char('<'))) return false;
    for (QLatin1StringView name : kBlockStarts)
        if (name_at(line, 1, name)) return true;
    return false;
}

// The whole line is one opening container tag.
bool is_container_open_line(QStringView line)
{
    if (!line.startsWith(QLatin1Char('<'))) return false;
    for (QLatin1StringView name : kContainerTags) {
        if (!name_at(line, 1, name)) continue;
        const qsizetype gt = line.indexOf(QLatin1Char('>'), 1 + name.size());
        if (gt == line.size() - 1) return true;
    }
    return false;
}

// max_chars bounds the result: the indentation grows with the nesting, so a
// deeply nested text of short lines would otherwise come out many times its
// own size.
QString indent_lines(const QString& s, qsizetype max_chars)
{
    QStringList output;
    qsizetype total = 0;
    int level = 0;
    QStringView last_bare;  // the last appended line without its indentation
    for (QStringView raw : QStringView(s).split(QLatin1Char('\n'))) {
        const QStringView line = strip_view(raw);
        if (line.isEmpty()) continue;
        if (starts_with_closing_container(line)) level = qMax(0, level - 1);
        if (starts_with_block(line) && !output.isEmpty() && !is_container_open_line(last_bare))
            output.append(QString());
        total += 1 + qsizetype(level) * kIndent.size() + line.size();
        if (total > max_chars) refuse_growth();
        output.append(kIndent.repeated(level) + line.toString());
        last_bare = line;
        if (is_container_open_line(line)) ++level;
    }
    return output.join(QLatin1Char('\n'));
}

QString format_within(const QString& text, qsizetype max_chars)
{
    const QString joined = join_adjacent_tags(text);
    const QString broken = apply_breaks(joined, mark_breaks(joined));
    return indent_lines(broken, max_chars);
}

} // namespace

QString format_markup(const QString& text)
{
    return format_within(text, qsizetype(growth_budget(std::size_t(text.size()))));
}

QString prettify(const QString& text)
{
    if (is_blank(text)) return text;
    // The budget is the original text's, not the rewritten one's.
    return format_within(rewrite_html(text), qsizetype(growth_budget(std::size_t(text.size()))));
}

} // namespace xp
