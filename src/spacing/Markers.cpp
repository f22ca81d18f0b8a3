#include "spacing/Markers.h"

#include "core/UnicodeSpace.h"

#include <QHashFunctions>

#include <optional>

namespace xp {

namespace {

constexpr QStringView kBeforeOpen = u"<em class=\"llm_gramma_before\"";
constexpr QStringView kAfterOpen = u"<em class=\"llm_gramma_after\"";
constexpr QStringView kEmClassOpen = u"<em class=\"";
constexpr QStringView kBeforeClass = u"llm_gramma_before\"";
constexpr QStringView kAfterClass = u"llm_gramma_after\"";
constexpr QStringView kDataPrev = u" data-prev=\"";
constexpr QStringView kDataNext = u" data-next=\"";
constexpr QStringView kDataBefore = u" data-before=\"";
constexpr QStringView kDataResult = u" data-result=\"";
constexpr QStringView kDataSource = u" data-source=\"";
constexpr QStringView kEmClose = u"</em>";

bool starts_at(QStringView text, qsizetype pos, QStringView what) noexcept
{
    return pos >= 0 && pos <= text.size() && text.sliced(pos).startsWith(what);
}

// Forward search that remembers its last answer. While the queries move
// forward (as they do in every scan below) the total work is linear in the
// text; a query behind the remembered base simply searches again.
class ForwardFinder {
public:
    ForwardFinder(QStringView text, QStringView needle) : text_(text), needle_(needle) {}

    // First occurrence at or after from, -1 when there is none.
    qsizetype next(qsizetype from)
    {
        if (valid_ && from >= base_ && (found_ < 0 || found_ >= from)) return found_;
        valid_ = true;
        base_ = from;
        found_ = from > text_.size() ? -1 : text_.indexOf(needle_, from);
        return found_;
    }

private:
    QStringView text_;
    QStringView needle_;
    bool valid_ = false;
    qsizetype base_ = 0;
    qsizetype found_ = -1;
};

// Optional ` name="value"` at pos: on success the value is returned and pos
// moves behind the closing quote. The value runs to the next double quote.
std::optional<QStringView> read_attribute(QStringView text, qsizetype& pos, QStringView name_eq_quote)
{
    if (!starts_at(text, pos, name_eq_quote)) return std::nullopt;
    const qsizetype value_start = pos + name_eq_quote.size();
    const qsizetype quote = text.indexOf(u'"', value_start);
    if (quote < 0) return std::nullopt;
    pos = quote + 1;
    return text.sliced(value_start, quote - value_start);
}

QString to_string(const std::optional<QStringView>& v)
{
    return v ? v->toString() : QString();
}

// Splits the content of a before-marker. A whitespace position k qualifies
// when the whitespace run from k to its end e is followed by a stretch without
// a line feed that ends at the nearest "</em>" at or after e. Every position
// inside one run shares its e, so one test per run is enough, and a run that
// fails fails for all of its positions.
class ContentSplitter {
public:
    struct Split {
        qsizetype ws_start = 0;   // end of w1
        qsizetype ws_end = 0;     // start of w2
        qsizetype close = 0;      // the "</em>" ending w2
    };

    explicit ContentSplitter(QStringView text) : text_(text), em_(text, kEmClose), nl_(text, u"\n") {}

    // First qualifying position at or after from (remembered like
    // ForwardFinder, so forward-moving queries stay linear).
    std::optional<Split> first_split(qsizetype from)
    {
        if (valid_ && from >= base_ && (!found_ || found_->ws_start >= from)) return found_;
        valid_ = true;
        base_ = from;
        found_ = scan(from);
        return found_;
    }

private:
    std::optional<Split> scan(qsizetype i)
    {
        const qsizetype n = text_.size();
        while (i < n) {
            if (!isUnicodeSpace(text_[i])) {
                ++i;
                continue;
            }
            const qsizetype k = i;
            qsizetype e = i + 1;
            while (e < n && isUnicodeSpace(text_[e])) ++e;
            const qsizetype close = em_.next(e);
            if (close < 0) return std::nullopt;   // no "</em>" behind any later run either
            const qsizetype lf = nl_.next(e);
            if (lf < 0 || lf > close) return Split{k, e, close};
            i = e;
        }
        return std::nullopt;
    }

