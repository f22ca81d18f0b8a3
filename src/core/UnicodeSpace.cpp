/*
 * Strips or tests whitespace by stepping over QChars at either end, with isUnicodeSpace deciding
 * each one. The view functions copy nothing, so their result is valid only while the caller's
 * characters live; the QString versions return copies.
 */
#include "core/UnicodeSpace.h"

namespace xp {

QStringView lstrip_view(QStringView s) noexcept
{
    qsizetype i = 0;
    while (i < s.size() && isUnicodeSpace(s[i])) ++i;
    return s.mid(i);
}

QStringView rstrip_view(QStringView s) noexcept
{
    qsizetype n = s.size();
    while (n > 0 && isUnicodeSpace(s[n - 1])) --n;
    return s.left(n);
}

// Text of whitespace only is used up by the left pass, so the right pass gets an empty view.
QStringView strip_view(QStringView s) noexcept { return rstrip_view(lstrip_view(s)); }

QString lstrip(QStringView s) { return lstrip_view(s).toString(); }
QString rstrip(QStringView s) { return rstrip_view(s).toString(); }
QString strip(QStringView s) { return strip_view(s).toString(); }

bool is_blank(QStringView s) noexcept
{
    for (QChar c : s)
        if (!isUnicodeSpace(c)) return false;
    return true;
}

} // namespace xp
