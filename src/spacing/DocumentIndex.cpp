#include "spacing/DocumentIndex.h"

#include "core/UnicodeSpace.h"
#include "spacing/SpacingRules.h"
#include "spacing/WordShape.h"

namespace xp {

namespace {

constexpr QStringView kMarkerOpen = u"<em class=\"llm_gramma_";
constexpr QStringView kEmClose = u"</em>";

quint64 pair_key(int first, int second) { return (quint64(quint32(first)) << 32) | quint32(second); }

} // namespace

int DocumentIndex::id_of(QStringView core) const
{
    const auto it = ids_.constFind(core);
    return it == ids_.cend() ? -1 : it.value();
}

int DocumentIndex::register_core(QStringView core)
{
    if (core.isEmpty()) return -1;
    const auto it = ids_.constFind(core);
    if (it != ids_.cend()) return it.value();
    const int id = int(counts_.size());
    // Keys view into the questions' own strings or into owned_, both alive
    // as long as this index.
    ids_.insert(core, id);
    counts_.push_back(0);
    first_of_pair_.push_back(false);
    return id;
}

void DocumentIndex::add_word(QStringView word) { register_core(word_core(word)); }

void DocumentIndex::add_joined(QStringView first, QStringView second)
{
    QString joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    const QStringView core = word_core(joined);
    if (core.isEmpty() || ids_.contains(core)) return;
    owned_.push_back(std::move(joined));
    register_core(word_core(owned_.back()));
}

void DocumentIndex::add_pair(QStringView first, QStringView second)
{
    const int a = register_core(word_core(first));
    const int b = register_core(word_core(second));
    if (a < 0 || b < 0) return;
    first_of_pair_[size_t(a)] = true;
    pairs_.insert(pair_key(a, b), 0);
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
    return pairs_.value(pair_key(a, b), 0);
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
        const auto it = pairs_.find(pair_key(previous_id, id));
        if (it != pairs_.end()) ++it.value();
    }
    have_previous = id >= 0 && !closes && first_of_pair_[size_t(id)];
    previous_id = id;
}

bool DocumentIndex::scan(QStringView doc, const std::atomic<bool>* running)
{
    const qsizetype n = doc.size();
    const QChar* d = doc.data();
    qsizetype token_start = -1;     // start of the word being read
    bool left_bounded = false;      // whitespace stands before it
    bool have_previous = false;     // the word before can start a pair
    int previous_id = -1;
    char16_t previous_end = 0;      // the word before ends in a Latin letter or digit
    bool previous_hangul = false;   // the word before ends in a Hangul syllable
    bool previous_bare = false;     // the word before is a bare Hangul word
    qsizetype next_check = qsizetype(1) << 20;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c == u'<') {
            token_start = -1;
            left_bounded = false;
            have_previous = false;
            previous_end = 0;
            previous_hangul = false;
            previous_bare = false;
            // Markers: the words inside are questions or verdicts, never
            // evidence. Other tags are skipped to their ">".
            if (doc.sliced(i).startsWith(kMarkerOpen)) {
                const qsizetype close = doc.indexOf(kEmClose, i);
                i = close < 0 ? n : close + kEmClose.size() - 1;
            } else {
                qsizetype j = i + 1;
                while (j < n && d[j] != u'>' && d[j] != u'\n') ++j;
                i = (j < n && d[j] == u'\n') ? j - 1 : j;
            }
            if (i >= next_check) {
                if (running && !running->load(std::memory_order_relaxed)) return false;
                next_check = i + (qsizetype(1) << 20);
            }
            continue;
        }
        if (c == u'\n') {
            token_start = -1;
            left_bounded = false;
            have_previous = false;
            previous_end = 0;
            previous_hangul = false;
            previous_bare = false;
            if (i >= next_check) {
                if (running && !running->load(std::memory_order_relaxed)) return false;
                next_check = i + (qsizetype(1) << 20);
            }
            continue;
        }
        if (isUnicodeSpace(QChar(c))) {
            if (token_start >= 0 && left_bounded)
                count_token(QStringView(d + token_start, i - token_start), have_previous, previous_id,
                            previous_end, previous_hangul, previous_bare);
            else if (token_start >= 0)
                have_previous = false, previous_end = 0, previous_hangul = false, previous_bare = false;
            token_start = -1;
            left_bounded = true;
            continue;
        }
        if (token_start < 0) token_start = i;
    }
    return true;
}

} // namespace xp
