#pragma once
// Character classes and punctuation trimming for the words of spacing
// questions, shared by the local judge's document index and rules. Words are
// taken as written in the XHTML text (character references undecoded).

#include <QChar>
#include <QStringView>

namespace xp {

constexpr bool is_hangul_syllable(char16_t c) noexcept { return c >= 0xAC00 && c <= 0xD7A3; }
constexpr bool is_hangul(char16_t c) noexcept
{
    return is_hangul_syllable(c) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}
constexpr bool is_ascii_letter(char16_t c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
constexpr bool is_ascii_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Punctuation that opens a word: brackets and opening quotes.
bool is_opening_punctuation(char16_t c) noexcept;
// Punctuation that closes a word: brackets, closing quotes, and the marks
// of sentences and clauses.
bool is_closing_punctuation(char16_t c) noexcept;

// The word without its opening punctuation in front.
QStringView strip_leading_punctuation(QStringView word) noexcept;
// The word without its closing punctuation behind.
QStringView strip_trailing_punctuation(QStringView word) noexcept;
// Both.
QStringView word_core(QStringView word) noexcept;

} // namespace xp
