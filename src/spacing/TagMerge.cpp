#include "spacing/TagMerge.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"
#include "spacing/Markers.h"

#include <vector>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace xp {

namespace {

constexpr QStringView kSpanOpen = u"<span";
constexpr QStringView kSpanClose = u"</span>";

inline char16_t ascii_lower(char16_t c) noexcept
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

// `lower` (ASCII, lower case) at pos, letters in any case.
bool match_ci(QStringView s, qsizetype pos, QStringView lower) noexcept
{
    if (pos < 0 || pos + lower.size() > s.size()) return false;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        if (ascii_lower(s[pos + i].unicode()) != lower[i].unicode()) return false;
    }
    return true;
}

inline bool is_space(QChar c) noexcept { return isUnicodeSpace(c); }

// Word characters: anything but "<", ">" and whitespace.
inline bool is_word_char(QChar c) noexcept
{
    const char16_t u = c.unicode();
    return u != u'<' && u != u'>' && !isUnicodeSpace(c);
}

// A join never happens after these.
bool is_excluded_final(QChar c) noexcept
{
    switch (c.unicode()) {
    case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x2026:
    case u'!': case u'"': case u'\'': case u'.': case u'>': case u'?':
        return true;
    default:
        return false;
    }
}

// Block element name: 0 for "p", 1 to 6 for "h1" to "h6" (any case), -1 else.
int block_code(QStringView name) noexcept
{
    if (name.size() == 1) return ascii_lower(name[0].unicode()) == u'p' ? 0 : -1;
    if (name.size() == 2 && ascii_lower(name[0].unicode()) == u'h') {
        const char16_t d = name[1].unicode();
        if (d >= u'1' && d <= u'6') return int(d - u'0');
    }
    return -1;
}

// Start of a span opening tag with attributes: "<span", one whitespace
// character, then a character other than ">" (the tag then runs to the next
// ">", which the caller finds).
bool is_span_tag_start(QStringView s, qsizetype st) noexcept
{
    return st + 6 < s.size() && match_ci(s, st, kSpanOpen) && is_space(s[st + 5]) && s[st + 6] != u'>';
}

// The current line C (whitespace already removed at both ends), when it has
// the shape "<p>" ws* <span attrs> first-text "</span>" rest.
struct Current {
    int block = -1;
    QStringView attr;          // attribute text of its span tag
    qsizetype text_start = 0;  // first text
    qsizetype text_end = 0;    // its first "</span>"
};

bool parse_current(QStringView c, Current& out)
{
    if (c.size() < 3 || c[0] != u'<') return false;
    qsizetype pos;
    if (c[2] == u'>') {
        out.block = block_code(c.sliced(1, 1));
        pos = 3;
    } else if (c.size() >= 4 && c[3] == u'>') {
        out.block = block_code(c.sliced(1, 2));
        pos = 4;
    } else {
        return false;
    }
    if (out.block < 0) return false;
    while (pos < c.size() && is_space(c[pos])) ++pos;
    if (!is_span_tag_start(c, pos)) return false;
    const qsizetype gt = c.indexOf(u'>', pos + 6);
    if (gt < 0) return false;
    out.attr = strip_view(c.sliced(pos + 5, gt - (pos + 5)));
    out.text_start = gt + 1;
    for (qsizetype i = out.text_start;;) {
        const qsizetype lt = c.indexOf(u'<', i);
        if (lt < 0) return false;
        if (match_ci(c, lt, kSpanClose)) {
            out.text_end = lt;
            return true;
        }
        i = lt + 1;
    }
}

// Closing "</p>" or "</h1>".."</h6>" ending s at end: its block code and the
// position of its "<", or -1.
int closing_block(QStringView s, qsizetype end, qsizetype& tag_start) noexcept
{
    if (end < 4 || s[end - 1] != u'>') return -1;
    for (qsizetype len : {1, 2}) {
        const qsizetype lt = end - 3 - len;
        if (lt < 0 || s[lt] != u'<' || s[lt + 1] != u'/') continue;
        const int code = block_code(s.sliced(lt + 2, len));
        if (code >= 0) {
            tag_start = lt;
            return code;
        }
    }
    return -1;
}

// A large output is written once from front to back; on Linux, huge pages
// spare the kernel one page fault per 4 KiB of fresh memory, which otherwise
// costs more than the merge itself.
void advise_huge_pages(QString& buffer)
{
#ifdef Q_OS_LINUX
    constexpr quintptr kHuge = quintptr(2) << 20;
    const qsizetype bytes = buffer.capacity() * qsizetype(sizeof(QChar));
    if (bytes < qsizetype(4 * kHuge)) return;
    const auto begin = reinterpret_cast<quintptr>(buffer.data());
    const quintptr first = (begin + kHuge - 1) & ~(kHuge - 1);
    const quintptr last = (begin + quintptr(bytes)) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);   // a hint only
