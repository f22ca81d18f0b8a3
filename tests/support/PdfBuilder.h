#pragma once
// Writes small PDF documents with known content for tests and benchmarks:
// embedded subsets of real fonts (Type0 over TrueType or OpenType/CFF,
// Identity-H, a ToUnicode map), text at exact positions, sizes, colours,
// rises and character spacing, and words placed by position only.
//
// Coordinates are MuPDF's page coordinates: points, origin at the top left
// corner, y growing downwards; a text position is its baseline start.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace xp::test {

struct PdfFont {
    QString file;             // TrueType or OpenType/CFF font file or collection
    int face_index = 0;       // face inside a collection
    QByteArray base_name;     // BaseFont as written, e.g. "ABCDEF+NanumGothic-Bold"
    // Makes the embedded font program's advances this fraction of the
    // advances the PDF places its glyphs by, so that a reader measuring
    // glyphs by the font program sees them narrower than their spacing on
    // the page. TrueType: the program's hmtx is scaled, /W keeps the true
    // widths. OpenType/CFF (whose charstring widths win over hmtx): /W is
    // widened instead.
    double program_advance_scale = 1.0;
};

// Fonts of the test machine (packages fonts-noto-cjk, fonts-dejavu-core).
// Noto Sans CJK collections hold the Korean face at index kKoreanFace.
QString korean_font_file(bool bold = false);       // Noto Sans CJK (OpenType/CFF)
constexpr int kKoreanFace = 1;
QString latin_font_file(bool bold, bool italic);   // DejaVu Sans family (TrueType)

struct TextStyle {
    int font = 0;
    double size = 10;
    unsigned color = 0x000000;   // 0xRRGGBB
    double rise = 0;             // Ts, points (positive raises)
    double char_spacing = 0;     // Tc, points
};

class PdfBuilder {
public:
    PdfBuilder();
    ~PdfBuilder();
    PdfBuilder(const PdfBuilder&) = delete;
    PdfBuilder& operator=(const PdfBuilder&) = delete;

    // Returns the font's index for TextStyle::font. Throws when the file
    // cannot be read.
    int add_font(const PdfFont& font);

    // Starts a new page (A4 by default); text goes to the last page.
    void add_page(double width = 595.276, double height = 841.89);

    // One text run from the baseline point (x, y); spaces are the font's
    // space glyph. Returns the x where the run ends.
    double text(double x, double y, const QString& text, const TextStyle& style);
    // Words drawn glyph by glyph at absolute positions with no space glyph:
    // word_gap (in em of the size) separates the words.
    double text_by_position(double x, double y, const QStringList& words, const TextStyle& style,
                            double word_gap = 0.3);
    // Advance of text in points at the style's size (true widths).
    double width(const QString& text, const TextStyle& style) const;

    // Raw content-stream operators appended to the last page.
    void raw(const QByteArray& operators);

    QByteArray build() const;
    void save(const QString& path) const;

private:
    struct Font;
    struct Page;
    std::vector<std::unique_ptr<Font>> fonts_;
    std::vector<Page> pages_;
    Page& page();
    std::vector<quint32> glyphs(Font& f, const QString& text, QList<double>* advances);
};

// Copies a PDF through MuPDF's writer with AES encryption and the given user
// password (opening it then needs the password).
void encrypt_pdf(const QString& in, const QString& out, const QByteArray& user_password);

} // namespace xp::test
