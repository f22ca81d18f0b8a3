#include "pdf/DeclaredWidths.h"

#include "pdf/FzContext.h"
#include "pdf/GlyphNames.h"
#include "pdf/PdfPage.h"

#include <mupdf/pdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace xp {

namespace {

using Drawn = DeclaredWidths::Drawn;

// A device that passes everything on to MuPDF's structured-text device and
// notes every glyph of the text it sees on the way. Only the calls the inner
// device implements are forwarded, so the interpreter treats the pair exactly
// as it treats the structured-text device alone.
struct RecordingDevice {
    fz_device super;
    fz_device* inner;
    std::vector<Drawn>* drawn;
    std::vector<fz_rect>* images;
};

// Where an image is drawn: the unit square under its matrix.
void record_image(fz_device* dev, fz_matrix ctm)
{
    try {
        reinterpret_cast<RecordingDevice*>(dev)->images->push_back(fz_transform_rect(fz_unit_rect, ctm));
    } catch (...) {
    }
}

fz_device* inner_of(fz_device* dev) { return reinterpret_cast<RecordingDevice*>(dev)->inner; }

void record(fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    std::vector<Drawn>& drawn = *reinterpret_cast<RecordingDevice*>(dev)->drawn;
    // Called from inside MuPDF: no C++ exception may leave this function.
    try {
        for (const fz_text_span* span = text->head; span; span = span->next) {
            const bool vertical = span->wmode;
            fz_matrix tm = span->trm;
            for (int i = 0; i < span->len; ++i) {
                const fz_text_item& item = span->items[i];
                if (item.gid < 0) continue;
                // The same computation as the structured-text device's, so
                // the origin matches the character's to the bit.
                tm.e = item.x;
                tm.f = item.y;
                const fz_matrix trm = fz_concat(tm, ctm);
                // Horizontal writing advances along the text's x axis, vertical
                // writing along its y axis.
                drawn.push_back(vertical ? Drawn{span->font, item.gid, trm.e, trm.f, trm.c, trm.d, true}
                                         : Drawn{span->font, item.gid, trm.e, trm.f, trm.a, trm.b, false});
            }
        }
    } catch (...) {
    }
}

void rec_close(fz_context* ctx, fz_device* dev) { fz_close_device(ctx, inner_of(dev)); }
void rec_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp)
{
    record(dev, text, ctm);
    fz_fill_text(ctx, inner_of(dev), text, ctm, cs, color, alpha, cp);
}
void rec_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    record(dev, text, ctm);
    fz_stroke_text(ctx, inner_of(dev), text, st, ctm, cs, color, alpha, cp);
}
void rec_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    record(dev, text, ctm);
    fz_clip_text(ctx, inner_of(dev), text, ctm, scissor);
}
void rec_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st,
                          fz_matrix ctm, fz_rect scissor)
{
    record(dev, text, ctm);
    fz_clip_stroke_text(ctx, inner_of(dev), text, st, ctm, scissor);
}
void rec_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    record(dev, text, ctm);
    fz_ignore_text(ctx, inner_of(dev), text, ctm);
}
void rec_fill_path(fz_context* ctx, fz_device* dev, const fz_path* p, int eo, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp)
{
    fz_fill_path(ctx, inner_of(dev), p, eo, ctm, cs, color, alpha, cp);
}
void rec_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* p, const fz_stroke_state* st, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    fz_stroke_path(ctx, inner_of(dev), p, st, ctm, cs, color, alpha, cp);
}
void rec_clip_path(fz_context* ctx, fz_device* dev, const fz_path* p, int eo, fz_matrix ctm, fz_rect scissor)
{
    fz_clip_path(ctx, inner_of(dev), p, eo, ctm, scissor);
}
void rec_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* p, const fz_stroke_state* st, fz_matrix ctm,
                          fz_rect scissor)
{
    fz_clip_stroke_path(ctx, inner_of(dev), p, st, ctm, scissor);
}
void rec_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shd, fz_matrix ctm, float alpha, fz_color_params cp)
{
    fz_fill_shade(ctx, inner_of(dev), shd, ctm, alpha, cp);
}
void rec_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha, fz_color_params cp)
{
    record_image(dev, ctm);
    fz_fill_image(ctx, inner_of(dev), img, ctm, alpha, cp);
}
void rec_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace* cs,
                         const float* color, float alpha, fz_color_params cp)
{
    record_image(dev, ctm);
    fz_fill_image_mask(ctx, inner_of(dev), img, ctm, cs, color, alpha, cp);
}
void rec_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect scissor)
{
    fz_clip_image_mask(ctx, inner_of(dev), img, ctm, scissor);
}
void rec_pop_clip(fz_context* ctx, fz_device* dev) { fz_pop_clip(ctx, inner_of(dev)); }
void rec_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int lum, fz_colorspace* cs, const float* bc,
                    fz_color_params cp)
{
    fz_begin_mask(ctx, inner_of(dev), area, lum, cs, bc, cp);
}
void rec_end_mask(fz_context* ctx, fz_device* dev) { fz_end_mask(ctx, inner_of(dev)); }
void rec_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                     int blendmode, float alpha)
{
    fz_begin_group(ctx, inner_of(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void rec_end_group(fz_context* ctx, fz_device* dev) { fz_end_group(ctx, inner_of(dev)); }
int rec_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep,
                   fz_matrix ctm, int id)
{
    return fz_begin_tile_id(ctx, inner_of(dev), area, view, xstep, ystep, ctm, id);
}
void rec_end_tile(fz_context* ctx, fz_device* dev) { fz_end_tile(ctx, inner_of(dev)); }
void rec_render_flags(fz_context* ctx, fz_device* dev, int set, int clear)
{
    fz_render_flags(ctx, inner_of(dev), set, clear);
}
void rec_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* dcs)
{
    fz_set_default_colorspaces(ctx, inner_of(dev), dcs);
}
void rec_begin_layer(fz_context* ctx, fz_device* dev, const char* name) { fz_begin_layer(ctx, inner_of(dev), name); }
void rec_end_layer(fz_context* ctx, fz_device* dev) { fz_end_layer(ctx, inner_of(dev)); }

fz_device* new_recording_device(fz_context* ctx, fz_device* inner, std::vector<Drawn>* drawn,
                                std::vector<fz_rect>* images)
{
    RecordingDevice* dev = fz_new_derived_device(ctx, RecordingDevice);
    dev->inner = inner;
    dev->drawn = drawn;
    dev->images = images;
    fz_device& d = dev->super;
    d.hints = inner->hints;
    d.flags = inner->flags;
#define XP_FORWARD(field, fn) if (inner->field) d.field = fn
    XP_FORWARD(close_device, rec_close);
    XP_FORWARD(fill_path, rec_fill_path);
    XP_FORWARD(stroke_path, rec_stroke_path);
    XP_FORWARD(clip_path, rec_clip_path);
    XP_FORWARD(clip_stroke_path, rec_clip_stroke_path);
    XP_FORWARD(fill_shade, rec_fill_shade);
    XP_FORWARD(fill_image, rec_fill_image);
    XP_FORWARD(fill_image_mask, rec_fill_image_mask);
    XP_FORWARD(clip_image_mask, rec_clip_image_mask);
    XP_FORWARD(pop_clip, rec_pop_clip);
    XP_FORWARD(begin_mask, rec_begin_mask);
    XP_FORWARD(end_mask, rec_end_mask);
    XP_FORWARD(begin_group, rec_begin_group);
    XP_FORWARD(end_group, rec_end_group);
    XP_FORWARD(begin_tile, rec_begin_tile);
    XP_FORWARD(end_tile, rec_end_tile);
    XP_FORWARD(render_flags, rec_render_flags);
    XP_FORWARD(set_default_colorspaces, rec_set_default_colorspaces);
    XP_FORWARD(begin_layer, rec_begin_layer);
    XP_FORWARD(end_layer, rec_end_layer);
#undef XP_FORWARD
    // Text is always seen, whether the inner device keeps it or not.
    d.fill_text = rec_fill_text;
    d.stroke_text = rec_stroke_text;
    d.clip_text = rec_clip_text;
    d.clip_stroke_text = rec_clip_stroke_text;
    d.ignore_text = rec_ignore_text;
    // Images are seen too (a scanned page is one), also when the inner
    // device does not keep them; fz_fill_image passes a call on only to a
    // device that implements it.
    d.fill_image = rec_fill_image;
    d.fill_image_mask = rec_fill_image_mask;
    return &dev->super;
}

fz_stext_page* run_recording(fz_context* ctx, fz_page* page, int flags, std::vector<Drawn>* drawn,
                             std::vector<fz_rect>* images, int* failed)
{
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    fz_device* rec = nullptr;
    fz_var(text);
    fz_var(dev);
    fz_var(rec);
    fz_stext_options opts;
    std::memset(&opts, 0, sizeof opts);
    opts.flags = flags;
    opts.scale = 1;
    fz_try(ctx)
    {
        text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        dev = fz_new_stext_device(ctx, text, &opts);
        rec = new_recording_device(ctx, dev, drawn, images);
        fz_run_page(ctx, page, rec, fz_identity, nullptr);
        fz_close_device(ctx, rec);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, rec);
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx)
    {
        fz_drop_stext_page(ctx, text);
        text = nullptr;
        *failed = 1;
    }
    return text;
}