#else
    Q_UNUSED(buffer);
#endif
}

// Builds the merged text in place: the last line that is not blank always
// stands at the end of the output, followed only by blank lines, so a join is
// a truncation of the output at w1 and an append.
class Merger {
public:
    explicit Merger(const QString& text) : text_(text) {}

    std::optional<QString> run(const std::function<bool()>& should_stop);

private:
    // What the previous line P offers for a join (positions within P's line).
    struct Previous {
        qsizetype tag_start = 0;    // its last usable span tag
        qsizetype text_start = 0;   // the last text
        qsizetype close_start = 0;  // its final "</span>"
        QStringView attr;
    };

    QStringView last_line() const { return QStringView(out_).sliced(last_start_, last_end_ - last_start_); }
    void append_line(QStringView l);

    bool try_join(QStringView raw_current);
    bool parse_previous(QStringView x, int block, Previous& out);
    qsizetype last_span_tag(QStringView x, qsizetype last_gt) const;
    void rescan_spans(QStringView x, qsizetype from);

    const QString& text_;
    QString out_;
    bool any_line_ = false;
    // The last output line that is not blank: [last_start_, last_end_) in out_.
    qsizetype last_start_ = -1;
    qsizetype last_end_ = -1;
    bool last_joined_ = false;

    // For a joined last line: the starts of its span tags (ascending), so a
    // long chain of joins is never searched backwards again, and the position
    // of the ">" of the tag chosen last time. Positions within the line.
    std::vector<qsizetype> spans_;
    qsizetype cached_tag_ = -1;
    qsizetype cached_gt_ = -1;
    QString tail_;   // scratch for the joined part, reused
};

void Merger::append_line(QStringView l)
{
    if (any_line_) out_ += u'\n';
    out_ += l;
    any_line_ = true;
}

std::optional<QString> Merger::run(const std::function<bool()>& should_stop)
{
    const QStringView all(text_);
    // Joins add a marker and drop tags; a little headroom saves regrowing.
    out_.reserve(all.size() + all.size() / 8 + 16);
    advise_huge_pages(out_);
    qsizetype pos = 0;
    while (true) {
        if (should_stop && should_stop()) return std::nullopt;
        const qsizetype lf = all.indexOf(u'\n', pos);
        const QStringView current = all.sliced(pos, (lf < 0 ? all.size() : lf) - pos);

        if (is_blank(current)) {
            append_line(current);
        } else if (last_start_ < 0 || !try_join(current)) {
            append_line(current);
            last_start_ = out_.size() - current.size();
            last_end_ = out_.size();
            last_joined_ = false;
        }

        if (lf < 0) break;
        pos = lf + 1;
    }
    out_.squeeze();
    return std::move(out_);
}

// The last span tag in x whose ">" lies at or before last_gt (the last ">"
// ahead of the final "</span>"), or -1.
qsizetype Merger::last_span_tag(QStringView x, qsizetype last_gt) const
{
    if (last_joined_) {
        for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
            if (*it + 6 <= last_gt) return *it;
        }
        return -1;
    }
    for (qsizetype st = last_gt - 6; st >= 0; --st) {
        st = x.lastIndexOf(u'<', st);
        if (st < 0) return -1;
        if (is_span_tag_start(x, st)) return st;
    }
    return -1;
}

void Merger::rescan_spans(QStringView x, qsizetype from)
{
    for (qsizetype st = from;; ++st) {
        st = x.indexOf(u'<', st);
        if (st < 0) return;
        if (is_span_tag_start(x, st)) spans_.push_back(st);
    }
}

bool Merger::parse_previous(QStringView x, int block, Previous& out)
{
    qsizetype end = x.size();
    while (end > 0 && is_space(x[end - 1])) --end;
    qsizetype close_tag = 0;
    if (closing_block(x, end, close_tag) != block) return false;
    qsizetype q = close_tag;
    while (q > 0 && is_space(x[q - 1])) --q;
    if (!match_ci(x, q - kSpanClose.size(), kSpanClose)) return false;
    out.close_start = q - kSpanClose.size();
    if (out.close_start == 0) return false;
    // A span tag usable here must end before the final "</span>": its ">" is
    // at or before the last ">" ahead of it.
    const qsizetype last_gt = x.lastIndexOf(u'>', out.close_start - 1);
    if (last_gt < 0) return false;
    const qsizetype st = last_span_tag(x, last_gt);
    if (st < 0) return false;
    const qsizetype gt = (last_joined_ && st == cached_tag_) ? cached_gt_ : x.indexOf(u'>', st + 6);
    out.tag_start = st;
    out.text_start = gt + 1;
    out.attr = strip_view(x.sliced(st + 5, gt - (st + 5)));
    return true;
}

