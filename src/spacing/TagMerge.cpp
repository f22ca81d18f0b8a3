#include "spacing/TagMerge.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"
#include "spacing/Markers.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace xp {

namespace {

// The merge runs on UTF-16 text (QString) or on UTF-8 bytes: every rule is
// delimited by ASCII ("<", ">", tag names), and the rest only asks whether a
// character is whitespace, a word character or an excluded final character,
// which the text's encoding answers character by character. Positions are in
// code units of the encoding. Utf16 keeps one unit per step, as the text
// always was scanned (a surrogate is a word character either way).

// A read-only view of code units with the few searches the merge needs.
template <typename Char>
class Units {
public:
    Units() = default;
    Units(const Char* data, qsizetype size) : data_(data), size_(size) {}

    qsizetype size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Char operator[](qsizetype i) const noexcept { return data_[i]; }
    const Char* data() const noexcept { return data_; }
    Units sliced(qsizetype pos, qsizetype n) const noexcept { return Units(data_ + pos, n); }
    Units sliced(qsizetype pos) const noexcept { return Units(data_ + pos, size_ - pos); }
    qsizetype index_of(char c, qsizetype from) const noexcept
    {
        const std::basic_string_view<Char> v(data_, size_t(size_));
        const size_t at = v.find(Char(c), size_t(from));
        return at == v.npos ? -1 : qsizetype(at);
    }
    // Last c at or before from; -1 when none (or from < 0).
    qsizetype last_index_of(char c, qsizetype from) const noexcept
    {
        if (from < 0) return -1;
        const std::basic_string_view<Char> v(data_, size_t(size_));
        const size_t at = v.rfind(Char(c), size_t(from));
        return at == v.npos ? -1 : qsizetype(at);
    }
    bool operator==(const Units& o) const noexcept
    {
        return std::basic_string_view<Char>(data_, size_t(size_)) == std::basic_string_view<Char>(o.data_, size_t(o.size_));
    }

private:
    const Char* data_ = nullptr;
    qsizetype size_ = 0;
};

struct Utf16 {
    using Char = char16_t;
    using Buffer = QString;
    using View = Units<Char>;

    static View view(QStringView s) { return View(reinterpret_cast<const Char*>(s.utf16()), s.size()); }
    static View view(const Buffer& b) { return View(reinterpret_cast<const Char*>(b.utf16()), b.size()); }
    static QStringView qt(View v) { return QStringView(v.data(), v.size()); }

    // The character starting at i (ending at i for before): its code and length.
    static char32_t at(View s, qsizetype i, qsizetype& len) noexcept
    {
        len = 1;
        return s[i];
    }
    static char32_t before(View s, qsizetype i, qsizetype& len) noexcept
    {
        len = 1;
        return s[i - 1];
    }
    static void append(Buffer& b, View v) { b.append(qt(v)); }
    static void append_ascii(Buffer& b, QLatin1StringView a) { b.append(a); }
    static void append_marker(Buffer& b, View prev_w, View w1, View w2, View next_w)
    {
        append_before_marker(b, qt(prev_w), qt(w1), qt(w2), qt(next_w));
    }
    static qsizetype capacity_bytes(const Buffer& b) { return b.capacity() * qsizetype(sizeof(QChar)); }
    static void* data(Buffer& b) { return b.data(); }
};

// A growing byte buffer with plain appends (QByteArray's general insert
// costs more than the copy on a short piece), handed out as a QByteArray.
class ByteBuffer {
public:
    qsizetype size() const noexcept { return size_; }
    qsizetype capacity() const noexcept { return bytes_.size(); }
    const char* constData() const noexcept { return bytes_.constData(); }
    char* data() { return bytes_.data(); }
    void reserve(qsizetype n)
    {
        if (n > bytes_.size()) bytes_.resize(n);
    }
    void truncate(qsizetype n) noexcept { size_ = std::min(n, size_); }
    // Drops the first n bytes; the buffer's memory is kept for reuse.
    void erase_front(qsizetype n) noexcept
    {
        std::memmove(bytes_.data(), bytes_.constData() + n, size_t(size_ - n));
        size_ -= n;
    }
    void append(const char* p, qsizetype n)
    {
        if (n <= 0) return;   // an empty word may come as a null pointer, which memcpy must not get
        if (size_ + n > bytes_.size()) reserve(std::max(size_ + n, 2 * bytes_.size() + 64));
        std::memcpy(bytes_.data() + size_, p, size_t(n));
        size_ += n;
    }
    ByteBuffer& operator+=(const ByteBuffer& o)
    {
        append(o.constData(), o.size_);
        return *this;
    }
    void squeeze() { bytes_.truncate(size_); }
    QByteArray take()
    {
        bytes_.truncate(size_);
        size_ = 0;
        return std::move(bytes_);
    }

private:
    QByteArray bytes_;   // its size is the capacity
    qsizetype size_ = 0;
};

struct Utf8 {
    using Char = char;
    using Buffer = ByteBuffer;
    using View = Units<Char>;