pdf_font_desc* load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* obj)
{
    pdf_font_desc* desc = nullptr;
    fz_var(desc);
    fz_try(ctx) desc = pdf_load_font(ctx, doc, rdb, obj);
    fz_catch(ctx) desc = nullptr;
    return desc;
}

int cid_to_gid(fz_context* ctx, pdf_font_desc* desc, int cid)
{
    int gid = -1;
    fz_var(gid);
    fz_try(ctx) gid = pdf_font_cid_to_gid(ctx, desc, cid);
    fz_catch(ctx) gid = -1;
    return gid;
}

// The fonts of a page's resources, of the forms, patterns and annotation
// appearances it draws, keyed by the font MuPDF draws them with. pdf_load_font
// returns the description the interpreter already loaded (MuPDF keeps it in
// its store under the font dictionary), so the font pointers match.
class FontWalk {
public:
    FontWalk(fz_context* ctx, pdf_document* doc, const std::unordered_set<const fz_font*>& wanted)
        : ctx_(ctx), doc_(doc), wanted_(wanted)
    {
    }
    ~FontWalk()
    {
        for (auto& [font, desc] : found_) pdf_drop_font(ctx_, desc);
    }
    FontWalk(const FontWalk&) = delete;
    FontWalk& operator=(const FontWalk&) = delete;

