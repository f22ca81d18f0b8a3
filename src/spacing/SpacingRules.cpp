#include "spacing/SpacingRules.h"

#include "spacing/WordShape.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace xp {

namespace {

using W = std::u16string_view;

// Particles, alone or stacked, that never stand as a word of their own.
// Left out on purpose: forms that are also words ("이" this, "가", "나" I,
// "도" degree, "만" ten thousand, "보다" more, "대로", "만큼", "뿐" after a
// verb, "밖에" outside).
constexpr W kParticles[] = {
    u"을", u"를", u"은", u"는", u"에", u"에서", u"에게", u"에게서", u"께", u"께서", u"한테",
    u"으로", u"로", u"으로서", u"로서", u"으로써", u"로써", u"와", u"과", u"의",
    u"까지", u"부터", u"처럼", u"마다", u"조차", u"마저", u"이나", u"이며", u"이고",
    u"이다", u"입니다", u"이라는", u"라는", u"이라고", u"라고", u"이란", u"이라면", u"이면",
    u"에는", u"에서는", u"으로는", u"로는", u"와는", u"과는", u"에도", u"에서도", u"으로도",
    u"로도", u"와도", u"과도", u"에만", u"에서만", u"으로만", u"로만", u"만을", u"만이", u"만으로",
    u"까지는", u"까지의", u"부터는", u"부터의", u"에의", u"으로의", u"로의", u"와의", u"과의",
    u"에서의", u"에게는", u"에게도", u"이지만", u"이므로", u"이어야", u"이어서", u"이었다", u"였다",
    u"이었습니다", u"였습니다", u"입니까", u"이에요", u"예요", u"이기", u"이거나", u"이든",
    u"이라도", u"이라", u"이나마", u"을수록", u"인지", u"인데", u"인가", u"이다.",
    u"에서부터", u"으로부터", u"로부터", u"에게로", u"에다", u"에다가", u"이랑", u"랑",
    u"들", u"들은", u"들을", u"들이", u"들의", u"들에", u"들에게", u"들과", u"들도", u"들로",
    u"들에서", u"들이나", u"들은", u"들만",
};

// Verb and adjective endings that never stand as a word of their own.
constexpr W kEndings[] = {
    u"습니다", u"니다", u"습니까", u"니까", u"었다", u"았다", u"였다", u"었습니다", u"았습니다",
    u"였습니다", u"겠습니다", u"겠다", u"었고", u"았고", u"였고", u"었으며", u"았으며", u"였으며",
    u"었던", u"았던", u"였던", u"었는데", u"았는데", u"는다", u"는지", u"은지", u"는데", u"은데",
    u"지만", u"으나", u"도록", u"므로", u"으므로", u"으려고", u"려고", u"으면", u"으며",
    u"십시오", u"으십시오", u"세요", u"으세요", u"시오", u"으려면", u"려면", u"는가", u"을지",
    u"ㄹ", u"었을", u"았을", u"였을", u"었지만", u"았지만", u"였지만", u"어야", u"아야", u"여야",
    u"었기", u"았기", u"였기", u"었으나", u"았으나", u"겠지만", u"겠고", u"겠는데", u"으시오",
    u"시는", u"시면", u"십니다", u"셨습니다", u"는지를", u"는지는", u"는데도",
};

// Counters and units written together with the digits before them.
constexpr W kCounters[] = {
    u"월", u"일", u"년", u"개", u"명", u"번", u"장", u"쪽", u"권", u"시", u"분", u"초", u"회", u"차",
    u"건", u"대", u"가지", u"살", u"세", u"원", u"배", u"줄", u"개월", u"주", u"층", u"위", u"호",
    u"절", u"항", u"단계", u"바이트", u"비트", u"킬로바이트", u"메가바이트", u"기가바이트", u"점",
    u"편", u"종", u"곳", u"자", u"글자", u"칸", u"행", u"열", u"퍼센트", u"시간", u"주일", u"주년",
    u"년도", u"세기", u"마리", u"쌍", u"인치", u"포인트", u"픽셀", u"도", u"개의", u"번째", u"째",
    u"%", u"mm", u"cm",
};

// Words with which an auxiliary, a dependent noun or a counter begins: the
// dictionary accepts many of them joined to the word before, where
// standard spacing writes them apart.
constexpr W kTrapStarts[] = {
    u"수", u"것", u"줄", u"데", u"바", u"지", u"때", u"등", u"뿐", u"만큼", u"대로", u"듯", u"척", u"체",
    u"채", u"터", u"적", u"번", u"가지", u"개", u"명", u"있", u"없", u"않", u"못", u"되", u"하", u"보",
    u"주", u"싶", u"같", u"버리", u"두", u"놓", u"내", u"가", u"오", u"계시", u"드리", u"말", u"만",
    u"중", u"간", u"외", u"내지", u"및", u"이상", u"이하", u"이후", u"이전", u"동안", u"사이", u"전", u"후",
    u"위", u"안", u"밖", u"속", u"쪽", u"편", u"대신", u"경우", u"정도", u"사람", u"분", u"년", u"개월",
    u"일", u"한", u"두", u"세", u"네", u"몇", u"여러", u"모든", u"각", u"제",
};

template <size_t N>
constexpr auto sorted(const W (&words)[N])
{
    std::array<W, N> out{};
    std::copy(std::begin(words), std::end(words), out.begin());
    std::sort(out.begin(), out.end());
    return out;
}

constexpr auto kParticleSet = sorted(kParticles);
constexpr auto kEndingSet = sorted(kEndings);
constexpr auto kCounterSet = sorted(kCounters);

template <size_t N>
bool contains(const std::array<W, N>& set, QStringView word)
{
    const W w(reinterpret_cast<const char16_t*>(word.utf16()), size_t(word.size()));
    return std::binary_search(set.begin(), set.end(), w);
}

W as_w(QStringView s) { return W(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())); }

