#include "spacing/LocalJudge.h"

#include "spacing/DocumentIndex.h"
#include "spacing/KoreanDictionary.h"
#include "spacing/SpacingRules.h"
#include "spacing/WordShape.h"

#include <QHash>

#include <deque>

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
constexpr size_t kKeepAllMinQuestions = 12;
constexpr double kKeepAllMaxInWordShare = 0.03;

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
    // word must stay alive as long as the cache, or be kept (keep).
    bool accepts(QStringView word, bool keep = false)
    {
        const auto it = known_.constFind(word);
        if (it != known_.cend()) return it.value();
        const bool ok = dictionary_.accepts(word);
        if (keep) {
            kept_.push_back(word.toString());
            word = kept_.back();
        }
        known_.insert(word, ok);
        return ok;
    }

private:
    const KoreanDictionary& dictionary_;
    QHash<QStringView, bool> known_;
    std::deque<QString> kept_;
};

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

    DocumentIndex index;
    for (const WordPair& q : questions) {
        index.add_joined(q.w1, q.w2);
        index.add_pair(q.w1, q.w2);
        index.add_word(q.w1);
        index.add_word(q.w2);
    }
    if (stopped() || !index.scan(document, running)) return out;

    std::optional<DictionaryCache> dictionary;
    if (impl_->dictionary) dictionary.emplace(*impl_->dictionary);

    // One stray space now and then is a slip; more is the document's habit.
    const DocumentHabits habits{index.apart_after_latin_or_digit() > 0, index.particles_apart() > 1,
                                index.derived_verbs_apart() > 2};
    std::vector<Candidate> candidates(questions.size());
    size_t in_word = 0;
    for (size_t i = 0; i < questions.size(); ++i) {
        if ((i & 1023) == 0 && stopped()) return out;
        const WordPair& q = questions[i];
        Candidate& c = candidates[i];
        const auto answer = [&c](bool spaced, VerdictSource source, const char* rule) {
            c.answered = true;
            c.verdict = LocalVerdict{spaced, source, rule};
        };
        if (const auto rule = SpacingRules::judge(q.w1, q.w2, habits)) {
            answer(rule->spaced, VerdictSource::Rule, rule->rule);
        } else {
            const int joined = index.joined_count(q.w1, q.w2);
            const int pair = index.pair_count(q.w1, q.w2);
            if (joined > 0 && pair == 0) {
                answer(false, VerdictSource::Document, "document-joined");
            } else if (pair > 0 && joined == 0) {
                // Behind a bare noun the pair may be a compound that the
                // writer spells both ways ("도구 모음", "도구모음"): no proof.
                if (SpacingRules::ends_like_eojeol(q.w1))
                    answer(true, VerdictSource::Document, "document-spaced");
            } else if (joined == 0 && pair == 0 && dictionary && has_hangul(q.w1) && has_hangul(q.w2)) {
                const QStringView first = word_core(q.w1);
                const QStringView second = word_core(q.w2);
                // Looked up only as far as an answer needs: a lookup is
                // the judge's dearest step.
                const QString joined_word = q.w1 + q.w2;
                const bool whole = dictionary->accepts(word_core(joined_word), true);
                if (!whole) {
                    // The joined form rejected: two words only where w2
                    // cannot continue w1, and both are words.
                    if (SpacingRules::may_stand_apart(q.w1, q.w2) && dictionary->accepts(first) &&
                        dictionary->accepts(second))
                        answer(true, VerdictSource::Dictionary, "dictionary-words");
                } else if (!dictionary->accepts(first)) {
                    answer(false, VerdictSource::Dictionary,
                           dictionary->accepts(second) ? "dictionary-first-fragment" : "dictionary-fragments");
                } else if (!dictionary->accepts(second)) {
                    if (!SpacingRules::is_dictionary_trap(first, second))
                        answer(false, VerdictSource::Dictionary, "dictionary-second-fragment");
                } else {
                    // Each half and the whole are words: a syllable that
                    // never stands alone in this document is a fragment.
                    const QStringView tail = strip_trailing_punctuation(q.w2);
                    if (first.size() == 1 && !SpacingRules::is_standalone_syllable(first) &&
                        index.word_count(q.w1) == 0)
                        answer(false, VerdictSource::Dictionary, "dictionary-syllable-first");
                    else if (tail.size() == 1 && first.size() >= 2 && !SpacingRules::is_standalone_syllable(tail) &&
                             !SpacingRules::is_dependent_noun_word(tail) && index.word_count(q.w2) == 0)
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
    }

    const bool keep_all = questions.size() >= kKeepAllMinQuestions &&
                          double(in_word) <= kKeepAllMaxInWordShare * double(questions.size());
    for (size_t i = 0; i < questions.size(); ++i) {
        Candidate& c = candidates[i];
        // In a document set at spaces only, the few "inside a word" answers
        // are the ones in doubt.
        if (keep_all && (!c.answered || !c.verdict.spaced)) {
            c.answered = true;
            c.verdict = LocalVerdict{true, VerdictSource::Rule, "keep-all"};
        }
        if (c.answered) out.emplace(questions[i], c.verdict);
    }
    return out;
}

} // namespace xp