    void resources(pdf_obj* res, int depth = 0)
    {
        if (!pdf_is_dict(ctx_, res) || depth > kMaxDepth || found_.size() == wanted_.size()) return;
        if (!first_visit(res)) return;
        pdf_obj* fonts = pdf_dict_get(ctx_, res, PDF_NAME(Font));
        for (int i = 0, n = pdf_dict_len(ctx_, fonts); i < n; ++i) {
            pdf_obj* obj = pdf_dict_get_val(ctx_, fonts, i);
            if (!pdf_is_dict(ctx_, obj)) continue;
            pdf_font_desc* desc = load_font(ctx_, doc_, res, obj);
            if (!desc) continue;
            if (wanted_.count(desc->font) && !found_.count(desc->font)) {
                found_.emplace(desc->font, desc);
                dicts_.emplace(desc->font, obj);
            } else
                pdf_drop_font(ctx_, desc);
        }
        for (pdf_obj* kind : {PDF_NAME(XObject), PDF_NAME(Pattern)}) {
            pdf_obj* dict = pdf_dict_get(ctx_, res, kind);
            for (int i = 0, n = pdf_dict_len(ctx_, dict); i < n; ++i)
                resources(pdf_dict_get(ctx_, pdf_dict_get_val(ctx_, dict, i), PDF_NAME(Resources)), depth + 1);
        }
    }

    void annotations(pdf_obj* page_obj)
    {
        pdf_obj* annots = pdf_dict_get(ctx_, page_obj, PDF_NAME(Annots));
        for (int i = 0, n = pdf_array_len(ctx_, annots); i < n; ++i) {
            pdf_obj* normal = pdf_dict_getp(ctx_, pdf_array_get(ctx_, annots, i), "AP/N");
            if (pdf_is_stream(ctx_, normal)) {
                resources(pdf_dict_get(ctx_, normal, PDF_NAME(Resources)), 1);
            } else {
                for (int k = 0, m = pdf_dict_len(ctx_, normal); k < m; ++k)
                    resources(pdf_dict_get(ctx_, pdf_dict_get_val(ctx_, normal, k), PDF_NAME(Resources)), 1);
            }
        }
    }