bool ends_with_hangul(QStringView w) { return !w.isEmpty() && is_hangul(w.back().unicode()); }
bool ends_with_latin(QStringView w) { return !w.isEmpty() && is_ascii_letter(w.back().unicode()); }
bool starts_with_latin(QStringView w) { return !w.isEmpty() && is_ascii_letter(w.front().unicode()); }

// w ends in a character reference ("&lt;", "&#x27;"): its ";" is no mark.
bool ends_with_reference(QStringView w)
{
    if (!w.endsWith(u';')) return false;
    const qsizetype amp = w.lastIndexOf(u'&');
    if (amp < 0 || amp + 2 >= w.size()) return false;
    for (QChar c : w.sliced(amp + 1).chopped(1))
        if (!is_ascii_letter(c.unicode()) && !is_ascii_digit(c.unicode()) && c != u'#') return false;
    return true;
}

bool all_digits(QStringView w)
{
    if (w.isEmpty() || !is_ascii_digit(w.back().unicode())) return false;
    for (QChar c : w)
        if (!is_ascii_digit(c.unicode()) && c != u',' && c != u'.') return false;
    return true;
}

// w2 as a counter with nothing after it but a particle.
bool is_counter_word(QStringView w2)
{
    for (qsizetype n = std::min<qsizetype>(w2.size(), 5); n >= 1; --n) {
        if (!contains(kCounterSet, w2.first(n))) continue;
        const QStringView rest = w2.sliced(n);
        if (rest.isEmpty() || contains(kParticleSet, rest)) return true;
    }
    return false;
}