    static View view(QByteArrayView s) { return View(s.data(), s.size()); }
    static View view(const Buffer& b) { return View(b.constData(), b.size()); }

    // The input is valid UTF-8 (checked before the merge runs).
    static char32_t at(View s, qsizetype i, qsizetype& len) noexcept
    {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            len = 1;
            return b0;
        }
        auto cont = [&](qsizetype k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
        if (b0 < 0xE0) {
            len = 2;
            return (char32_t(b0 & 0x1F) << 6) | cont(1);
        }
        if (b0 < 0xF0) {
            len = 3;
            return (char32_t(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        }
        len = 4;
        return (char32_t(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    static char32_t before(View s, qsizetype i, qsizetype& len) noexcept
    {
        qsizetype start = i - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        return at(s, start, len);
    }
    static void append(Buffer& b, View v) { b.append(v.data(), v.size()); }
    static void append_ascii(Buffer& b, QLatin1StringView a) { b.append(a.data(), a.size()); }
    // The marker in UTF-8: its fixed fragments are taken once from the one
    // function that writes markers (with stand-ins for the four words), so
    // the two encodings cannot drift apart.
    struct MarkerPart {
        int word;          // -1: the fixed text; 0..3: prev_w, w1, w2, next_w
        QByteArray text;
    };
    static const std::vector<MarkerPart>& marker_parts()
    {
        static const std::vector<MarkerPart> parts = [] {
            constexpr char16_t kStandIn = 0xE000;   // private use: never in the fixed text
            QString m;
            const QChar w[4] = {QChar(kStandIn), QChar(kStandIn + 1), QChar(kStandIn + 2), QChar(kStandIn + 3)};
            append_before_marker(m, QStringView(&w[0], 1), QStringView(&w[1], 1), QStringView(&w[2], 1),
                                 QStringView(&w[3], 1));
            std::vector<MarkerPart> out;
            QString fixed;
            for (const QChar c : std::as_const(m)) {
                const int word = int(c.unicode()) - int(kStandIn);
                if (word < 0 || word > 3) {
                    fixed += c;
                    continue;
                }
                if (!fixed.isEmpty()) out.push_back({-1, fixed.toUtf8()});
                fixed.clear();
                out.push_back({word, {}});
            }
            if (!fixed.isEmpty()) out.push_back({-1, fixed.toUtf8()});
            return out;
        }();
        return parts;
    }
    static void append_marker(Buffer& b, View prev_w, View w1, View w2, View next_w)
    {
        const View words[4] = {prev_w, w1, w2, next_w};
        for (const MarkerPart& part : marker_parts()) {
            if (part.word < 0) b.append(part.text.constData(), part.text.size());
            else append(b, words[part.word]);
        }
    }
    static qsizetype capacity_bytes(const Buffer& b) { return b.capacity(); }
    static void* data(Buffer& b) { return b.data(); }
};

template <typename Tr>
struct Rules {
    using View = typename Tr::View;
    using Char = typename Tr::Char;

    static char32_t ascii_lower(char32_t c) noexcept { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
    static char32_t unit(Char c) noexcept
    {
        if constexpr (sizeof(Char) == 1) return static_cast<unsigned char>(c);
        else return c;
    }

    // `lower` (ASCII, lower case) at pos, letters in any case.
    static bool match_ci(View s, qsizetype pos, std::string_view lower) noexcept
    {
        if (pos < 0 || pos + qsizetype(lower.size()) > s.size()) return false;
        for (size_t i = 0; i < lower.size(); ++i) {
            if (ascii_lower(unit(s[pos + qsizetype(i)])) != char32_t(lower[i])) return false;
        }
        return true;
    }

    // Length of the whitespace character starting at i / ending at i; 0 if none.
    static qsizetype space_at(View s, qsizetype i) noexcept
    {
        if (i >= s.size()) return 0;
        qsizetype len = 0;
        return isUnicodeSpace(Tr::at(s, i, len)) ? len : 0;
    }
    static qsizetype space_before(View s, qsizetype i) noexcept
    {
        if (i <= 0) return 0;
        qsizetype len = 0;
        return isUnicodeSpace(Tr::before(s, i, len)) ? len : 0;
    }
    // Word characters: anything but "<", ">" and whitespace.
    static bool is_word(char32_t c) noexcept { return c != '<' && c != '>' && !isUnicodeSpace(c); }
    static qsizetype word_at(View s, qsizetype i) noexcept
    {
        qsizetype len = 0;
        return is_word(Tr::at(s, i, len)) ? len : 0;
    }
    static qsizetype word_before(View s, qsizetype i) noexcept
    {
        qsizetype len = 0;
        return is_word(Tr::before(s, i, len)) ? len : 0;
    }

    static View strip(View s) noexcept
    {
        qsizetype b = 0, e = s.size();
        for (qsizetype n; b < e && (n = space_at(s, b)) > 0;) b += n;
        for (qsizetype n; e > b && (n = space_before(s, e)) > 0;) e -= n;
        return s.sliced(b, e - b);
    }
    static bool blank(View s) noexcept { return strip(s).empty(); }

    // A join never happens after these.
    static bool is_excluded_final(char32_t c) noexcept
    {
        switch (c) {
        case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x2026:
        case '!': case '"': case '\'': case '.': case '>': case '?':
            return true;
        default:
            return false;
        }
    }

    static bool is_hangul(char32_t c) noexcept
    {
        return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
               (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF);
    }
    static bool has_hangul(View s) noexcept
    {
        for (qsizetype i = 0, len = 0; i < s.size(); i += len) {
            if (is_hangul(Tr::at(s, i, len))) return true;
        }
        return false;
    }
    static qsizetype find(View s, std::string_view what, qsizetype from = 0) noexcept
    {
        for (qsizetype i = from; i + qsizetype(what.size()) <= s.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k < what.size() && same; ++k) same = unit(s[i + qsizetype(k)]) == char32_t(what[k]);
            if (same) return i;
        }
        return -1;
    }
    // Two attribute texts that are equal but for the font family piece
    // "font-family:'...';" that both hold (at the same place) and whose
    // families differ.
    static bool differ_only_in_family(View a, View b) noexcept
    {
        constexpr std::string_view kFamily = "font-family:'";
        const qsizetype fa = find(a, kFamily), fb = find(b, kFamily);
        if (fa < 0 || fa != fb || !(a.sliced(0, fa) == b.sliced(0, fb))) return false;
        const qsizetype ea = find(a, "';", fa + qsizetype(kFamily.size()));
        const qsizetype eb = find(b, "';", fb + qsizetype(kFamily.size()));
        if (ea < 0 || eb < 0) return false;
        return a.sliced(ea) == b.sliced(eb) && !(a.sliced(fa, ea - fa) == b.sliced(fb, eb - fb));
    }

    // Block element name: 0 for "p", 1 to 6 for "h1" to "h6" (any case), -1 else.
    static int block_code(View name) noexcept
    {
        if (name.size() == 1) return ascii_lower(unit(name[0])) == 'p' ? 0 : -1;
        if (name.size() == 2 && ascii_lower(unit(name[0])) == 'h') {
            const char32_t d = unit(name[1]);
            if (d >= '1' && d <= '6') return int(d - '0');
        }
        return -1;
    }

    // Start of a span opening tag with attributes: "<span", one whitespace
    // character, then a character other than ">" (the tag then runs to the
    // next ">", which the caller finds). Returns the position of that
    // character, or -1.
    static qsizetype span_tag_body(View s, qsizetype st) noexcept
    {
        if (!match_ci(s, st, "<span")) return -1;
        const qsizetype n = space_at(s, st + 5);
        if (n == 0) return -1;
        const qsizetype body = st + 5 + n;
        return body < s.size() && s[body] != Char('>') ? body : -1;
    }
};

// The current line C (whitespace already removed at both ends), when it has
// the shape "<p>" ws* <span attrs> first-text "</span>" rest.
template <typename Tr>
struct Current {
    using View = typename Tr::View;
    int block = -1;
    View attr;                 // attribute text of its span tag
    qsizetype tag_start = 0;   // its span tag
    qsizetype text_start = 0;  // first text
    qsizetype text_end = 0;    // its first "</span>"

    bool parse(View c)
    {
        using R = Rules<Tr>;
        if (c.size() < 3 || c[0] != '<') return false;
        qsizetype pos;
        if (c[2] == '>') {
            block = R::block_code(c.sliced(1, 1));
            pos = 3;
        } else if (c.size() >= 4 && c[3] == '>') {
            block = R::block_code(c.sliced(1, 2));
            pos = 4;
        } else {
            return false;
        }
        if (block < 0) return false;
        for (qsizetype n; (n = R::space_at(c, pos)) > 0;) pos += n;
        const qsizetype body = R::span_tag_body(c, pos);
        if (body < 0) return false;
        const qsizetype gt = c.index_of('>', body);
        if (gt < 0) return false;
        attr = R::strip(c.sliced(pos + 5, gt - (pos + 5)));
        tag_start = pos;
        text_start = gt + 1;
        for (qsizetype i = text_start;;) {
            const qsizetype lt = c.index_of('<', i);
            if (lt < 0) return false;
            if (R::match_ci(c, lt, "</span>")) {
                text_end = lt;
                return true;
            }
            i = lt + 1;
        }
    }
};

// Closing "</p>" or "</h1>".."</h6>" ending s at end: its block code and the
// position of its "<", or -1.
template <typename Tr>
int closing_block(typename Tr::View s, qsizetype end, qsizetype& tag_start) noexcept
{
    if (end < 4 || s[end - 1] != '>') return -1;
    for (qsizetype len : {1, 2}) {
        const qsizetype lt = end - 3 - len;
        if (lt < 0 || s[lt] != '<' || s[lt + 1] != '/') continue;
        const int code = Rules<Tr>::block_code(s.sliced(lt + 2, len));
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
template <typename Tr>
void advise_huge_pages(typename Tr::Buffer& buffer)
{
#ifdef Q_OS_LINUX
    constexpr quintptr kHuge = quintptr(2) << 20;
    const qsizetype bytes = Tr::capacity_bytes(buffer);
    if (bytes < qsizetype(4 * kHuge)) return;
    const auto begin = reinterpret_cast<quintptr>(Tr::data(buffer));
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
template <typename Tr>
class Merger {
public:
    using View = typename Tr::View;
    using Buffer = typename Tr::Buffer;
    using R = Rules<Tr>;

    explicit Merger(View text) : text_(text) {}

    // Hands the output to sink in pieces once they are final (at least
    // flush_at units each, but the last) instead of gathering it; run then
    // returns an empty buffer.
    void set_sink(std::function<void(View)> sink, qsizetype flush_at)
    {
        sink_ = std::move(sink);
        flush_at_ = std::max<qsizetype>(1, flush_at);
    }

    std::optional<Buffer> run(const std::function<bool()>& should_stop);

private:
    // What the previous line P offers for a join (positions within P's line).
    struct Previous {
        qsizetype tag_start = 0;    // its last usable span tag
        qsizetype text_start = 0;   // the last text
        qsizetype close_start = 0;  // its final "</span>"
        View attr;
    };

    View last_line() const { return Tr::view(out_).sliced(last_start_, last_end_ - last_start_); }
    void append_line(View l);

    bool try_join(View raw_current);
    bool parse_previous(View x, int block, Previous& out);
    qsizetype last_span_tag(View x, qsizetype last_gt) const;
    void rescan_spans(View x, qsizetype from);

    const View text_;
    Buffer out_;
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
    Buffer tail_;   // scratch for the joined part, reused

    std::function<void(View)> sink_;
    qsizetype flush_at_ = 0;
    // Everything before the last line that is not blank is final: a join
    // changes that line and what follows it only.
    void flush_final();
};

template <typename Tr>
void Merger<Tr>::flush_final()
{
    if constexpr (std::is_same_v<Buffer, ByteBuffer>) {
        sink_(Tr::view(out_).sliced(0, last_start_));
        out_.erase_front(last_start_);
        last_end_ -= last_start_;
        last_start_ = 0;
    }
}

template <typename Tr>
void Merger<Tr>::append_line(View l)
{
    if (any_line_) Tr::append_ascii(out_, QLatin1StringView("\n"));
    Tr::append(out_, l);
    any_line_ = true;
}

template <typename Tr>
std::optional<typename Tr::Buffer> Merger<Tr>::run(const std::function<bool()>& should_stop)
{
    const View all = text_;
    // Joins add a marker and drop tags; a little headroom saves regrowing.
    if (sink_) {
        out_.reserve(std::min(all.size() + all.size() / 8 + 16, 2 * flush_at_ + (qsizetype(64) << 10)));
    } else {
        out_.reserve(all.size() + all.size() / 8 + 16);
        advise_huge_pages<Tr>(out_);
    }
    qsizetype pos = 0;
    while (true) {
        if (should_stop && should_stop()) return std::nullopt;
        const qsizetype lf = all.index_of('\n', pos);
        const View current = all.sliced(pos, (lf < 0 ? all.size() : lf) - pos);

        if (R::blank(current)) {
            append_line(current);
        } else if (last_start_ < 0 || !try_join(current)) {
            append_line(current);
            last_start_ = out_.size() - current.size();
            last_end_ = out_.size();
            last_joined_ = false;
        }

        if (lf < 0) break;
        pos = lf + 1;
        if (sink_ && last_start_ >= flush_at_) flush_final();
    }
    if (sink_) {
        sink_(Tr::view(out_));
        return Buffer();
    }
    out_.squeeze();
    return std::move(out_);
}

// The last span tag in x whose ">" lies at or before last_gt (the last ">"
// ahead of the final "</span>"), or -1.
template <typename Tr>
qsizetype Merger<Tr>::last_span_tag(View x, qsizetype last_gt) const
{
    if (last_joined_) {
        for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
            if (R::span_tag_body(x, *it) + 1 <= last_gt) return *it;
        }
        return -1;
    }
    for (qsizetype st = last_gt - 6; st >= 0; --st) {
        st = x.last_index_of('<', st);
        if (st < 0) return -1;
        const qsizetype body = R::span_tag_body(x, st);
        if (body >= 0 && body + 1 <= last_gt) return st;
    }
    return -1;
}

template <typename Tr>
void Merger<Tr>::rescan_spans(View x, qsizetype from)
{
    for (qsizetype st = from;; ++st) {
        st = x.index_of('<', st);
        if (st < 0) return;
        if (R::span_tag_body(x, st) >= 0) spans_.push_back(st);
    }
}

template <typename Tr>
bool Merger<Tr>::parse_previous(View x, int block, Previous& out)
{
    constexpr qsizetype kCloseLen = 7;   // "</span>"
    qsizetype end = x.size();
    for (qsizetype n; (n = R::space_before(x, end)) > 0;) end -= n;
    qsizetype close_tag = 0;
    if (closing_block<Tr>(x, end, close_tag) != block) return false;
    qsizetype q = close_tag;
    for (qsizetype n; (n = R::space_before(x, q)) > 0;) q -= n;
    if (!R::match_ci(x, q - kCloseLen, "</span>")) return false;
    out.close_start = q - kCloseLen;
    if (out.close_start == 0) return false;
    // A span tag usable here must end before the final "</span>": its ">" is
    // at or before the last ">" ahead of it.
    const qsizetype last_gt = x.last_index_of('>', out.close_start - 1);
    if (last_gt < 0) return false;
    const qsizetype st = last_span_tag(x, last_gt);
    if (st < 0) return false;
    const qsizetype gt =
        (last_joined_ && st == cached_tag_) ? cached_gt_ : x.index_of('>', R::span_tag_body(x, st));
    out.tag_start = st;
    out.text_start = gt + 1;
    out.attr = R::strip(x.sliced(st + 5, gt - (st + 5)));
    return true;
}

template <typename Tr>
bool Merger<Tr>::try_join(View raw_current)
{
    const View c = R::strip(raw_current);
    Current<Tr> cur;
    if (!cur.parse(c)) return false;

    const View x = last_line();
    Previous prev;
    if (!parse_previous(x, cur.block, prev)) return false;
    // Spans of equal style join into one. TeX sets Hangul in one font and
    // Latin letters, digits and punctuation in another, so a word such as
    // "1월" or "앱(app)에" is broken across two fonts: spans that differ in
    // the font family alone, one of them without Hangul, are asked too, and
    // each keeps its own span.
    const bool across_fonts = !(prev.attr == cur.attr);
    if (across_fonts &&
        !(R::differ_only_in_family(prev.attr, cur.attr) &&
          (!R::has_hangul(x.sliced(prev.text_start, prev.close_start - prev.text_start)) ||
           !R::has_hangul(c.sliced(cur.text_start, cur.text_end - cur.text_start)))))
        return false;

    // T1: the last text without trailing whitespace; T2: the first text
    // without leading whitespace.
    qsizetype t1_end = prev.close_start;
    for (qsizetype n; t1_end > prev.text_start && (n = R::space_before(x, t1_end)) > 0;) t1_end -= n;
    if (t1_end == prev.text_start) return false;
    qsizetype last_len = 0;
    const char32_t last = Tr::before(x, t1_end, last_len);
    if (R::is_excluded_final(last) || last == '<') return false;

    qsizetype t2_start = cur.text_start;
    for (qsizetype n; t2_start < cur.text_end && (n = R::space_at(c, t2_start)) > 0;) t2_start += n;
    if (t2_start == cur.text_end) return false;
    if (c[t2_start] == '<' || c[t2_start] == '>') return false;

    // Words at the break.
    qsizetype w1_start = t1_end - last_len;
    for (qsizetype n; w1_start > prev.text_start && (n = R::word_before(x, w1_start)) > 0;) w1_start -= n;
    View prev_w;
    qsizetype b = w1_start;
    for (qsizetype n; b > prev.text_start && (n = R::space_before(x, b)) > 0;) b -= n;
    if (b < w1_start && b > prev.text_start && R::word_before(x, b) > 0) {
        qsizetype a = b - R::word_before(x, b);
        for (qsizetype n; a > prev.text_start && (n = R::word_before(x, a)) > 0;) a -= n;
        prev_w = x.sliced(a, b - a);
    }

    qsizetype first_len = 0;
    Tr::at(c, t2_start, first_len);
    qsizetype w2_end = t2_start + first_len;
    for (qsizetype n; w2_end < cur.text_end && (n = R::word_at(c, w2_end)) > 0;) w2_end += n;
    View next_w;
    qsizetype a = w2_end;
    for (qsizetype n; a < cur.text_end && (n = R::space_at(c, a)) > 0;) a += n;
    if (a > w2_end && a < cur.text_end && R::word_at(c, a) > 0) {
        qsizetype e = a + R::word_at(c, a);
        for (qsizetype n; e < cur.text_end && (n = R::word_at(c, e)) > 0;) e += n;
        next_w = c.sliced(a, e - a);
    }

    // Everything from w1 on is replaced; build it aside first, since prev_w
    // and w1 point into the line that is about to change.
    tail_.truncate(0);
    Tr::append_marker(tail_, prev_w, x.sliced(w1_start, t1_end - w1_start), c.sliced(t2_start, w2_end - t2_start),
                      next_w);
    if (across_fonts) {
        // The marker closes P's span; what follows w2 stays in C's span.
        Tr::append_ascii(tail_, QLatin1StringView("</span>"));
        if (w2_end < cur.text_end) {
            Tr::append(tail_, c.sliced(cur.tag_start, cur.text_start - cur.tag_start));
            Tr::append(tail_, c.sliced(w2_end, cur.text_end - w2_end));
            Tr::append_ascii(tail_, QLatin1StringView("</span>"));
        }
    } else {
        Tr::append(tail_, c.sliced(w2_end, cur.text_end - w2_end));
        Tr::append_ascii(tail_, QLatin1StringView("</span>"));
    }
    Tr::append(tail_, c.sliced(cur.text_end + 7));

    // Everything after w1's start goes, the blank lines behind the line too.
    // (A span tag is told from the eight units after its start at most, so
    // one that starts up to eight units before w1 may have changed.)
    const qsizetype rescan_from = last_joined_ ? std::max<qsizetype>(0, w1_start - 8) : 0;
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
    Merger<Utf16> merger(Utf16::view(text));
    return merger.run(should_stop);
}

std::optional<QByteArray> merge_tag_lines_utf8(QByteArrayView text, const std::function<bool()>& should_stop)
{
    Merger<Utf8> merger(Utf8::view(text));
    std::optional<ByteBuffer> out = merger.run(should_stop);
    if (!out) return std::nullopt;
    return out->take();
}

bool merge_tag_lines_utf8(QByteArrayView text, const std::function<void(QByteArrayView)>& sink,
                          const std::function<bool()>& should_stop, qsizetype flush_bytes)
{
    Merger<Utf8> merger(Utf8::view(text));
    merger.set_sink([&sink](Utf8::View v) { sink(QByteArrayView(v.data(), v.size())); }, flush_bytes);
    return merger.run(should_stop).has_value();
}

} // namespace xp
