#pragma once
// The whitespace set used wherever the program tests for or strips whitespace
// (markers, tag merge, extraction, LLM client). QChar::isSpace and
// QString::trimmed use a different set and must not be used for these rules.

#include <QString>
#include <QStringView>

namespace xp {

constexpr bool isUnicodeSpace(char32_t c) noexcept
{
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x1C && c <= 0x20) return true;
    if (c < 0x85) return false;
    if (c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Every character of the set lies in the BMP, so one QChar decides.
inline bool isUnicodeSpace(QChar c) noexcept { return isUnicodeSpace(char32_t(c.unicode())); }

QStringView lstrip_view(QStringView s) noexcept;
QStringView rstrip_view(QStringView s) noexcept;
QStringView strip_view(QStringView s) noexcept;

QString lstrip(QStringView s);
QString rstrip(QStringView s);
QString strip(QStringView s);

// Empty or whitespace only.
bool is_blank(QStringView s) noexcept;

} // namespace xp