// Last syllables of a finished eojeol: particles and verb endings. A bare
// noun may be the first part of a compound the dictionary does not know
// ("빗물 | 관리"), so the dictionary's two words count only behind these.
constexpr W kEojeolFinals = u"을를은는이가에의도로와과고며서면게지다요한된할될던인여해록만니께씩운른든음기어나라";
// Finals that end an eojeol beyond doubt (object and topic particles,
// adnominal endings): no noun ends in them.
constexpr W kStrongFinals = u"을를는은할될된던";
// First syllables of what joins a bare word before it: derived verbs and
// adjectives (하다, 되다, 시키다, 지다, 적), suffixes.
constexpr W kJoiningStarts = u"하한할함합해했되된될됨됩돼됐시적어아여지진집져졌줍서기들씩별님";
// Auxiliary verbs written together with the connective before them
// ("붙여넣기", "보여줍니다").
constexpr W kAuxiliaryStarts = u"넣놓주줍준줄보봅본두둡둔내냅낸버있없쓰씁가갑간오옵온드지진집져졌질";
// Last syllables of a connective that an auxiliary verb may follow.
constexpr W kConnectiveEnds = u"어아여해워와려춰져써져봐겨고게";
// Dependent nouns: written apart from the word before.
constexpr W kDependentNouns[] = {u"수", u"것", u"데", u"때", u"줄", u"바", u"뿐", u"등", u"중", u"만큼", u"대로",
                                 u"듯", u"척", u"채", u"지", u"적", u"김", u"번", u"개", u"가지", u"거"};
// Syllables that often stand as a word of their own.
constexpr W kStandaloneSyllables = u"그이저한두세네몇약때수개웹각새온옛딴맨첫뭐잘못안더또꼭곧늘좀참및등것줄데바중전후위뒤앞옆밖속셀행열표키탭창값선점면글말일날해달책집문물불몸손발눈귀입코팀쪽곳번차분초년월왜다꽤막칸쪽줄장권편건명회대색축층판";

// A syllable with a final consonant ㄴ or ㄹ: the adnominal endings of a
// verb ("하는", "한", "할") end in one, as do 는, 은, 던.
bool has_adnominal_final(char16_t c)
{
    if (!is_hangul_syllable(c)) return false;
    const int final = (c - 0xAC00) % 28;
    return final == 4 || final == 8 || c == u'던';
}

// Syllables with which a connective or quotative ending goes on after 다
// ("했다 | 고", "틀어졌다 | 거나", "있다 | 면").
constexpr W kAfterDaEndingStarts = u"고거는니며면든던지가";
// Contractions of 것 and a particle, and 대로, that double as endings or
// particles when joined ("할게", "하는걸", "원칙대로"): writers join them
// after an adnominal form as often as they set them apart.
constexpr W kAmbiguousDependents[] = {u"게", u"걸", u"건", u"대로"};

// w2 (trimmed) as a particle broken off its first syllable ("에 | 게조차도"):
// s begins with c and goes on with nothing, a particle or 서.
bool continues_particle(QStringView s, char16_t c)
{
    if (s.isEmpty() || s.front() != c) return false;
    const QStringView rest = s.sliced(1);
    if (rest.isEmpty() || rest.front() == u'서') return true;
    for (qsizetype n = 1; n <= std::min<qsizetype>(rest.size(), 3); ++n)
        if (SpacingRules::is_bound_particle(rest.first(n))) return true;
    return false;
}

} // namespace

