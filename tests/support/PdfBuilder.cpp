/*
 * Builds PDF files object by object, with embedded subset fonts, and can encrypt a finished file.
 * add_font returns an index that text styles refer to; the text methods look up glyphs, note them
 * in the font's unicode_of and append pieces to the last page. build() subsets each font to the
 * noted glyphs, writes the glyph runs with the resulting CIDs and joins all objects with a
 * cross-reference table. save() stores that result, while encrypt_pdf works on files and goes
 * through MuPDF.
 */
#include "PdfBuilder.h"

#include "pdf/FzContext.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <hb-subset.h>
#include <hb.h>
#include <map>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdexcept>
#include <zlib.h>

namespace xp::test {

// The files are font collections, so PdfFont::face_index decides which face is loaded. A missing
// file is noticed only in add_font, which throws.
QString korean_font_file(bool bold)
{
    return bold ? QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc")
                : QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
}

QString latin_font_file(bool bold, bool italic)
{
    QString name = QStringLiteral("DejaVuSans");
    if (bold && italic) name += QStringLiteral("-BoldOblique");
    else if (bold) name += QStringLiteral("-Bold");
    else if (italic) name += QStringLiteral("-Oblique");
    return QStringLiteral("/usr/share/fonts/truetype/dejavu/") + name + QStringLiteral(".ttf");
}

namespace {

// Writes a number for PDF syntax, which has no exponent form. Trailing zeros go, then the dot:
// 12.500000 becomes 12.5 and 100.000000 becomes 100, with the zeros before the dot kept. A tiny
// negative value that trims to "-0" is written as "0".
QByteArray num(double v)
{
    QByteArray s = QByteArray::number(v, 'f', 6);
    while (s.contains('.') && (s.endsWith('0') || s.endsWith('.'))) {
        const bool dot = s.endsWith('.');
        s.chop(1);
        if (dot) break;
    }
    if (s == "-0") s = "0";
    return s;
}

QByteArray deflate(const QByteArray& in)
{
    // compressBound gives the worst-case size, so compress2 has room enough; it then sets `len` to
    // the real size, and the buffer is cut to that.
    uLongf len = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(len), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                  reinterpret_cast<const Bytef*>(in.constData()), uLong(in.size()), 9) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    out.resize(qsizetype(len));
    return out;
}

// The casts to quint8 matter where char is signed: without them a byte such as 0x80 would be
// extended with ones and spoil the higher bits.
quint16 be16(const char* p) { return quint16((quint8(p[0]) << 8) | quint8(p[1])); }
quint32 be32(const char* p)
{
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) |
           (quint32(quint8(p[2])) << 8) | quint32(quint8(p[3]));
}

// Scales every advance width of the hmtx table of an sfnt in place.
void scale_hmtx(QByteArray& sfnt, double scale)
{
    char* d = sfnt.data();
    const int tables = be16(d + 4);
    qint64 hhea = -1, hmtx = -1;
    for (int i = 0; i < tables; ++i) {
        // An sfnt starts with a 12-byte header, with the table count at byte 4, followed by
        // 16-byte records whose table offset is at byte 8.
        const char* rec = d + 12 + 16 * i;
        const QByteArray tag(rec, 4);
        if (tag == "hhea") hhea = be32(rec + 8);
        if (tag == "hmtx") hmtx = be32(rec + 8);
    }
    if (hhea < 0 || hmtx < 0) throw std::runtime_error("font without hhea/hmtx");
    // The hhea table ends with the number of full hmtx entries, at byte 34. Glyphs past that
    // number share the last advance, so scaling these entries covers them too.
    const int metrics = be16(d + hhea + 34);
    for (int i = 0; i < metrics; ++i) {
        char* p = d + hmtx + 4 * i;
        // Only the first two bytes of each four-byte entry change; the side bearing stays. An
        // advance of 600 scaled by 0.5 is 300, stored as 0x01 0x2C.
        const int adv = int(std::lround(be16(p) * scale));
        p[0] = char((adv >> 8) & 0xff);
        p[1] = char(adv & 0xff);
    }
}

} // namespace