    const std::unordered_map<const fz_font*, pdf_font_desc*>& found() const { return found_; }
    // The font dictionary a found font was loaded from.
    pdf_obj* dict(const fz_font* font) const { return dicts_.at(font); }

private:
    static constexpr int kMaxDepth = 16;
    bool first_visit(pdf_obj* obj)
    {
        const int num = pdf_to_num(ctx_, obj);
        return num == 0 || visited_.insert(num).second;   // direct dictionaries cannot loop
    }

    fz_context* ctx_;
    pdf_document* doc_;
    const std::unordered_set<const fz_font*>& wanted_;
    std::unordered_map<const fz_font*, pdf_font_desc*> found_;
    std::unordered_map<const fz_font*, pdf_obj*> dicts_;
    std::unordered_set<int> visited_;
};

// Declared widths (thousandths of the text size) by glyph index, as the
// interpreter finds them: a character code or CID is looked up in the
// metrics and drawn as the glyph pdf_font_cid_to_gid gives it.
// Several codes may draw one glyph with different declared widths; the
// narrowest and the widest are kept, and the caller takes the one nearer the
// glyph's program advance.
struct GlyphWidths {
    std::unordered_map<int, std::pair<int, int>> by_gid;   // (narrowest, widest)
    int fallback = 0;
    std::pair<int, int> at(int gid) const
    {
        const auto it = by_gid.find(gid);
        return it == by_gid.end() ? std::pair{fallback, fallback} : it->second;
    }
};

// metrics: the font's horizontal (pdf_hmtx, /W) or vertical (pdf_vmtx, /W2)
// metrics; a vertical advance is negative (down the text's y axis).
template <class Metric>
GlyphWidths glyph_widths(fz_context* ctx, pdf_font_desc* desc, const Metric* metrics, int count, int fallback)
{
    // Bounds the work for a font whose metrics declare huge CID ranges.
    constexpr long kMaxCids = 1L << 17;
    GlyphWidths out;
    out.fallback = fallback;
    long budget = kMaxCids;
    for (int i = 0; i < count && budget > 0; ++i) {
        const Metric& m = metrics[i];
        for (int cid = m.lo; cid <= m.hi && budget > 0; ++cid, --budget) {
            const int gid = cid_to_gid(ctx, desc, cid);
            if (gid < 0) continue;
            const int w = m.w;   // pdf_vmtx holds it as a short
            auto [it, added] = out.by_gid.emplace(gid, std::pair{w, w});
            if (!added) it->second = std::pair{std::min(it->second.first, w), std::max(it->second.second, w)};
        }
    }
    return out;
}

} // namespace

std::uint32_t DeclaredWidths::bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

DeclaredWidths::Place DeclaredWidths::place(const Drawn& d)
{
    return Place{reinterpret_cast<std::uintptr_t>(d.font), bits(d.x), bits(d.y)};
}

StextPage DeclaredWidths::run(const PdfPage& page, int flags, DeclaredWidths& widths)
{
    fz_context* ctx = thread_context();
    widths.drawn_.clear();
    widths.images_.clear();
    widths.named_.clear();
    widths.index_.clear();
    widths.cursor_ = 0;
    int failed = 0;
    fz_stext_page* text = run_recording(ctx, page.raw(), flags, &widths.drawn_, &widths.images_, &failed);
    if (failed) throw_caught(ctx);
    StextPage out(text);
    widths.resolve(ctx, page);
    return out;
}