bool SpacingRules::may_stand_apart(QStringView w1, QStringView w2)
{
    if (w1.isEmpty() || w2.isEmpty() || !is_hangul_syllable(w2.front().unicode())) return false;
    const QStringView first = word_core(w1);
    const QStringView second = strip_trailing_punctuation(w2);
    if (first.size() < 2 || second.isEmpty()) return false;
    const char16_t end = first.back().unicode();
    if (!is_hangul_syllable(end) || kEojeolFinals.find(end) == W::npos) return false;
    // "에 | 서", "고 | 서도": a particle or ending broken in two.
    if (second.front() == u'서') return false;
    if (second.size() == 1 && is_bound_particle(second)) return false;
    // "인어들에 | 게조차도": 에게 broken in two.
    if (end == u'에' && continues_particle(second, u'게')) return false;
    // "구성해 | 야합니다": the ending -어야 broken in two.
    if (second.front() == u'야' && W(u"어아여해워와려춰져써봐겨").find(end) != W::npos) return false;
    // "안된다 | 고하는", "틀어졌다 | 거나": a quotative or connective ending
    // after 다 broken off.
    if (end == u'다' && kAfterDaEndingStarts.find(char16_t(second.front().unicode())) != W::npos) return false;
    // "있는 | 가를": the ending -는가 before a particle.
    if (second.size() >= 2 && second.front() == u'가' && has_adnominal_final(end) &&
        is_bound_particle(second.sliced(1)))
        return false;
    // "원하는 | 대로", "있는 | 건": one word or two as the writer reads it.
    if (has_adnominal_final(end))
        for (W noun : kAmbiguousDependents)
            if (as_w(second).substr(0, noun.size()) == noun) {
                const QStringView rest = second.sliced(qsizetype(noun.size()));
                if (rest.isEmpty() || is_bound_particle(rest) || rest == u"도" || rest == u"만") return false;
            }
    if (kStrongFinals.find(end) == W::npos) {
        // Behind a weaker final, w1 may still be a noun that w2 continues:
        // a suffix, a derived verb, a compound's one-syllable last part
        // ("자를", "란의").
        if (second.size() < 2 || kJoiningStarts.find(char16_t(second.front().unicode())) != W::npos) return false;
        const QStringView rest = second.sliced(1);
        if (is_bound_particle(rest) || rest == u"이" || rest == u"가" || rest == u"도" || rest == u"만") return false;
    }
    return !is_connective_auxiliary(first, second);
}

bool SpacingRules::ends_like_eojeol(QStringView word)
{
    const QStringView core = word_core(word);
    return !core.isEmpty() && kEojeolFinals.find(char16_t(core.back().unicode())) != W::npos;
}

bool SpacingRules::ends_clear_eojeol(QStringView word)
{
    if (word.isEmpty()) return false;
    if (W(u",.:;!?").find(char16_t(word.back().unicode())) != W::npos && !ends_with_reference(word)) return true;
    const QStringView core = word_core(word);
    return !core.isEmpty() && kStrongFinals.find(char16_t(core.back().unicode())) != W::npos;
}

bool SpacingRules::is_derived_verb(QStringView w2)
{
    const QStringView second = strip_trailing_punctuation(w2);
    if (second.size() < 2) return false;
    return W(u"하한할함합해했되된될됨됩돼됐").find(char16_t(second.front().unicode())) != W::npos &&
           !is_dependent_noun_word(second.sliced(1));
}

QStringView SpacingRules::stem(QStringView w2)
{
    const QStringView second = strip_trailing_punctuation(w2);
    if (is_derived_verb(second)) return second.first(1);
    for (qsizetype n = 1; n < second.size(); ++n) {
        const QStringView tail = second.sliced(n);
        if (is_bound_particle(tail) || is_bound_ending(tail)) return second.first(n);
    }
    return second;
}

bool SpacingRules::is_standalone_syllable(QStringView word)
{
    return word.size() == 1 && kStandaloneSyllables.find(char16_t(word.front().unicode())) != W::npos;
}

bool SpacingRules::is_connective_auxiliary(QStringView w1, QStringView w2)
{
    const QStringView first = word_core(w1);
    const QStringView second = strip_trailing_punctuation(w2);
    return !first.isEmpty() && !second.isEmpty() &&
           kConnectiveEnds.find(char16_t(first.back().unicode())) != W::npos &&
           kAuxiliaryStarts.find(char16_t(second.front().unicode())) != W::npos;
}

