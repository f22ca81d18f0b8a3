#include "pdf/PageText.h"

#include "core/UnicodeSpace.h"
#include "pdf/DeclaredWidths.h"
#include "pdf/FzContext.h"
#include "pdf/PdfPage.h"
#include "pdf/ShiftedLines.h"
#include "pdf/SubfontFamilies.h"
#include "pdf/WordGaps.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace xp {

int extraction_stext_flags()
{
    // FZ_STEXT_INHIBIT_SPACES: MuPDF would otherwise invent a space wherever
    //   a glyph looks narrower than its place on the line, which with many
    //   embedded Korean fonts means after almost every syllable; word gaps
    //   are restored by WordGaps instead.
    // FZ_STEXT_PRESERVE_WHITESPACE: tabs, no-break spaces and the other
    //   whitespace characters come through as written, not as plain spaces.
    // Ligatures are expanded into their letters (no PRESERVE_LIGATURES),
    // images are not needed and hyphens stay as printed.
    return FZ_STEXT_INHIBIT_SPACES | FZ_STEXT_PRESERVE_WHITESPACE;
}

namespace {

struct Glyph {
    char32_t c = 0;
    fz_point origin{};
    QRectF box;
    double advance = 0;   // along the line: declared width, else the font program's
    double size = 0;
    fz_font* font = nullptr;
    unsigned color = 0;
    int flags = 0;
};

struct Line {
    fz_point dir{1, 0};
    std::vector<Glyph> glyphs;
};

struct Block {
    QRectF bbox;
    std::vector<Line> lines;
};

QRectF quad_box(const fz_quad& q)
{
    const fz_rect r = fz_rect_from_quad(q);
    return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1));
}

double along(const fz_point& p, const fz_point& dir) { return p.x * dir.x + p.y * dir.y; }

// A raised, smaller run of a line: its baseline lies above the baseline that
// carries most of the line's characters, and it is set smaller than them.
void mark_superscripts(Line& line)
{
    std::map<long, std::size_t> count;
    for (const Glyph& g : line.glyphs)
        if (!isUnicodeSpace(g.c)) ++count[std::lround(g.origin.y * 2)];
    if (count.empty()) return;
    long main_key = count.begin()->first;
    std::size_t best = 0;
    for (const auto& [key, n] : count)
        if (n > best) best = n, main_key = key;
    const double main_y = main_key / 2.0;
    double main_size = 0;
    for (const Glyph& g : line.glyphs)
        if (std::lround(g.origin.y * 2) == main_key) main_size = std::max(main_size, g.size);
    for (Glyph& g : line.glyphs)
        if (g.origin.y < main_y - 1 && g.size < main_size) g.flags |= kSpanSuperscript;
}

std::vector<GapGlyph> gap_glyphs(const Line& line)
{
    std::vector<GapGlyph> out;
    out.reserve(line.glyphs.size());
    for (const Glyph& g : line.glyphs)
        out.push_back(GapGlyph{g.c, along(g.origin, line.dir), g.advance, g.size});
    return out;
}

// Inserts the word gaps found on the line as spaces in the style of the
// glyph before them.
void insert_gaps(Line& line, const std::vector<bool>& gap)
{
    std::vector<Glyph> out;
    out.reserve(line.glyphs.size() + 8);
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
        out.push_back(line.glyphs[i]);
        if (gap[i]) {
            Glyph space = line.glyphs[i];
            space.c = U' ';
            space.origin.x += float(space.advance * line.dir.x);
            space.origin.y += float(space.advance * line.dir.y);
            out.push_back(space);
        }
    }
    line.glyphs = std::move(out);
}

// True when line b goes on where line a ends: same direction, same
// baseline, further along it.
bool same_row(const Line& a, const Line& b)
{
    if (a.glyphs.empty() || b.glyphs.empty()) return false;
    if (std::abs(a.dir.x - b.dir.x) > 1e-3f || std::abs(a.dir.y - b.dir.y) > 1e-3f) return false;
    const fz_point normal{-a.dir.y, a.dir.x};
    const fz_point& pa = a.glyphs.front().origin;
    const fz_point& pb = b.glyphs.front().origin;
    return std::abs(along(pb, normal) - along(pa, normal)) < 1.0 &&
           along(pb, a.dir) > along(a.glyphs.back().origin, a.dir);
}