    QStringView text_;
    ForwardFinder em_;
    ForwardFinder nl_;
    bool valid_ = false;
    qsizetype base_ = 0;
    std::optional<Split> found_;
};

} // namespace

size_t qHash(const WordPair& p, size_t seed) noexcept
{
    return qHashMulti(seed, p.prev_w, p.w1, p.w2, p.next_w);
}

void append_before_marker(QString& out, QStringView prev_w, QStringView w1, QStringView w2, QStringView next_w)
{
    out += u"<em class=\"llm_gramma_before\" data-prev=\"";
    out += prev_w;
    out += u"\" data-next=\"";
    out += next_w;
    out += u"\">";
    out += w1;
    out += u' ';
    out += w2;
    out += kEmClose;
}

QString before_marker(const WordPair& p)
{
    QString out;
    out.reserve(64 + p.prev_w.size() + p.next_w.size() + p.w1.size() + p.w2.size());
    append_before_marker(out, p.prev_w, p.w1, p.w2, p.next_w);
    return out;
}

QString after_marker(const WordPair& p, const QString& verdict, QStringView source)
{
    const bool joined = verdict == kVerdictNoSpaced;
    QString out;
    out.reserve(112 + p.prev_w.size() + p.next_w.size() + 2 * (p.w1.size() + p.w2.size()) + verdict.size() +
                source.size());
    out += u"<em class=\"llm_gramma_after\" data-prev=\"";
    out += p.prev_w;
    out += u"\" data-next=\"";
    out += p.next_w;
    out += u"\" data-before=\"";
    out += p.w1;
    out += u' ';
    out += p.w2;
    out += u"\" data-result=\"";
    out += verdict;
    if (!source.isEmpty()) {
        out += u"\" data-source=\"";
        out += source;
    }
    out += u"\">";
    out += p.w1;
    if (!joined) out += u' ';
    out += p.w2;
    out += kEmClose;
    return out;
}

QString restore_marker(const QString& data_prev, const QString& data_next, const QString& data_before)
{
    QString out;
    out.reserve(64 + data_prev.size() + data_next.size() + data_before.size());
    out += u"<em class=\"llm_gramma_before\" data-prev=\"";
    out += data_prev;
    out += u"\" data-next=\"";
    out += data_next;
    out += u"\">";
    out += data_before;
    out += kEmClose;
    return out;
}

std::vector<JudgementMatch> find_judgement_markers(QStringView text)
{
    std::vector<JudgementMatch> matches;
    ForwardFinder opens(text, kBeforeOpen);
    ForwardFinder content_lf(text, u"\n");
    ForwardFinder content_lt(text, u"<");
    ContentSplitter splitter(text);

    qsizetype pos = 0;
    while (true) {
        const qsizetype start = opens.next(pos);
        if (start < 0) break;
        qsizetype p = start + kBeforeOpen.size();
        const auto prev = read_attribute(text, p, kDataPrev);
        const auto next = read_attribute(text, p, kDataNext);
        if (p < text.size() && text[p] == u'>') {
            const qsizetype content = p + 1;
            // w1 may not cross a line feed; the whitespace run may start on it.
            const qsizetype lf = content_lf.next(content);
            const auto split = splitter.first_split(content);
            // A first word holding "<" would read over a tag (its own
            // "</em>" when the content has no whitespace, and a neighbouring
            // marker with it): that is no question. The search goes on
            // behind the opening tag.
            const qsizetype lt = content_lt.next(content);
            if (split && lt >= 0 && lt < split->ws_start) {
                pos = content;
                continue;
            }
            if (split && (lf < 0 || split->ws_start <= lf)) {
                JudgementMatch m;
                m.start = start;
                m.end = split->close + kEmClose.size();
                m.pair.prev_w = to_string(prev);
                m.pair.w1 = text.sliced(content, split->ws_start - content).toString();
                m.pair.w2 = text.sliced(split->ws_end, split->close - split->ws_end).toString();
                m.pair.next_w = to_string(next);
                matches.push_back(std::move(m));
                pos = matches.back().end;
                continue;
            }
        }
        pos = start + 1;
    }
    return matches;
}

namespace {

// The review rule's scan; f(start, end, kind, prev, next, before, result,
// source, content) is called for every match, left to right.
template <typename F>
void scan_review_markers(QStringView text, F&& f)
{
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = text.indexOf(kEmClassOpen, pos);
        if (start < 0) break;
        pos = start + 1;
        qsizetype p = start + kEmClassOpen.size();
        MarkerKind kind;
        if (starts_at(text, p, kBeforeClass)) {
            kind = MarkerKind::Before;
            p += kBeforeClass.size();
        } else if (starts_at(text, p, kAfterClass)) {
            kind = MarkerKind::After;
            p += kAfterClass.size();
        } else {
            continue;
        }
        const auto prev = read_attribute(text, p, kDataPrev);
        const auto next = read_attribute(text, p, kDataNext);
        const auto before = read_attribute(text, p, kDataBefore);
        const auto result = read_attribute(text, p, kDataResult);
        const auto source = read_attribute(text, p, kDataSource);
        if (p >= text.size() || text[p] != u'>') continue;
        const qsizetype content = p + 1;
        const qsizetype lt = text.indexOf(u'<', content);
        if (lt < 0) break;   // no "<" left: no later marker can start either
        if (!starts_at(text, lt, kEmClose)) continue;
        pos = lt + kEmClose.size();
        f(start, pos, kind, prev, next, before, result, source, text.sliced(content, lt - content));
    }
}

} // namespace