// Owns a font file and the HarfBuzz objects made from it. The blob points into `bytes` without
// copying, so `bytes` must stay unchanged while they live; the destructor body releases them
// before the members go.
struct PdfBuilder::Font {
    PdfFont desc;
    QByteArray bytes;
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    unsigned upem = 1000;
    bool cff = false;
    // Filled by glyphs() and read by build(), which embeds these glyphs and writes their ToUnicode
    // entries. If two characters share a glyph, the later one is kept.
    std::map<quint32, quint32> unicode_of;   // gid -> code point
    ~Font()
    {
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
        if (blob) hb_blob_destroy(blob);
    }
    // Advance in 1000ths of an em, as the /W array states it.
    int width1000(quint32 gid) const
    {
        const hb_position_t adv = hb_font_get_glyph_h_advance(font, gid);
        // The ratio of the program's advance to the /W width becomes program_advance_scale.
        // TrueType gets there by scaling hmtx in build(); a CFF program is left as it is, so the
        // stated width is divided instead: a 500 advance with scale 0.5 is stated as 1000. The
        // scale must not be zero.
        const double widen = cff ? 1.0 / desc.program_advance_scale : 1.0;
        return int(std::lround(adv * 1000.0 / upem * widen));
    }
};

// Content is kept as pieces until build(): glyph runs are written with the
// glyph ids of the subset font, known only once the font is subset.
struct PdfBuilder::Page {
    struct Piece {
        QByteArray raw;
        int font = -1;                 // >= 0: a glyph run shown with Tj
        std::vector<quint32> glyphs;   // glyph ids of the original font
    };
    double width = 0, height = 0;
    std::vector<Piece> content;
    // Indexes of the fonts used on this page, each once; build() turns them into the page's /Font
    // resources.
    std::vector<int> fonts;
    void add(const QByteArray& raw) { content.push_back({raw, -1, {}}); }
    void show(int font, std::vector<quint32> g) { content.push_back({QByteArray(), font, std::move(g)}); }
};

// The constructor and destructor are defined here because destroying the members needs the
// complete Font and Page types.
PdfBuilder::PdfBuilder() = default;
PdfBuilder::~PdfBuilder() = default;

// The returned index is what TextStyle::font must hold; it also forms the resource name, so index
// 0 is /F0.
int PdfBuilder::add_font(const PdfFont& desc)
{
    auto f = std::make_unique<Font>();
    f->desc = desc;
    QFile file(desc.file);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read font " + desc.file.toStdString());
    f->bytes = file.readAll();
    f->blob = hb_blob_create(f->bytes.constData(), unsigned(f->bytes.size()), HB_MEMORY_MODE_READONLY,
                             nullptr, nullptr);
    f->face = hb_face_create(f->blob, unsigned(desc.face_index));
    f->upem = hb_face_get_upem(f->face);
    f->font = hb_font_create(f->face);
    hb_blob_t* cff_table = hb_face_reference_table(f->face, HB_TAG('C', 'F', 'F', ' '));
    // A face without this table yields an empty blob, so the length tells CFF outlines from
    // TrueType ones. The answer decides how build() embeds the font.
    f->cff = hb_blob_get_length(cff_table) > 0;
    hb_blob_destroy(cff_table);
    // With the scale set to the units per em, HarfBuzz reports advances in font units, which
    // width1000() relies on.
    hb_font_set_scale(f->font, int(f->upem), int(f->upem));
    fonts_.push_back(std::move(f));
    return int(fonts_.size() - 1);
}

void PdfBuilder::add_page(double width, double height)
{
    Page p;
    p.width = width;
    p.height = height;
    pages_.push_back(std::move(p));
}

PdfBuilder::Page& PdfBuilder::page()
{
    // Text drawn before any add_page() call gets a page of the default size. Content goes to the
    // last page, so earlier pages cannot be extended.
    if (pages_.empty()) add_page();
    return pages_.back();
}

std::vector<quint32> PdfBuilder::glyphs(Font& f, const QString& text, QList<double>* advances)
{
    std::vector<quint32> out;
    // toUcs4 joins surrogate pairs, so each code point maps to one glyph. No shaping is done:
    // there is no kerning and there are no ligatures.
    for (char32_t cp : text.toUcs4()) {
        hb_codepoint_t gid = 0;
        if (!hb_font_get_nominal_glyph(f.font, cp, &gid))
            throw std::runtime_error("font lacks U+" + QByteArray::number(uint(cp), 16).toStdString());
        // Noting the glyph here is what gets it into the embedded subset; a run that skipped this
        // step would have no CID in build().
        f.unicode_of[gid] = cp;
        out.push_back(gid);
        if (advances) advances->append(f.width1000(gid) / 1000.0);
    }
    return out;
}

