#pragma once
// One font split into many: pdfTeX with ko.TeX embeds each Korean font as
// Type 1 subfonts of 256 glyphs, one per Unicode plane byte, named after the
// font with two hex digits for the plane ("nanummjmc7" holds U+C7xx). Such
// subfonts are read as one font: one span across them, and one family in
// the style. Any thread (on its own fz_context); one object per page read.

#include <QString>

#include <map>
#include <vector>

typedef struct fz_context fz_context;
typedef struct fz_font fz_font;

namespace xp {

class SubfontFamilies {
public:
    // What a font reads as. Fonts of one group share their group; a font
    // that is no subfont is a group of its own.
    struct Face {
        const void* group = nullptr;
        QString name;     // the font name to write: MuPDF's, or the family of the split font
        int flags = 0;    // bold and italic bits its own (split) name gave
    };

    explicit SubfontFamilies(fz_context* ctx) : ctx_(ctx) {}

    // Records that font drew character c (call for every glyph first).
    void saw(fz_font* font, char32_t c);
    // The face of a font, once every glyph was seen.
    const Face& face(fz_font* font);

    // The parts of a subfont's name: the name without its subset tag
    // ("ABCDEF+") split into base and plane; false when the name does not
    // end in two hex digits after at least two characters.
    static bool split_plane_name(const QString& name, QString* base, int* plane);
    // The family written for a group: the font program's family without
    // its plane suffix where it has one ("NanumMyeongjo"), else the base
    // name ("nanummjm").
    static QString group_family(const QString& program_family, const QString& base, int plane);

private:
    struct Seen {
        int plane = -1;             // the plane its name says, -1 for none
        bool plane_match = false;   // drew a character of the plane its name says
        bool plane_other = false;   // drew a letter outside it
    };
    fz_context* ctx_;
    std::map<fz_font*, Seen> seen_;
    std::map<fz_font*, Face> faces_;
    std::map<QString, const void*> groups_;   // base + family -> group
};

} // namespace xp