// Inserts the word gaps of a block's lines. MuPDF starts a new line at a
// wide gap, as between the words of a letter-spaced heading; lines that go
// on along one baseline are therefore judged together, so that the room
// between them tells letter spacing from word spaces. Spaces go only inside
// lines: each line stays an element of its own.
void restore_gaps(Block& block)
{
    for (std::size_t i = 0; i < block.lines.size();) {
        std::size_t j = i + 1;
        while (j < block.lines.size() && same_row(block.lines[j - 1], block.lines[j])) ++j;
        std::vector<GapGlyph> row;
        std::vector<std::size_t> starts;
        for (std::size_t k = i; k < j; ++k) {
            starts.push_back(row.size());
            std::vector<GapGlyph> glyphs = gap_glyphs(block.lines[k]);
            if (k > i && !glyphs.empty()) glyphs.front().line_start = true;
            row.insert(row.end(), glyphs.begin(), glyphs.end());
        }
        const std::vector<bool> gaps = WordGaps::gaps(row);
        for (std::size_t k = i; k < j; ++k) {
            const auto from = gaps.begin() + std::ptrdiff_t(starts[k - i]);
            insert_gaps(block.lines[k], std::vector<bool>(from, from + std::ptrdiff_t(block.lines[k].glyphs.size())));
        }
        i = j;
    }
}

LineExtent extent(const Line& line)
{
    LineExtent e;
    e.horizontal = std::abs(line.dir.y) < 0.01f && std::abs(std::abs(line.dir.x) - 1) < 0.01f;
    for (const Glyph& g : line.glyphs) {
        e.box = e.box.isNull() ? g.box : e.box.united(g.box);
        e.size = std::max(e.size, g.size);
    }
    if (!line.glyphs.empty()) e.baseline = line.glyphs.front().origin.y;
    return e;
}

// Moves onto a line each line that goes on where it ends (a raised,
// lowered or mirrored letter and the text behind it; see ShiftedLines.h),
// also across MuPDF's block boundaries; blocks left without lines go.
void join_shifted_lines(std::vector<Block>& blocks)
{
    std::vector<Block> out;
    bool have_current = false;
    std::size_t cur_block = 0, cur_line = 0;
    LineExtent current;
    for (Block& block : blocks) {
        out.emplace_back();
        for (Line& line : block.lines) {
            const LineExtent e = extent(line);
            if (have_current && continues_line(current, e)) {
                Line& target = out[cur_block].lines[cur_line];
                const bool mirrored = line.dir.x * target.dir.x < 0;
                if (mirrored) {
                    // Read left to right like the line it joins: each glyph
                    // starts at its box's left edge.
                    std::reverse(line.glyphs.begin(), line.glyphs.end());
                    for (Glyph& g : line.glyphs) {
                        g.origin.x = float(g.box.left());
                        g.advance = g.box.width();
                    }
                }
                target.glyphs.insert(target.glyphs.end(), line.glyphs.begin(), line.glyphs.end());
                current.box = current.box.united(e.box);
                current.size = std::max(current.size, e.size);
                continue;
            }
            out.back().lines.push_back(std::move(line));
            have_current = true;
            cur_block = out.size() - 1;
            cur_line = out.back().lines.size() - 1;
            current = e;
        }
    }
    blocks.clear();
    for (Block& b : out) {
        if (b.lines.empty()) continue;
        b.bbox = QRectF();
        for (const Line& l : b.lines)
            for (const Glyph& g : l.glyphs) b.bbox = b.bbox.isNull() ? g.box : b.bbox.united(g.box);
        blocks.push_back(std::move(b));
    }
}

// Spacing accents that a producer sets as glyphs of their own over or under
// a letter: the emphasis dots of Korean text (드러냄표, "˙" or "˚" over each
// syllable) and their kin.
bool is_set_mark(char32_t c)
{
    switch (c) {
    case 0x00A8: case 0x00B4: case 0x02C6: case 0x02C7: case 0x02D8: case 0x02D9:
    case 0x02DA: case 0x02DB: case 0x02DC: case 0x02DD: case 0xFE45: case 0xFE46:
        return true;
    default:
        return false;
    }
}