bool Merger::try_join(QStringView raw_current)
{
    const QStringView c = strip_view(raw_current);
    Current cur;
    if (!parse_current(c, cur)) return false;

    const QStringView x = last_line();
    Previous prev;
    if (!parse_previous(x, cur.block, prev)) return false;
    if (prev.attr != cur.attr) return false;

    // T1: the last text without trailing whitespace; T2: the first text
    // without leading whitespace.
    qsizetype t1_end = prev.close_start;
    while (t1_end > prev.text_start && is_space(x[t1_end - 1])) --t1_end;
    if (t1_end == prev.text_start) return false;
    const QChar last = x[t1_end - 1];
    if (is_excluded_final(last) || last == u'<') return false;

    qsizetype t2_start = cur.text_start;
    while (t2_start < cur.text_end && is_space(c[t2_start])) ++t2_start;
    if (t2_start == cur.text_end) return false;
    if (c[t2_start] == u'<' || c[t2_start] == u'>') return false;

    // Words at the break.
    qsizetype w1_start = t1_end - 1;
    while (w1_start > prev.text_start && is_word_char(x[w1_start - 1])) --w1_start;
    QStringView prev_w;
    qsizetype b = w1_start;
    while (b > prev.text_start && is_space(x[b - 1])) --b;
    if (b < w1_start && b > prev.text_start && is_word_char(x[b - 1])) {
        qsizetype a = b - 1;
        while (a > prev.text_start && is_word_char(x[a - 1])) --a;
        prev_w = x.sliced(a, b - a);
    }

    qsizetype w2_end = t2_start + 1;
    while (w2_end < cur.text_end && is_word_char(c[w2_end])) ++w2_end;
    QStringView next_w;
    qsizetype a = w2_end;
    while (a < cur.text_end && is_space(c[a])) ++a;
    if (a > w2_end && a < cur.text_end && is_word_char(c[a])) {
        qsizetype e = a + 1;
        while (e < cur.text_end && is_word_char(c[e])) ++e;
        next_w = c.sliced(a, e - a);
    }

    // Everything from w1 on is replaced; build it aside first, since prev_w
    // and w1 point into the line that is about to change.
    tail_.truncate(0);
    append_before_marker(tail_, prev_w, x.sliced(w1_start, t1_end - w1_start), c.sliced(t2_start, w2_end - t2_start),
                         next_w);
    tail_ += c.sliced(w2_end, cur.text_end - w2_end);
    tail_ += kSpanClose;
    tail_ += c.sliced(cur.text_end + kSpanClose.size());

    // Everything after w1's start goes, the blank lines behind the line too.
    const qsizetype rescan_from = last_joined_ ? std::max<qsizetype>(0, w1_start - 6) : 0;
    out_.truncate(last_start_ + w1_start);
    out_ += tail_;
    last_end_ = out_.size();
    if (!last_joined_) spans_.clear();
    while (!spans_.empty() && spans_.back() >= rescan_from) spans_.pop_back();
    rescan_spans(last_line(), rescan_from);
    last_joined_ = true;
    // The chosen tag lies before w1, so it is untouched by the join.
    cached_tag_ = prev.tag_start;
    cached_gt_ = prev.text_start - 1;
    return true;
}

} // namespace

std::optional<QString> merge_tag_lines(const QString& text, const std::function<bool()>& should_stop)
{
    Merger merger(text);
    return merger.run(should_stop);
}

bool merge_tags_file(const QString& in_path, const QString& out_path, const std::atomic<bool>& running)
{
    try {
        const QString text = read_text_file(in_path);
        const auto merged = merge_tag_lines(text, [&running] { return !running.load(); });
        if (!merged) return false;
        write_text_file(out_path, *merged);
        return true;
    } catch (const std::exception& e) {
        log::error_with_trace(QStringLiteral("Batch Merge Error: "), e);
    } catch (...) {
        log::error_with_trace(QStringLiteral("Batch Merge Error: "), AppError(QStringLiteral("알 수 없는 오류")));
    }
    return false;
}

} // namespace xp