bool SpacingRules::is_dependent_noun_word(QStringView w2)
{
    const QStringView second = strip_trailing_punctuation(w2);
    if (second.isEmpty()) return false;
    for (W noun : kDependentNouns) {
        const W s = as_w(second);
        if (s.substr(0, noun.size()) != noun) continue;
        const QStringView rest = second.sliced(qsizetype(noun.size()));
        if (rest.isEmpty() || is_bound_particle(rest) || rest == u"이" || rest == u"가" || rest == u"도" ||
            rest == u"만" || rest == u"이다" || rest == u"입니다")
            return true;
    }
    return false;
}

bool SpacingRules::may_be_broken_latin(QStringView w1, QStringView w2)
{
    const QStringView first = strip_leading_punctuation(w1);
    const QStringView second = strip_trailing_punctuation(strip_leading_punctuation(w2));
    if (!ends_with_latin(first) || !starts_with_latin(second)) return false;
    for (QChar c : first)
        if (is_hangul(c.unicode())) return true;
    // An address or a path in w1 may go on in w2; one in w2 alone starts
    // after a space like any word ("Debian | GNU/Linux").
    for (qsizetype i = 0; i + 1 < first.size(); ++i)
        if (W(u"/\\_@=.:~?").find(char16_t(first[i].unicode())) != W::npos) return true;
    return false;
}

bool SpacingRules::is_bound_particle(QStringView word) { return contains(kParticleSet, word); }
bool SpacingRules::is_bound_ending(QStringView word) { return contains(kEndingSet, word); }
bool SpacingRules::is_bound_after_latin_or_digit(QStringView word)
{
    return !word.isEmpty() && is_hangul_syllable(word.front().unicode()) &&
           (is_bound_particle(word) || is_counter_word(word));
}

bool SpacingRules::is_dictionary_trap(QStringView w1, QStringView w2)
{
    const W second = as_w(w2);
    for (W start : kTrapStarts)
        if (second.substr(0, start.size()) == start) return true;
    return false;
}

std::optional<RuleVerdict> SpacingRules::judge(QStringView w1, QStringView w2, DocumentHabits habits)
{
    if (w1.isEmpty() || w2.isEmpty()) return std::nullopt;
    const char16_t last = w1.back().unicode();
    // A clause mark ends the word before it.
    if (last == u',' || last == u':' || (last == u';' && !ends_with_reference(w1)))
        return RuleVerdict{true, "punctuation"};

    const QStringView second = strip_trailing_punctuation(w2);
    if (second.isEmpty() || (second.size() != w2.size() && !is_hangul(second.back().unicode())))
        return std::nullopt;
    const QStringView first = strip_leading_punctuation(w1);

    // A particle behind a closing bracket belongs to the bracketed word.
    // (A formula is no word: "ln(y)=ln(b)+a*ln(x) 으로".)
    if (first.endsWith(u')') && first.size() >= 2 && is_bound_particle(second) && !first.contains(u'=') &&
        !first.contains(u'+') && !first.contains(u'*'))
        return RuleVerdict{false, "bracket-particle"};
    if (all_digits(first)) {
        if (habits.latin_digit_apart) return std::nullopt;
        if (is_counter_word(second)) return RuleVerdict{false, "digits-counter"};
        if (is_bound_particle(second)) return RuleVerdict{false, "digits-particle"};
        return std::nullopt;
    }
    if (ends_with_latin(first)) {
        if (is_bound_particle(second) && !habits.latin_digit_apart) return RuleVerdict{false, "latin-particle"};
        if (starts_with_latin(second) && !may_be_broken_latin(w1, w2)) return RuleVerdict{true, "latin-latin"};
        return std::nullopt;
    }
    if (ends_with_hangul(first)) {
        if (is_bound_particle(second) && !habits.particles_apart) return RuleVerdict{false, "particle"};
        if (is_bound_ending(second)) return RuleVerdict{false, "ending"};
    }
    return std::nullopt;
}

} // namespace xp