void DeclaredWidths::resolve(fz_context* ctx, const PdfPage& page)
{
    pdf_page* pp = pdf_page_from_fz_page(ctx, page.raw());
    if (!pp || drawn_.empty()) return;

    std::unordered_set<const fz_font*> wanted;
    for (const Drawn& d : drawn_) wanted.insert(d.font);

    FontWalk walk(ctx, pp->doc, wanted);
    pdf_obj* res = nullptr;
    fz_var(res);
    fz_try(ctx) res = pdf_page_resources(ctx, pp);
    fz_catch(ctx) res = nullptr;
    walk.resources(res);
    walk.annotations(pp->obj);

    std::unordered_set<const fz_font*> vertical;
    for (const Drawn& d : drawn_)
        if (d.vertical) vertical.insert(d.font);
    std::unordered_map<const fz_font*, GlyphWidths> tables, vtables;
    for (const auto& [font, desc] : walk.found()) {
        if (auto names = glyph_name_chars(ctx, desc, walk.dict(font)); !names.empty()) named_.emplace(font, std::move(names));
        if (font->t3procs) continue;   // Type 3 glyphs advance by their own widths
        tables.emplace(font, glyph_widths(ctx, desc, desc->hmtx, desc->hmtx_len, desc->dhmtx.w));
        if (vertical.count(font))
            vtables.emplace(font, glyph_widths(ctx, desc, desc->vmtx, desc->vmtx_len, desc->dvmtx.w));
    }

    // Runs of glyphs share their font: the table is looked up once per run.
    const fz_font* last_font = nullptr;
    bool last_vertical = false;
    const GlyphWidths* table = nullptr;
    for (Drawn& d : drawn_) {
        if (d.font != last_font || d.vertical != last_vertical) {
            const auto& t = d.vertical ? vtables : tables;
            const auto it = t.find(d.font);
            table = it == t.end() ? nullptr : &it->second;
            last_font = d.font;
            last_vertical = d.vertical;
        }
        if (!table) continue;
        const auto [narrow, wide] = table->at(d.gid);
        d.narrow = float(narrow);
        d.wide = float(wide);
    }
}

const DeclaredWidths::Drawn* DeclaredWidths::find(const fz_font* font, float x, float y) const
{
    // Bit for bit: the structured text computes the origin as the recording
    // does.
    const Place want{reinterpret_cast<std::uintptr_t>(font), bits(x), bits(y)};
    // The structured text holds the characters in the order they were drawn,
    // so the glyph asked for is mostly the next one, or one a little further
    // where the caller skipped characters outside the margins.
    const auto scan = [&](std::size_t from, std::size_t to) -> const Drawn* {
        for (std::size_t i = from; i < std::min(to, drawn_.size()); ++i) {
            if (place(drawn_[i]) == want) {
                cursor_ = i + 1;
                return &drawn_[i];
            }
        }
        return nullptr;
    };
    constexpr std::size_t kNear = 8, kFar = 512;
    if (const Drawn* d = scan(cursor_, cursor_ + kNear)) return d;
    // More characters of the glyph just found (a glyph that stands for
    // several characters) share its origin.
    if (cursor_ > 0 && place(drawn_[cursor_ - 1]) == want) return &drawn_[cursor_ - 1];
    // Out of order, a long run left out, or a character that no glyph was
    // drawn for (the later letters of a ligature): by place, through an
    // index built once.
    if (index_.empty()) {
        if (const Drawn* d = scan(cursor_ + kNear, cursor_ + kFar)) return d;
        index_.reserve(drawn_.size());
        for (std::size_t i = 0; i < drawn_.size(); ++i) index_.push_back(std::uint32_t(i));
        std::stable_sort(index_.begin(), index_.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return place(drawn_[a]) < place(drawn_[b]); });
    }
    const auto it = std::lower_bound(index_.begin(), index_.end(), want,
                                     [this](std::uint32_t i, const Place& p) { return place(drawn_[i]) < p; });
    if (it == index_.end() || !(place(drawn_[*it]) == want)) return nullptr;
    cursor_ = *it + 1;
    return &drawn_[*it];
}

bool DeclaredWidths::advance(const fz_font* font, float x, float y, fz_point dir, double program,
                             double* along) const
{
    const Drawn* d = find(font, x, y);
    if (!d || std::isnan(d->narrow)) return false;
    const auto project = [&](float thousandths) {
        const double w = thousandths / 1000.0;
        return double(float(w * d->ax)) * dir.x + double(float(w * d->ay)) * dir.y;
    };
    const double a = project(d->narrow), b = project(d->wide);
    *along = std::abs(a - program) <= std::abs(b - program) ? a : b;
    return true;
}

int DeclaredWidths::glyph_id(const fz_font* font, float x, float y) const
{
    const Drawn* d = find(font, x, y);
    return d ? d->gid : -1;
}

bool DeclaredWidths::named_char(const fz_font* font, float x, float y, char32_t* c) const
{
    const auto names = named_.find(font);
    if (names == named_.end()) return false;
    const auto it = names->second.find(glyph_id(font, x, y));
    if (it == names->second.end()) return false;
    *c = it->second;
    return true;
}

} // namespace xp