std::vector<ReviewMatch> find_review_markers(QStringView text)
{
    // Counted first, so the result is allocated once: on a text made of
    // nothing but markers the result outgrows the text, and growing it step
    // by step costs more than the scan.
    std::size_t count = 0;
    scan_review_markers(text, [&](auto&&...) { ++count; });
    std::vector<ReviewMatch> matches;
    matches.reserve(count);
    scan_review_markers(text, [&](qsizetype start, qsizetype end, MarkerKind kind, const auto& prev,
                                  const auto& next, const auto& before, const auto& result, const auto& source,
                                  QStringView content) {
        ReviewMatch& m = matches.emplace_back();
        m.start = start;
        m.end = end;
        m.kind = kind;
        m.prev = to_string(prev);
        m.next = to_string(next);
        m.before = to_string(before);
        m.result = to_string(result);
        m.source = to_string(source);
        m.content = content.toString();
    });
    return matches;
}

namespace {

void find_highlight_kind(QStringView line, QStringView open, MarkerKind kind, std::vector<HighlightMatch>& out)
{
    ForwardFinder opens(line, open);
    ForwardFinder gts(line, u">");
    ForwardFinder closes(line, kEmClose);
    ForwardFinder lfs(line, u"\n");
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = opens.next(pos);
        if (start < 0) return;
        const qsizetype gt = gts.next(start + open.size());
        if (gt < 0) return;
        const qsizetype close = closes.next(gt + 1);
        if (close < 0) return;
        // The stretch before "</em>" stops at a line break, like "." in a
        // pattern; a block of the editor never holds one.
        const qsizetype lf = lfs.next(gt + 1);
        if (lf >= 0 && lf < close) {
            pos = start + 1;
            continue;
        }
        const qsizetype end = close + kEmClose.size();
        out.push_back(HighlightMatch{start, end - start, kind});
        pos = end;
    }
}

} // namespace

std::vector<HighlightMatch> find_highlight_markers(QStringView line)
{
    std::vector<HighlightMatch> out;
    find_highlight_kind(line, kBeforeOpen, MarkerKind::Before, out);
    find_highlight_kind(line, kAfterOpen, MarkerKind::After, out);
    return out;
}

} // namespace xp
