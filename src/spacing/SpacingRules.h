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

class SpacingRules {
public:
    // The rule's answer for w1 | w2 (as written in the XHTML text), or none.
    // latin_digit_apart: the document writes Latin words or digits apart
    // from the particle or counter after them, so those rules stay silent.
    static std::optional<RuleVerdict> judge(QStringView w1, QStringView w2, bool latin_digit_apart = false);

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
    // words indeed: both of two syllables or more, and w2 none of what
    // joins the word before as a suffix, a derived verb or a compound's
    // last part ("자를", "하지", "적인", "집니다", "(예:").
    static bool may_stand_apart(QStringView w1, QStringView w2);
};

} // namespace xp
