#include "spacing/DocumentIndex.h"

#include "core/UnicodeSpace.h"
#include "spacing/SpacingRules.h"
#include "spacing/WordShape.h"

namespace xp {

namespace {

constexpr QStringView kMarkerOpen = u"<em class=\"llm_gramma_";
constexpr QStringView kEmClose = u"</em>";

constexpr int kStartBits = 20;

quint32 start_slot(QStringView word)
{
    const quint32 two = (quint32(word[0].unicode()) << 16) | word[1].unicode();
    return (two * 0x9E3779B1u) >> (32 - kStartBits);
}

quint64 pair_key(int first, int second) { return (quint64(quint32(first)) << 32) | quint32(second); }

} // namespace

int DocumentIndex::id_of(QStringView core) const { return ids_.find(core); }

int DocumentIndex::register_core(QStringView core)
{
    if (core.isEmpty()) return -1;
    // Keys view into the questions' own strings or into owned_, both alive
    // as long as this index.
    const int id = ids_.insert(core, int(counts_.size()));
    if (id == int(counts_.size())) {
        counts_.push_back(0);
        cores_.push_back(core);
        first_of_pair_.push_back(false);
    }
    return id;
}

int DocumentIndex::add_word(QStringView word) { return register_core(word_core(word)); }

int DocumentIndex::add_joined(QStringView first, QStringView second)
{
    QString joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    const QStringView core = word_core(joined);
    if (core.isEmpty()) return -1;
    const int known = ids_.find(core);
    if (known != WordTable::kAbsent) return known;
    owned_.push_back(std::move(joined));
    return register_core(word_core(owned_.back()));
}

void DocumentIndex::add_pair(QStringView first, QStringView second)
{
    const int a = register_core(word_core(first));
    const int b = register_core(word_core(second));
    if (a < 0 || b < 0) return;
    first_of_pair_[size_t(a)] = true;
    pairs_.add(pair_key(a, b));
}

int DocumentIndex::add_prefix(const QString& prefix)
{
    if (prefix.size() < 2) return -1;
    const int known = prefixes_.find(prefix);
    if (known != WordTable::kAbsent) return known;
    owned_.push_back(prefix);
    const int id = prefixes_.insert(owned_.back(), int(prefix_counts_.size()));
    prefix_counts_.push_back(0);
    if (prefix_starts_.empty()) prefix_starts_.assign(size_t(1) << (kStartBits - 6), 0);
    const quint32 slot = start_slot(prefix);
    prefix_starts_[slot >> 6] |= quint64(1) << (slot & 63);
    return id;
}

int DocumentIndex::pair_count(int first_id, int second_id) const
{
    if (first_id < 0 || second_id < 0) return 0;
    return pairs_.count(pair_key(first_id, second_id));
}

int DocumentIndex::word_count(QStringView word) const
{
    const int id = id_of(word_core(word));
    return id < 0 ? 0 : counts_[size_t(id)];
}

int DocumentIndex::joined_count(QStringView first, QStringView second) const
{
    QString joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    return word_count(joined);
}

int DocumentIndex::pair_count(QStringView first, QStringView second) const
{
    const int a = id_of(word_core(first));
    const int b = id_of(word_core(second));
    if (a < 0 || b < 0) return 0;
    return pairs_.count(pair_key(a, b));
}

// One word bounded by whitespace on both sides.
void DocumentIndex::count_token(QStringView token, bool& have_previous, int& previous_id, char16_t& previous_end,
                                bool& previous_hangul, bool& previous_bare)
{
    const QStringView core = word_core(token);
    if ((previous_end || previous_hangul) && core.data() == token.data() && !core.isEmpty() &&
        is_hangul_syllable(core.front().unicode()) && core.size() <= 3) {
        if (previous_end && SpacingRules::is_bound_after_latin_or_digit(core)) ++apart_after_latin_or_digit_;
        if (previous_hangul && SpacingRules::is_bound_particle(core)) ++particles_apart_;
    }
    if (previous_bare && core.data() == token.data() && core.size() >= 2 && SpacingRules::is_derived_verb(core))
        ++derived_verbs_apart_;
    const auto may_start = [this](QStringView w) {
        const quint32 slot = start_slot(w);
        return (prefix_starts_[slot >> 6] >> (slot & 63)) & 1;
    };
    if (!prefixes_.empty() && core.size() >= 3 && may_start(core)) {
        for (qsizetype n = std::max<qsizetype>(2, core.size() - 3); n < core.size(); ++n) {
            const int i = prefixes_.find(core.first(n));
            if (i != WordTable::kAbsent) ++prefix_counts_[size_t(i)];
        }
    }
    const char16_t end = token.back().unicode();
    previous_end = (is_ascii_letter(end) || is_ascii_digit(end)) ? end : 0;
    previous_hangul = is_hangul_syllable(end);
    previous_bare = previous_hangul && core.size() >= 2 && core.size() == token.size() &&
                    !SpacingRules::ends_like_eojeol(core);
    const int id = id_of(core);
    if (id >= 0) ++counts_[size_t(id)];
    const bool opens = core.data() != token.data();
    const bool closes = core.data() + core.size() != token.data() + token.size();
    if (have_previous && id >= 0 && !opens) {
        if (int* c = pairs_.find(pair_key(previous_id, id))) ++*c;
    }
    have_previous = id >= 0 && !closes && first_of_pair_[size_t(id)];
    previous_id = id;
}

namespace {

// An inline span tag at doc[i] ("<span ...>" or "</span>") that sets a piece
// of a word in another font, size or colour: the letters on both sides of
// it belong to one word. A raised or lowered span (a note mark, an index)
// is no part of the word before it.
bool is_inline_span(QStringView tag)
{
    if (tag.startsWith(u"</span>")) return true;
    if (!tag.startsWith(u"<span") || tag.size() < 6) return false;
    const QChar after = tag[5];
    if (after != u'>' && after != u' ') return false;
    return !tag.contains(u"vertical-align");
}

} // namespace

bool DocumentIndex::scan(QStringView doc, const std::atomic<bool>* running)
{
    const qsizetype n = doc.size();
    const QChar* d = doc.data();
    qsizetype token_start = -1;     // start of the word's piece being read
    bool left_bounded = false;      // whitespace stands before it
    bool have_previous = false;     // the word before can start a pair
    int previous_id = -1;
    char16_t previous_end = 0;      // the word before ends in a Latin letter or digit
    bool previous_hangul = false;   // the word before ends in a Hangul syllable
    bool previous_bare = false;     // the word before is a bare Hangul word
    // The pieces of a word that inline span tags cut ("XeTeX" and "과" in
    // "XeTeX</span><span ...>과"), gathered here; split: the word has any.
    QString pieces;
    bool split = false;
    const auto reset = [&] {
        token_start = -1;
        left_bounded = false;
        have_previous = false;
        previous_end = 0;
        previous_hangul = false;
        previous_bare = false;
        pieces.clear();
        split = false;
    };
    qsizetype next_check = qsizetype(1) << 20;
    for (qsizetype i = 0; i < n; ++i) {
        if (i >= next_check) {
            if (running && !running->load(std::memory_order_relaxed)) return false;
            next_check = i + (qsizetype(1) << 20);
        }
        const char16_t c = d[i].unicode();
        if (c == u'<') {
            // Markers: the words inside are questions or verdicts, never
            // evidence, and so are the words touching them.
            if (doc.sliced(i).startsWith(kMarkerOpen)) {
                reset();
                const qsizetype close = doc.indexOf(kEmClose, i);
                i = close < 0 ? n : close + kEmClose.size() - 1;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && d[j] != u'>' && d[j] != u'\n') ++j;
            if (j < n && d[j] == u'>' && is_inline_span(QStringView(d + i, j + 1 - i))) {
                // Inside a line: a word goes on across it, whitespace
                // before it still bounds the word after it.
                if (token_start >= 0) {
                    pieces.append(QStringView(d + token_start, i - token_start));
                    split = true;
                    token_start = -1;
                }
                i = j;
                continue;
            }
            // Other tags (block ends, line breaks, images) end the line's
            // words; they are skipped to their ">".
            reset();
            i = (j < n && d[j] == u'\n') ? j - 1 : j;
            continue;
        }
        if (c == u'\n') {
            reset();
            continue;
        }
        if (isUnicodeSpace(QChar(c))) {
            const bool have_token = token_start >= 0 || split;
            if (have_token && left_bounded) {
                if (split) {
                    if (token_start >= 0) pieces.append(QStringView(d + token_start, i - token_start));
                    count_token(pieces, have_previous, previous_id, previous_end, previous_hangul, previous_bare);
                } else {
                    count_token(QStringView(d + token_start, i - token_start), have_previous, previous_id,
                                previous_end, previous_hangul, previous_bare);
                }
            } else if (have_token) {
                have_previous = false, previous_end = 0, previous_hangul = false, previous_bare = false;
            }
            pieces.clear();
            split = false;
            token_start = -1;
            left_bounded = true;
            continue;
        }
        if (token_start < 0) token_start = i;
    }
    return true;
}

} // namespace xp
