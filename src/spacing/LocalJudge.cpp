#include "spacing/LocalJudge.h"

#include "spacing/DocumentIndex.h"
#include "spacing/FinalParagraphs.h"
#include "spacing/HashTables.h"
#include "spacing/KoreanDictionary.h"
#include "spacing/SpacingRules.h"
#include "spacing/WordShape.h"



namespace xp {

QString source_name(VerdictSource source)
{
    switch (source) {
    case VerdictSource::Document: return QStringLiteral("document");
    case VerdictSource::Dictionary: return QStringLiteral("dictionary");
    case VerdictSource::Rule: return QStringLiteral("rule");
    case VerdictSource::Llm: return QStringLiteral("llm");
    case VerdictSource::None: break;
    }
    return {};
}

VerdictSource source_from_name(QStringView name)
{
    if (name == u"document") return VerdictSource::Document;
    if (name == u"dictionary") return VerdictSource::Dictionary;
    if (name == u"rule") return VerdictSource::Rule;
    if (name == u"llm") return VerdictSource::Llm;
    return VerdictSource::None;
}

QString judge_mode_name(JudgeMode mode)
{
    switch (mode) {
    case JudgeMode::Hybrid: return QStringLiteral("hybrid");
    case JudgeMode::Local: return QStringLiteral("local");
    case JudgeMode::Llm: break;
    }
    return QStringLiteral("llm");
}

std::optional<JudgeMode> judge_mode_from_name(QStringView name)
{
    if (name == u"llm") return JudgeMode::Llm;
    if (name == u"hybrid") return JudgeMode::Hybrid;
    if (name == u"local") return JudgeMode::Local;
    return std::nullopt;
}

namespace {

// The keep-all prior: a document whose questions almost never get a
// confident "broken inside a word" answer was set breaking at spaces only.
// With the dictionary, a document set anywhere gets such an answer for
// nearly half its questions, so a dozen questions tell the habits apart.
constexpr size_t kKeepAllMinQuestions = 12;
constexpr double kKeepAllMaxInWordShare = 0.03;
// Without it only the document and the rules answer "inside a word", and a
// short document set anywhere may get no such answer at all (its fragments
// stand nowhere else in it): the prior then wants more questions, and
// enough of them whose w1 plainly ends an eojeol, as every w1 of a
// document set at spaces does.
constexpr size_t kKeepAllMinQuestionsWithoutDictionary = 30;
constexpr double kKeepAllMinClearEndShare = 0.15;

// A line shorter than this share of the column's full width, before a
// question, was ended by its writer (measured on the corpora: lines ended
// short by a typesetter that found no room for the next word reach 0.6 and
// more of the width).
constexpr double kWellShortLine = 0.5;

bool has_hangul(QStringView w)
{
    for (QChar c : w)
        if (is_hangul(c.unicode())) return true;
    return false;
}

// Dictionary answers for one judge call, so each word is looked up once.
class DictionaryCache {
public:
    explicit DictionaryCache(const KoreanDictionary& dictionary) : dictionary_(dictionary) {}
    // word must stay alive as long as the cache.
    bool accepts(QStringView word)
    {
        if (word.isEmpty()) return false;
        const int known = known_.find(word);
        if (known != WordTable::kAbsent) return known != 0;
        const bool ok = dictionary_.accepts(word);
        known_.insert(word, ok ? 1 : 0);
        return ok;
    }

private:
    const KoreanDictionary& dictionary_;
    WordTable known_;
};

// w1 and the stem of w2: words that begin with it show w1 and w2 as one
// word with another ending ("시작하는" for "시작 | 하면").
QString stem_key(const WordPair& q)
{
    const QStringView first = word_core(q.w1);
    if (first.isEmpty() || !has_hangul(first) || SpacingRules::is_standalone_syllable(first) ||
        SpacingRules::is_dependent_noun_word(q.w2) || SpacingRules::is_connective_auxiliary(q.w1, q.w2))
        return {};
    const QStringView stem = SpacingRules::stem(q.w2);
    if (stem.isEmpty()) return {};
    QString key = first.toString();
    return key.append(stem);
}

struct Candidate {
    bool answered = false;
    LocalVerdict verdict;
};

} // namespace

struct LocalJudge::Impl {
    std::shared_ptr<KoreanDictionary> dictionary;
};

LocalJudge::LocalJudge() : LocalJudge(LocalJudgeOptions{}) {}

LocalJudge::LocalJudge(const LocalJudgeOptions& options) : impl_(std::make_unique<Impl>())
{
    if (!options.use_dictionary) return;
    impl_->dictionary = options.dictionary_folder.isEmpty() ? KoreanDictionary::shared()
                                                            : KoreanDictionary::load(options.dictionary_folder);
}

LocalJudge::~LocalJudge() = default;

bool LocalJudge::has_dictionary() const { return impl_->dictionary != nullptr; }

LocalVerdicts LocalJudge::judge(QStringView document, const std::vector<WordPair>& questions,
                                const std::atomic<bool>* running) const
{
    LocalVerdicts out;
    const auto stopped = [running] { return running && !running->load(std::memory_order_relaxed); };

    // What the scan counts for each question.
    struct Keys {
        int joined, first, second, stem;
    };
    DocumentIndex index;
    std::vector<Keys> keys;
    keys.reserve(questions.size());
    for (const WordPair& q : questions) {
        index.add_pair(q.w1, q.w2);
        keys.push_back(Keys{index.add_joined(q.w1, q.w2), index.add_word(q.w1), index.add_word(q.w2),
                            index.add_prefix(stem_key(q))});
    }
    if (stopped() || !index.scan(document, running)) return out;

    std::optional<DictionaryCache> dictionary;
    if (impl_->dictionary) dictionary.emplace(*impl_->dictionary);

    // One stray space now and then is a slip; more is the document's habit.
    const DocumentHabits habits{index.apart_after_latin_or_digit() > 0, index.particles_apart() > 1,
                                index.derived_verbs_apart() > 2};
    std::vector<Candidate> candidates(questions.size());
    size_t in_word = 0;
    size_t clear_ends = 0;
    for (size_t i = 0; i < questions.size(); ++i) {
        if ((i & 1023) == 0 && stopped()) return out;
        const WordPair& q = questions[i];
        const Keys& k = keys[i];
        Candidate& c = candidates[i];
        const auto answer = [&c](bool spaced, VerdictSource source, const char* rule) {
            c.answered = true;
            c.verdict = LocalVerdict{spaced, source, rule};
        };
        if (const auto rule = SpacingRules::judge(q.w1, q.w2, habits)) {
            answer(rule->spaced, VerdictSource::Rule, rule->rule);
        } else {
            const int joined = index.count(k.joined);
            const int pair = index.pair_count(k.first, k.second);
            // Writers set an opening bracket after a word now with a space,
            // now without ("허가서 (GNU", "모양대로(물결)"): the other
            // place is no witness for this one.
            const bool bracket_next = !q.w2.isEmpty() && is_opening_punctuation(q.w2.front().unicode());
            if (joined > 0 && pair == 0) {
                // Standard spacing sets dependent nouns apart, and a writer
                // who sets derived verbs apart now and then is no witness
                // for them: joined elsewhere may be the slip. Symbols are
                // no words.
                const bool unsure = SpacingRules::is_dependent_noun_word(q.w2) ||
                                    (habits.derived_verbs_apart && SpacingRules::is_derived_verb(q.w2)) ||
                                    !has_hangul(q.w1) || bracket_next;
                if (!unsure) answer(false, VerdictSource::Document, "document-joined");
            } else if (pair > 0 && joined == 0) {
                // Behind a bare noun the pair may be a compound that the
                // writer spells both ways ("도구 모음", "도구모음"): no proof.
                if (SpacingRules::ends_like_eojeol(q.w1) && !bracket_next)
                    answer(true, VerdictSource::Document, "document-spaced");
            } else if (joined == 0 && pair == 0 && index.count(k.first) == 0 && index.prefix_count(k.stem) > 0) {
                // w1 never stands alone, and stands joined to w2's stem
                // with another ending.
                answer(false, VerdictSource::Document, "document-stem");
            } else if (joined == 0 && pair == 0 && dictionary && has_hangul(q.w1) && has_hangul(q.w2)) {
                const QStringView first = index.core(k.first);
                const QStringView second = index.core(k.second);
                // Looked up only as far as an answer needs: a lookup is
                // the judge's dearest step.
                const bool whole = dictionary->accepts(index.core(k.joined));
                if (!whole) {
                    // The joined form rejected: two words only where w2
                    // cannot continue w1, and both are words.
                    if (SpacingRules::may_stand_apart(q.w1, q.w2) && dictionary->accepts(first) &&
                        dictionary->accepts(second))
                        answer(true, VerdictSource::Dictionary, "dictionary-words");
                } else if (!dictionary->accepts(first)) {
                    // A word the dictionary lacks (a loanword) may still
                    // stand alone in the document: then it is no fragment.
                    if (index.count(k.first) == 0)
                        answer(false, VerdictSource::Dictionary,
                               dictionary->accepts(second) ? "dictionary-first-fragment" : "dictionary-fragments");
                } else if (!dictionary->accepts(second)) {
                    if (!SpacingRules::is_dictionary_trap(first, second) && index.count(k.second) == 0)
                        answer(false, VerdictSource::Dictionary, "dictionary-second-fragment");
                } else {
                    // Each half and the whole are words: a syllable that
                    // never stands alone in this document is a fragment.
                    const QStringView tail = strip_trailing_punctuation(q.w2);
                    if (first.size() == 1 && !SpacingRules::is_standalone_syllable(first) &&
                        index.count(k.first) == 0)
                        answer(false, VerdictSource::Dictionary, "dictionary-syllable-first");
                    else if (tail.size() == 1 && first.size() >= 2 && !SpacingRules::is_standalone_syllable(tail) &&
                             !SpacingRules::is_dependent_noun_word(tail) && index.count(k.second) == 0)
                        answer(false, VerdictSource::Dictionary, "dictionary-syllable-second");
                    // A bare word and a form of 하다 or 되다, joined as the
                    // dictionary knows it: a verbal noun's verb ("클릭 |
                    // 합니다"), unless this writer sets them apart.
                    else if (!habits.derived_verbs_apart && first.size() >= 2 &&
                             !SpacingRules::ends_like_eojeol(q.w1) && SpacingRules::is_derived_verb(q.w2))
                        answer(false, VerdictSource::Dictionary, "dictionary-derived-verb");
                }
            }
        }
        if (c.answered && !c.verdict.spaced) ++in_word;
        if (SpacingRules::ends_clear_eojeol(q.w1)) ++clear_ends;
    }

    // Questions behind a line its writer ended well short (a title page, a
    // date above a signature): the final document splits the element there,
    // so the two words are two. Only where every place of the question is
    // such a break. A line that is short only by a word or two may be a
    // typesetter's break before a long word that did not fit, also inside a
    // word: those the final document splits too, but they are not answered.
    std::unordered_map<WordPair, bool> at_short_line;
    for (const QuestionBreak& b : short_line_breaks(document)) {
        const bool well_short = b.everywhere && b.share < kWellShortLine;
        const auto [it, added] = at_short_line.emplace(WordPair{b.prev_w, b.w1, b.w2, b.next_w}, well_short);
        if (!added) it->second = it->second && well_short;
    }
    if (stopped()) return out;

    const double n = double(questions.size());
    bool keep_all = questions.size() >= kKeepAllMinQuestions && double(in_word) <= kKeepAllMaxInWordShare * n;
    if (keep_all && !dictionary)
        keep_all = questions.size() >= kKeepAllMinQuestionsWithoutDictionary &&
                   double(clear_ends) >= kKeepAllMinClearEndShare * n;
    for (size_t i = 0; i < questions.size(); ++i) {
        Candidate& c = candidates[i];
        if (!c.answered && !at_short_line.empty()) {
            const auto it = at_short_line.find(questions[i]);
            if (it != at_short_line.end() && it->second) {
                c.answered = true;
                c.verdict = LocalVerdict{true, VerdictSource::Rule, "short-line"};
            }
        }
        // In a document set at spaces only, the few "inside a word" answers
        // are the ones in doubt.
        // Producers that keep Korean words whole still break a Latin run
        // glued to Hangul, or an address, where it finds no room.
        if (keep_all && (!c.answered || !c.verdict.spaced) &&
            !SpacingRules::may_be_broken_latin(questions[i].w1, questions[i].w2)) {
            c.answered = true;
            c.verdict = LocalVerdict{true, VerdictSource::Rule, "keep-all"};
        }
        if (c.answered) out.emplace(questions[i], c.verdict);
    }
    return out;
}

} // namespace xp