// Drops the marks set above or below a letter: they are no text, and on
// their own baseline they would split the line they mark. A mark counts as
// set over a letter when its middle lies within the letter's advance and its
// baseline lies between a quarter of the letter's size and 1.2 times it
// above or below the letter's (not on the line, not on the next line). Lines
// and blocks left empty go.
void drop_set_marks(std::vector<Block>& blocks)
{
    std::vector<const Glyph*> letters;
    bool any_mark = false;
    for (const Block& b : blocks)
        for (const Line& l : b.lines)
            for (const Glyph& g : l.glyphs) {
                if (is_set_mark(g.c)) any_mark = true;
                else if (!isUnicodeSpace(g.c)) letters.push_back(&g);
            }
    if (!any_mark) return;
    const auto over_a_letter = [&](const Glyph& m) {
        const double mid = m.box.center().x();
        for (const Glyph* g : letters) {
            const double left = std::min(g->box.left(), double(g->origin.x));
            const double right = std::max(g->box.right(), g->origin.x + g->advance);
            if (mid < left || mid > right) continue;
            const double dy = std::abs(double(m.origin.y) - double(g->origin.y));
            if (dy >= 0.25 * g->size && dy <= 1.2 * g->size) return true;
        }
        return false;
    };
    std::vector<bool> drop;
    for (const Block& b : blocks)
        for (const Line& l : b.lines)
            for (const Glyph& g : l.glyphs) drop.push_back(is_set_mark(g.c) && over_a_letter(g));
    std::size_t k = 0;
    for (Block& b : blocks) {
        for (Line& l : b.lines) {
            std::vector<Glyph> kept;
            kept.reserve(l.glyphs.size());
            for (const Glyph& g : l.glyphs) {
                if (!drop[k++]) kept.push_back(g);
            }
            l.glyphs = std::move(kept);
        }
        b.lines.erase(std::remove_if(b.lines.begin(), b.lines.end(), [](const Line& l) { return l.glyphs.empty(); }),
                      b.lines.end());
    }
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.lines.empty(); }),
                 blocks.end());
}

// Subfonts of one split font (see SubfontFamilies.h) make one span.
TextLine to_spans(const Line& line, SubfontFamilies& faces)
{
    TextLine out;
    const Glyph* prev = nullptr;
    const SubfontFamilies::Face* prev_face = nullptr;
    for (const Glyph& g : line.glyphs) {
        const SubfontFamilies::Face& face = faces.face(g.font);
        const int flags = g.flags | face.flags;
        const bool same = prev && prev_face->group == face.group && prev->size == g.size &&
                          (prev->flags | prev_face->flags) == flags && prev->color == g.color;
        if (!same) {
            TextSpan span;
            span.size = g.size;
            span.flags = flags;
            span.font = face.name;
            span.color = g.color;
            span.origin = QPointF(g.origin.x, g.origin.y);
            out.spans.append(span);
        }
        QString& text = out.spans.last().text;
        if (g.c > 0x10ffff || QChar::isSurrogate(g.c)) {
            text += QChar(QChar::ReplacementCharacter);
        } else if (QChar::requiresSurrogates(g.c)) {
            text += QChar(QChar::highSurrogate(g.c));
            text += QChar(QChar::lowSurrogate(g.c));
        } else {
            text += QChar(char16_t(g.c));
        }
        prev = &g;
        prev_face = &face;
    }
    return out;
}

// Counts the glyph and mends a character no element line may hold (see
// TextRepair.h): false when it is dropped.
bool repair_char(const DeclaredWidths& declared, const fz_stext_char* ch, Glyph& g, TextLayerCounts& counts)
{
    if (g.c == 0xFFFD) ++counts.unmapped;
    if (is_line_text_char(g.c)) {
        if (!isUnicodeSpace(g.c)) ++counts.chars;
        return true;
    }
    const int gid = declared.glyph_id(ch->font, ch->origin.x, ch->origin.y);
    const double em = g.size > 0 ? g.advance / g.size : 0;
    if (control_fate(g.c, em, glyph_has_ink(ch->font, gid)) == ControlFate::Space) {
        g.c = U' ';
        return true;
    }
    ++counts.chars;
    ++counts.dropped;
    return false;
}

} // namespace

