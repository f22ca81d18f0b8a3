/*
 * Classifies opening and closing punctuation and trims it from the ends of a word. The strip
 * functions return views into the caller's text, so that text must outlive the result.
 */
#include "spacing/WordShape.h"

namespace xp {

bool is_opening_punctuation(char16_t c) noexcept
{
    switch (c) {
    // The straight quotes stand in both lists because the character alone does not tell which side
    // it is on.
    case u'(': case u'[': case u'{': case u'"': case u'\'':
    case u'\u2018': case u'\u201C': case u'\u300C': case u'\u300E': case u'\u300A': case u'\u3008':
    case u'\u3010': case u'\u3014': case u'\uFF08': case u'\uFF3B':
        return true;
    default:
        return false;
    }
}

bool is_closing_punctuation(char16_t c) noexcept
{
    switch (c) {
    case u')': case u']': case u'}': case u'"': case u'\'':
    case u',': case u'.': case u';': case u':': case u'!': case u'?':
    case u'\u2019': case u'\u201D': case u'\u2026': case u'\u300D': case u'\u300F': case u'\u300B':
    case u'\u3009': case u'\u3011': case u'\u3015': case u'\uFF09': case u'\uFF3D':
    case u'\u3001': case u'\u3002': case u'\uFF0C': case u'\uFF0E':
        return true;
    default:
        return false;
    }
}

QStringView strip_leading_punctuation(QStringView word) noexcept
{
    qsizetype i = 0;
    while (i < word.size() && is_opening_punctuation(word[i].unicode())) ++i;
    return word.sliced(i);
}

QStringView strip_trailing_punctuation(QStringView word) noexcept
{
    qsizetype n = word.size();
    while (n > 0 && is_closing_punctuation(word[n - 1].unicode())) --n;
    return word.first(n);
}

QStringView word_core(QStringView word) noexcept
{
    // Each end loses only its own class: "(word)." becomes "word", while ")word" keeps its
    // bracket. A word of opening marks alone becomes empty.
    return strip_trailing_punctuation(strip_leading_punctuation(word));
}

} // namespace xp
