/*
 * Decides which fonts are pieces of one split font and gives those pieces a shared group and name.
 * saw() collects evidence per font, and face() turns it into an answer that it caches, so a font's
 * glyphs must have been recorded before its first face() call. The maps are keyed by bare font
 * pointers and take no reference, so the fonts must outlive the object.
 */
#include "pdf/SubfontFamilies.h"

#include "core/UnicodeSpace.h"

#include <mupdf/fitz.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace xp {

namespace {

int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

QString without_subset_tag(const QString& name)
{
    const qsizetype plus = name.lastIndexOf(QLatin1Char('+'));
    return plus < 0 ? name : name.mid(plus + 1);
}

int name_flags(const QString& name)
{
    int flags = 0;
    if (name.contains(QLatin1String("bold"), Qt::CaseInsensitive)) flags |= 16;
    if (name.contains(QLatin1String("italic"), Qt::CaseInsensitive)) flags |= 2;
    return flags;
}

} // namespace

bool SubfontFamilies::split_plane_name(const QString& full_name, QString* base, int* plane)
{
    // "ABCDEF+nanummjmc7" loses its tag, then splits into base "nanummjm" and plane 12 * 16 + 7 =
    // 199 (0xC7).
    const QString name = without_subset_tag(full_name);
    if (name.size() < 4) return false;
    const int hi = hex_value(name[name.size() - 2]);
    const int lo = hex_value(name[name.size() - 1]);
    if (hi < 0 || lo < 0) return false;
    if (base) *base = name.left(name.size() - 2);
    if (plane) *plane = hi * 16 + lo;
    return true;
}

QString SubfontFamilies::group_family(const QString& program_family, const QString& base, int plane)
{
    QString family = program_family;
    QString family_base;
    // The suffix is cut only when it names this same plane; a family that merely happens to end in
    // two other hex digits stays whole.
    int family_plane = -1;
    // A program family that is the subfont's own name carries the plane too.
    if (split_plane_name(family, &family_base, &family_plane) && family_plane == plane)
        family = family_base;
    family = strip(family);
    return family.isEmpty() ? base : family;
}

void SubfontFamilies::saw(fz_font* font, char32_t c)
{
    // ASCII says nothing of a Unicode plane (a subfont's punctuation may
    // come from its plane's own glyphs).
    if (!font || c < 0x80 || isUnicodeSpace(c) || c == 0xFFFD) return;
    // The name is parsed once, on first sight; a font without a plane keeps -1 and returns early
    // from then on.
    auto [it, inserted] = seen_.try_emplace(font);
    Seen& s = it->second;
    if (inserted) split_plane_name(QString::fromUtf8(fz_font_name(ctx_, font)), nullptr, &s.plane);
    if (s.plane < 0) return;
    // U+C7A5 has the byte 0xC7 and matches plane C7. U+1C7A5 has the same byte but lies above
    // U+FFFF, so it counts as outside.
    if (int((c >> 8) & 0xFF) == s.plane && c <= 0xFFFF)
        s.plane_match = true;
    else
        s.plane_other = true;
}

const SubfontFamilies::Face& SubfontFamilies::face(fz_font* font)
{
    auto it = faces_.find(font);
    if (it != faces_.end()) return it->second;
    const QString name = QString::fromUtf8(fz_font_name(ctx_, font));
    Face f;
    f.group = font;
    f.name = name;
    QString base;
    int plane = -1;
    const auto seen = seen_.find(font);
    // A subfont: its name ends in a plane and every letter it drew outside
    // ASCII lies in that plane.
    if (seen != seen_.end() && seen->second.plane_match && !seen->second.plane_other &&
        split_plane_name(name, &base, &plane)) {
        QString program_family;
        if (auto* face = static_cast<FT_Face>(fz_font_ft_face(ctx_, font)); face && face->family_name)
            program_family = QString::fromUtf8(face->family_name);
        const QString family = group_family(program_family, base, plane);
        const QString key = base + QLatin1Char('\n') + family;
        // The first font met with this key stands for the group; later pieces get that same
        // pointer.
        auto g = groups_.find(key);
        if (g == groups_.end()) g = groups_.emplace(key, font).first;
        f.group = g->second;
        f.name = family;
        // Bold or italic that only the subfont's own name told.
        f.flags = name_flags(without_subset_tag(name));
    }
    return faces_.emplace(font, f).first->second;
}

} // namespace xp