PageText read_page_text(const PdfPage& page, const QRectF& clip)
{
    // Margins that leave no area: no text (QRectF would normalise a negative
    // size and accept points outside).
    if (!(clip.width() > 0 && clip.height() > 0)) {
        PageText none;
        none.clip_empty = true;
        return none;
    }
    DeclaredWidths declared;
    const StextPage stext = DeclaredWidths::run(page, extraction_stext_flags(), declared);
    fz_context* ctx = thread_context();
    // Images that cover a part of the frame worth reading (a scan, not a
    // logo or a rule drawn as an image).
    double image_area = 0;
    for (const fz_rect& r : declared.images()) {
        const QRectF inside = QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)).normalized().intersected(clip);
        image_area += inside.width() * inside.height();
    }
    const bool images = image_area >= kImageShareOfFrame * clip.width() * clip.height();

    // Characters inside the clip rectangle, block by block, line by line.
    std::vector<Block> blocks;
    TextLayerCounts counts;
    int outside = 0;
    for (fz_stext_block* b = stext.raw()->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        Block block;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            Line line;
            line.dir = l->dir;
            const fz_stext_char* named_prev = nullptr;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                Glyph g;
                g.c = char32_t(ch->c);
                // The glyph name wins over a contradicting ToUnicode map; the
                // further characters the map gave the same glyph go.
                if (declared.has_named_chars(ch->font)) {
                    if (named_prev && named_prev->font == ch->font && named_prev->origin.x == ch->origin.x &&
                        named_prev->origin.y == ch->origin.y)
                        continue;
                    if (declared.named_char(ch->font, ch->origin.x, ch->origin.y, &g.c)) named_prev = ch;
                }
                g.origin = ch->origin;
                g.box = quad_box(ch->quad);
                if (!clip.contains(g.box.center())) {
                    if (!isUnicodeSpace(g.c)) ++outside;
                    continue;
                }
                const fz_point left{(ch->quad.ll.x + ch->quad.ul.x) / 2, (ch->quad.ll.y + ch->quad.ul.y) / 2};
                const fz_point right{(ch->quad.lr.x + ch->quad.ur.x) / 2, (ch->quad.lr.y + ch->quad.ur.y) / 2};
                // The PDF's declared width is what places the next glyph; the
                // quad's width is the font program's, the only measure left
                // for glyphs that have no declared width.
                // A glyph declared without width whose program has one (a
                // conjoining jamo that the producer placed by position) covers
                // its program's advance on the page.
                const double program = along(right, line.dir) - along(left, line.dir);
                double width = 0;
                g.advance = program;
                if (declared.advance(ch->font, ch->origin.x, ch->origin.y, line.dir, program, &width) &&
                    !(width < 0.05 * program))
                    g.advance = width;
                g.size = ch->size;
                if (!repair_char(declared, ch, g, counts)) continue;
                g.font = ch->font;
                g.color = unsigned(ch->color) & 0xffffffu;
                if (fz_font_is_italic(ctx, ch->font)) g.flags |= kSpanItalic;
                if (fz_font_is_bold(ctx, ch->font)) g.flags |= kSpanBold;
                block.bbox = block.bbox.isNull() ? g.box : block.bbox.united(g.box);
                line.glyphs.push_back(g);
            }
            if (!line.glyphs.empty()) block.lines.push_back(std::move(line));
        }
        if (!block.lines.empty()) blocks.push_back(std::move(block));
    }

    drop_set_marks(blocks);
    join_shifted_lines(blocks);
    for (Block& block : blocks) {
        for (Line& line : block.lines) mark_superscripts(line);
        restore_gaps(block);
    }

    // Reading order: top to bottom; blocks whose tops lie on the same whole
    // point count as one height and go left to right.
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        const long ya = std::lround(a.bbox.top()), yb = std::lround(b.bbox.top());
        if (ya != yb) return ya < yb;
        return a.bbox.left() < b.bbox.left();
    });

    PageText out;
    out.counts = counts;
    out.images = images;
    out.any_image = !declared.images().empty();
    out.chars_outside = outside;
    SubfontFamilies faces(ctx);
    for (const Block& block : blocks)
        for (const Line& line : block.lines)
            for (const Glyph& g : line.glyphs) faces.saw(g.font, g.c);
    for (const Block& block : blocks) {
        TextBlock tb;
        tb.bbox = block.bbox;
        for (const Line& line : block.lines) tb.lines.append(to_spans(line, faces));
        out.blocks.append(tb);
    }
    return out;
}

} // namespace xp