// Measures without noting glyphs, so it does not enlarge the subset. A character the font lacks is
// measured as glyph 0 here, where glyphs() would throw. Spacing is added after each character, the
// last one included, as in text().
double PdfBuilder::width(const QString& text, const TextStyle& style) const
{
    const Font& f = *fonts_.at(size_t(style.font));
    double w = 0;
    for (char32_t cp : text.toUcs4()) {
        hb_codepoint_t gid = 0;
        hb_font_get_nominal_glyph(f.font, cp, &gid);
        w += f.width1000(gid) / 1000.0 * style.size + style.char_spacing;
    }
    return w;
}

static QByteArray style_ops(int font, const TextStyle& s)
{
    // The color is 0xRRGGBB, so 0xFF8000 gives 1, 128/255 and 0.
    const double r = ((s.color >> 16) & 0xff) / 255.0, g = ((s.color >> 8) & 0xff) / 255.0,
                 b = (s.color & 0xff) / 255.0;
    // Nine digits: MuPDF reads the components as floats and truncates
    // component × 255, so 0x22 needs 0.133333334, not 0.133333.
    auto c = [](double v) { return QByteArray::number(v, 'f', 9); };
    return "/F" + QByteArray::number(font) + " " + num(s.size) + " Tf " + c(r) + " " + c(g) + " " + c(b) + " rg " + num(s.char_spacing) + " Tc " + num(s.rise) + " Ts\n";
}

double PdfBuilder::text(double x, double y, const QString& text, const TextStyle& style)
{
    Page& p = page();
    Font& f = *fonts_.at(size_t(style.font));
    QList<double> adv;
    // Looked up before anything is added to the page, so a missing character throws without
    // leaving a half-written text block.
    std::vector<quint32> run = glyphs(f, text, &adv);
    if (std::find(p.fonts.begin(), p.fonts.end(), style.font) == p.fonts.end()) p.fonts.push_back(style.font);
    // `y` is measured down from the top edge while PDF counts up from the bottom: y = 100 on a
    // page 842 high is written as 742.
    p.add("BT\n" + style_ops(style.font, style) + "1 0 0 1 " + num(x) + " " + num(p.height - y) + " Tm ");
    // The run sits between two raw pieces, so build() can put its hex string right before the Tj
    // operator.
    p.show(style.font, std::move(run));
    p.add(" Tj\nET\n");
    double end = x;
    // Returns where the next text would start. Two glyphs of 0.5 em at size 10 with spacing 1 move
    // the end by 2 × (5 + 1) = 12.
    for (double a : adv) end += a * style.size + style.char_spacing;
    return end;
}

// Places each character with its own text matrix and writes no space glyph, so word breaks exist
// only as gaps in position.
double PdfBuilder::text_by_position(double x, double y, const QStringList& words, const TextStyle& style,
                                    double word_gap)
{
    Page& p = page();
    Font& f = *fonts_.at(size_t(style.font));
    if (std::find(p.fonts.begin(), p.fonts.end(), style.font) == p.fonts.end()) p.fonts.push_back(style.font);
    p.add("BT\n" + style_ops(style.font, style));
    double pos = x;
    for (int w = 0; w < words.size(); ++w) {
        // `word_gap` is in ems: 0.25 at size 12 leaves 3 points before each word but the first.
        if (w > 0) pos += word_gap * style.size;
        for (char32_t cp : words[w].toUcs4()) {
            QList<double> adv;
            std::vector<quint32> one = glyphs(f, QString::fromUcs4(&cp, 1), &adv);
            // Tm sets an absolute position, so the advance made by the previous Tj has no effect
            // on this glyph.
            p.add("1 0 0 1 " + num(pos) + " " + num(p.height - y) + " Tm ");
            p.show(style.font, std::move(one));
            p.add(" Tj\n");
            pos += adv.first() * style.size + style.char_spacing;
        }
    }
    p.add("ET\n");
    return pos;
}

// The operators are copied as they are. A font name used in them resolves only if text() or
// text_by_position() has used that font on the same page, since this method adds no resources.
void PdfBuilder::raw(const QByteArray& operators)
{
    page().add(operators + "\n");
}

