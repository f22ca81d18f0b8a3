#pragma once
// Korean grammar and typography rules for a spacing question: answers that
// follow from the shape of the two words alone, whatever the document.
// Each rule answers only where it has proved right on real, correctly
// spaced Korean prose; every other question gets no answer here.

#include <QStringView>

#include <optional>

namespace xp {

struct RuleVerdict {
    bool spaced = true;
    const char* rule = "";
};

// What the document itself does, which silences a rule.
struct DocumentHabits {
    // It writes Latin words or digits apart from the particle or counter
    // after them ("LibreOffice 의").
    bool latin_digit_apart = false;
    // It has bare particles standing apart after Hangul words ("아이콘 을":
    // something between them was lost, an image or a field).
    bool particles_apart = false;
    // It writes forms of 하다 and 되다 apart from the bare word before them
    // ("다운로드 하거나").
    bool derived_verbs_apart = false;
};

class SpacingRules {
public:
    // The rule's answer for w1 | w2 (as written in the XHTML text), or none.
    static std::optional<RuleVerdict> judge(QStringView w1, QStringView w2, DocumentHabits habits = DocumentHabits());

    // Whether word (without closing punctuation) is a particle or ending
    // that never stands as a word of its own ("를", "에서", "입니다").
    static bool is_bound_particle(QStringView word);
    static bool is_bound_ending(QStringView word);
    // A bare particle or a counter, as written after a Latin word or digits.
    static bool is_bound_after_latin_or_digit(QStringView word);
    // Whether the joined form w1w2 may be one the dictionary accepts though
    // standard spacing writes it apart: w2 begins with a dependent noun, an
    // auxiliary verb or a counter ("수없습니다", "포함되어있습니다",
    // "한가지"), so the dictionary's word for it is no evidence.
    static bool is_dictionary_trap(QStringView w1, QStringView w2);
    // Whether two words the dictionary accepts each, but not joined, are two
    // words indeed: w1 of two syllables or more ends like a finished eojeol
    // (a particle or verb ending: a bare noun may begin a compound the
    // dictionary lacks, "빗물 | 관리"), and w2 begins none of the halves of
    // a broken particle ("에 | 서") nor an auxiliary after a connective.
    static bool may_stand_apart(QStringView w1, QStringView w2);
    // Whether word (trimmed) ends like a finished eojeol: in a particle or
    // a verb ending rather than a bare noun.
    static bool ends_like_eojeol(QStringView word);
    // Whether word plainly ends an eojeol, whatever the dictionary knows: in
    // a clause or sentence mark, or in an object or topic particle or an
    // adnominal ending ("이름,", "문서를", "하는", "할"; not "새로운").
    static bool ends_clear_eojeol(QStringView word);
    // Whether word (trimmed) is a syllable that often stands as a word of
    // its own: a determiner, numeral, adverb or short noun ("그", "한",
    // "수", "셀"), so a dictionary that accepts it says nothing.
    static bool is_standalone_syllable(QStringView word);
    // Whether w1 | w2 is a connective and an auxiliary verb ("열려 |
    // 있는", "비워 | 둡니다"): written apart by the standard and often
    // together by writers; the dictionary accepts both.
    static bool is_connective_auxiliary(QStringView w1, QStringView w2);
    // Whether w2 is a dependent noun with at most a particle ("데", "수를",
    // "것이"): written apart from the word before, though the dictionary
    // accepts it joined.
    static bool is_dependent_noun_word(QStringView w2);
    // Whether w2 (trimmed) is a form of 하다 or 되다 ("합니다", "되는",
    // "하십시오"), which a verbal noun before it takes joined.
    static bool is_derived_verb(QStringView w2);
    // Whether w1 | w2 may be one Latin token broken where it found no room:
    // w1 ends and w2 begins with a Latin letter, and w1 glues its Latin
    // run to Hangul ("라이브러리(“lib | gimp”)는": a producer setting
    // Korean treats such a run as part of the Korean word) or w1 looks like
    // an address or a path ("www.exam | ple.com", "/usr/sh | are").
    // No rule, not even a document set at spaces only, tells these apart.
    static bool may_be_broken_latin(QStringView w1, QStringView w2);
    // w2 (trimmed) without the particle or ending at its end, the syllable
    // 하 or 되 of a derived verb; w2 itself where none is found.
    static QStringView stem(QStringView w2);
};

} // namespace xp