QByteArray PdfBuilder::build() const
{
    // Object numbers: 1 catalog, 2 page tree, then five per font, then two per page.
    const int font_base = 3;
    // With two fonts, objects 3 to 12 are theirs and the first page is object 13, with its content
    // in 14.
    const int page_base = font_base + 5 * int(fonts_.size());
    // The index is the object number; slot 0 stays empty, as PDF reserves that number.
    std::vector<QByteArray> objects(size_t(page_base + 2 * int(pages_.size())));
    auto stream = [](const QByteArray& dict_extra, const QByteArray& data) {
        const QByteArray z = deflate(data);
        return "<< /Length " + QByteArray::number(z.size()) + " /Filter /FlateDecode " + dict_extra +
               " >>\nstream\n" + z + "\nendstream";
    };

    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    for (size_t i = 0; i < pages_.size(); ++i) kids += QByteArray::number(page_base + 2 * int(i)) + " 0 R ";
    objects[2] = "<< /Type /Pages /Count " + QByteArray::number(qsizetype(pages_.size())) + " /Kids [" +
                 kids + "] >>";

    // Per font: original glyph id -> CID written in the content.
    std::vector<std::map<quint32, quint32>> new_gid(fonts_.size());
    // A font that was never used still gets its five objects, so the fixed numbering holds.
    for (size_t i = 0; i < fonts_.size(); ++i) {
        const Font& f = *fonts_[i];
        const int o = font_base + 5 * int(i);
        // Subset to the glyphs in use, renumbered compactly so that the
        // embedded program stays small and quick to load.
        hb_subset_input_t* input = hb_subset_input_create_or_fail();
        hb_set_t* gids = hb_subset_input_glyph_set(input);
        // The set belongs to `input`, so it is filled before the input is destroyed and needs no
        // release of its own.
        for (const auto& [gid, cp] : f.unicode_of) hb_set_add(gids, gid);
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
        hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(f.face, input);
        hb_subset_input_destroy(input);
        if (!plan) throw std::runtime_error("font subsetting failed");
        // The mapping belongs to the plan, so it must be read before the plan is destroyed below.
        const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan);
        // TrueType: CIDToGIDMap Identity, so the CID is the subset's glyph id.
        // CID-keyed CFF: the subset's charset keeps the original CIDs, which
        // in the Noto CJK collections equal the original glyph ids.
        for (const auto& [gid, cp] : f.unicode_of) new_gid[i][gid] = f.cff ? gid : hb_map_get(mapping, gid);
        hb_face_t* sub = hb_subset_plan_execute_or_fail(plan);
        hb_subset_plan_destroy(plan);
        if (!sub) throw std::runtime_error("font subsetting failed");
        hb_blob_t* sub_blob = hb_face_reference_blob(sub);
        unsigned len = 0;
        const char* data = hb_blob_get_data(sub_blob, &len);
        // Copies the data, so the blob and the subset face can be released at once and scale_hmtx
        // may change the copy.
        QByteArray program(data, qsizetype(len));
        hb_blob_destroy(sub_blob);
        hb_face_destroy(sub);
        if (!f.cff && f.desc.program_advance_scale != 1.0) scale_hmtx(program, f.desc.program_advance_scale);

        QByteArray widths;
        QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                          "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
        QByteArray chars;
        int n = 0;
        // Writes the collected entries as one bfchar block, which may hold at most 100, and starts
        // afresh. With nothing collected it writes nothing.
        auto flush = [&] {
            if (n) cmap += QByteArray::number(n) + " beginbfchar\n" + chars + "endbfchar\n";
            chars.clear();
            n = 0;
        };
        for (const auto& [gid, cp] : f.unicode_of) {
            const quint32 cid = new_gid[i][gid];
            // The width is looked up by original glyph id but stated under the CID that the
            // content uses.
            widths += QByteArray::number(cid) + " [" + QByteArray::number(f.width1000(gid)) + "] ";
            const char32_t c = cp;
            const QString s = QString::fromUcs4(&c, 1);
            QByteArray utf16;
            // ToUnicode wants UTF-16 in hex, four digits per unit: U+AC00 becomes ac00 and U+1F600
            // becomes the pair d83dde00.
            for (QChar ch : s) utf16 += QByteArray::number(ch.unicode(), 16).rightJustified(4, '0');
            chars += "<" + QByteArray::number(cid, 16).rightJustified(4, '0') + "> <" + utf16 + ">\n";
            if (++n == 100) flush();
        }
        // Writes the last block, which has fewer than 100 entries.
        flush();
        cmap += "endcmap CMapName currentdict /CMap defineresource pop end end\n";

        const bool cff = f.cff;
        const QByteArray name = "/" + f.desc.base_name;
        objects[size_t(o)] = "<< /Type /Font /Subtype /Type0 /BaseFont " + name +
                             " /Encoding /Identity-H /DescendantFonts [" + QByteArray::number(o + 1) +
                             " 0 R] /ToUnicode " + QByteArray::number(o + 4) + " 0 R >>";
        // The Identity CMap makes each two-byte code in the content a CID, so the /W entries and
        // ToUnicode must use that same numbering.
        objects[size_t(o + 1)] = "<< /Type /Font /Subtype " +
                                 QByteArray(cff ? "/CIDFontType0" : "/CIDFontType2 /CIDToGIDMap /Identity") +
                                 " /BaseFont " + name +
                                 " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                                 " /FontDescriptor " + QByteArray::number(o + 2) +
                                 " 0 R /DW 1000 /W [" + widths + "] >>";
        objects[size_t(o + 2)] = "<< /Type /FontDescriptor /FontName " + name +
                                 " /Flags 4 /FontBBox [-1000 -300 2000 1100] /ItalicAngle 0"
                                 " /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 " +
                                 QByteArray(cff ? "/FontFile3 " : "/FontFile2 ") + QByteArray::number(o + 3) +
                                 " 0 R >>";
        // /Length1 is the size of the TrueType program before compression, so it is taken from
        // `program` and not from the packed stream.
        objects[size_t(o + 3)] = cff ? stream("/Subtype /OpenType", program)
                                     : stream("/Length1 " + QByteArray::number(program.size()), program);
        objects[size_t(o + 4)] = stream("", cmap);
    }

    for (size_t i = 0; i < pages_.size(); ++i) {
        const Page& p = pages_[i];
        const int o = page_base + 2 * int(i);
        QByteArray res;
        // The font's index leads to its first object: /F1 points at object 3 + 5 × 1 = 8.
        for (int fi : p.fonts)
            res += "/F" + QByteArray::number(fi) + " " + QByteArray::number(font_base + 5 * fi) + " 0 R ";
        objects[size_t(o)] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " +
                             num(p.height) + "] /Resources << /Font << " + res + ">> >> /Contents " +
                             QByteArray::number(o + 1) + " 0 R >>";
        QByteArray content;
        for (const Page::Piece& piece : p.content) {
            if (piece.font < 0) {
                content += piece.raw;
                continue;
            }
            // Glyph runs become hex strings with four digits per CID, matching the two-byte codes:
            // CIDs 65 and 66 give <00410042>.
            content += '<';
            for (quint32 gid : piece.glyphs)
                content += QByteArray::number(new_gid[size_t(piece.font)][gid], 16).rightJustified(4, '0');
            content += '>';
        }
        objects[size_t(o + 1)] = stream("", content);
    }

    // The bytes above 127 in the second line mark the file as binary for programs that would
    // otherwise treat it as text.
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qsizetype> offsets(objects.size(), 0);
    for (size_t i = 1; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the object's number,
        // as the cross-reference table requires.
        offsets[i] = out.size();
        out += QByteArray::number(qsizetype(i)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 heads the list of free objects. Each entry must be exactly 20 bytes, hence the
    // ten-digit offsets and the space before each newline.
    out += "xref\n0 " + QByteArray::number(qsizetype(objects.size())) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < objects.size(); ++i)
        out += QByteArray::number(offsets[i]).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size())) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

void PdfBuilder::save(const QString& path) const
{
    // Built before the file is opened, so if build() throws, an existing file at `path` is not
    // truncated.
    const QByteArray bytes = build();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

namespace {
// MuPDF reports errors with longjmp, which skips C++ destructors. This function therefore holds
// only plain C values and returns a flag, leaving strings and exceptions to its caller.
int save_encrypted(fz_context* ctx, const char* in, const char* out, const char* options)
{
    pdf_document* doc = nullptr;
    int failed = 0;
    // Keeps `doc` valid after a jump out of the try block, so the cleanup sees the value assigned
    // there.
    fz_var(doc);
    fz_try(ctx)
    {
        doc = pdf_open_document(ctx, in);
        pdf_write_options opts;
        pdf_parse_write_options(ctx, &opts, options);
        pdf_save_document(ctx, doc, out, &opts);
    }
    fz_always(ctx) pdf_drop_document(ctx, doc);
    fz_catch(ctx) failed = 1;
    return failed;
}
} // namespace

void encrypt_pdf(const QString& in, const QString& out, const QByteArray& user_password)
{
    fz_context* ctx = xp::thread_context();
    // The owner password is the user password with "owner-" in front. Options are separated by
    // commas, so the password must not contain one.
    const QByteArray options = "encrypt=aes-128,user-password=" + user_password + ",owner-password=owner-" +
                               user_password;
    // The temporary byte arrays live until the whole call has finished, so the pointers passed in
    // stay valid throughout.
    if (save_encrypted(ctx, in.toUtf8().constData(), out.toUtf8().constData(), options.constData()))
        throw std::runtime_error(std::string("encrypting failed: ") + fz_caught_message(ctx));
}

} // namespace xp::test
