#include "xhtml/HtmlRewriter.h"

#include "core/AppError.h"
#include "core/UnicodeSpace.h"

#include <gumbo.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xp {

namespace {

bool ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string ascii_lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool starts_with_ci(std::string_view s, size_t at, std::string_view prefix)
{
    if (s.size() - at < prefix.size() || at > s.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        char c = s[at + k];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[k]) return false;
    }
    return true;
}

bool in_list(std::string_view name, std::initializer_list<std::string_view> list)
{
    for (std::string_view n : list)
        if (n == name) return true;
    return false;
}

bool is_void(std::string_view n)
{
    return in_list(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                       "image", "img", "input", "keygen", "link", "menuitem", "meta", "param",
                       "source", "track", "wbr"});
}

// Elements whose content the tokenizer reads as raw text up to their end tag.
bool is_raw_text(std::string_view n)
{
    return in_list(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                       "noframes"});
}

// Elements that the parser closes by itself (a new <p> ends the open one, and
// so on); an unclosed run of them does not nest.
bool closes_implicitly(std::string_view n)
{
    return in_list(n, {"p", "option", "optgroup", "rb", "rp", "rt", "rtc", "tr",
                       "td", "th", "tbody", "thead", "tfoot", "caption", "colgroup", "html",
                       "head", "body"});
}

[[noreturn]] void refuse_depth()
{
    throw AppError(QStringLiteral("요소가 %1단계보다 깊게 중첩되어 있어 정렬할 수 없습니다. "
                                  "닫는 태그가 빠지지 않았는지 확인하세요.")
                       .arg(kMaxRewriteDepth));
}

// Formatting elements: an end tag that meets a block inside one does not pop
// that block (the parser moves the block out and clones the formatting
// element into it), so <a><div></a> repeated nests one level deeper per
// repeat.
bool is_formatting(std::string_view n)
{
    return in_list(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                       "strong", "tt", "u"});
}

// Elements an end tag's search cannot look past (the union of the parser's
// scope boundaries: default, button, list item, table and select scopes, and
// foreign integration points). Over-counting here only makes the depth
// estimate larger.
bool is_scope_boundary(std::string_view n)
{
    return in_list(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object",
                       "template", "button", "ol", "ul", "select", "svg", "math", "foreignobject",
                       "desc", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
}

// The parser's special elements (a generic end tag stops at them; a
// formatting end tag treats the first one above it as the furthest block).
bool is_special(std::string_view n)
{
    return is_scope_boundary(n) ||
           in_list(n, {"address", "area", "article", "aside", "base", "basefont", "bgsound",
                       "blockquote", "body", "br", "center", "col", "colgroup", "dd", "details",
                       "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
                       "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6",
                       "head", "header", "hgroup", "hr", "iframe", "img", "input", "keygen", "li",
                       "link", "listing", "main", "menu", "meta", "nav", "noembed", "noframes",
                       "noscript", "p", "param", "plaintext", "pre", "script", "search",
                       "section", "source", "style", "summary", "tbody", "textarea", "tfoot",
                       "thead", "title", "tr", "track", "wbr", "xmp"});
}

// End tags whose element must be in scope to be closed; the others close the
// nearest element of their name unless a special element stands above it.
bool closes_by_scope(std::string_view n)
{
    return is_special(n) && !is_formatting(n);
}

struct OpenElement {
    std::string name;
    bool formatting = false;
    bool boundary = false;
    bool special = false;

    explicit OpenElement(std::string n)
        : name(std::move(n)), formatting(is_formatting(name)), boundary(is_scope_boundary(name)),
          special(is_special(name))
    {
    }
};

// The stack of open elements as the parser would hold it, estimated from the
// tags alone. The estimate may be deeper than the parser's stack, never
// shallower in the cases that matter (unclosed and misnested tags), so that a
// text the parser would nest too deeply (and parse in quadratic time) is
// refused before it is parsed.
void apply_end_tag(std::vector<OpenElement>& open, const std::string& name)
{
    const bool formatting = is_formatting(name);
    const bool generic = !formatting && !closes_by_scope(name);
    std::size_t k = open.size();
    while (k-- > 0) {
        if (open[k].name == name) break;
        if (open[k].boundary) return;                  // not in scope: ignored
        if (generic && open[k].special) return;        // stops at a special element
    }
    if (k == std::size_t(-1)) return;   // no such element open: ignored
    if (formatting) {
        for (std::size_t fb = k + 1; fb < open.size(); ++fb) {
            if (!open[fb].special) continue;
            // Furthest block: the element leaves its place and a clone of it
            // opens inside the block; the elements above stay open.
            OpenElement moved = std::move(open[k]);
            open.erase(open.begin() + std::ptrdiff_t(k));
            open.insert(open.begin() + std::ptrdiff_t(fb), std::move(moved));
            return;
        }
    }
    open.erase(open.begin() + std::ptrdiff_t(k), open.end());
}

// A list item's start tag closes the open item of its kind (li, or dd and dt
// alike) unless a special element other than address, div or p stands above
// it.
void close_list_item(std::vector<OpenElement>& open, const std::string& name)
{
    const bool li = name == "li";
    for (std::size_t k = open.size(); k-- > 0;) {
        const std::string& n = open[k].name;
        if (li ? n == "li" : (n == "dd" || n == "dt")) {
            open.erase(open.begin() + std::ptrdiff_t(k), open.end());
            return;
        }
        if (open[k].special && n != "address" && n != "div" && n != "p") return;
    }
}

// ---------------------------------------------------------------------------
// Leading XML declaration, comments and DOCTYPE: kept verbatim, never parsed
// (gumbo would turn the declaration into a comment and rebuild the DOCTYPE).

struct Prolog {
    qsizetype end = 0;  // the text before this index is written as it stands
    QString doctype;    // handed to the parser so it picks the same mode
};

Prolog split_prolog(const QString& text)
{
    Prolog p;
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        while (i < n && (isUnicodeSpace(text[i]) || text[i] == QChar(0xFEFF))) ++i;
        if (text.mid(i, 2) == QLatin1String("<?")) {
            const qsizetype e = text.indexOf(QLatin1Char('>'), i);
            if (e < 0) break;
            i = p.end = e + 1;
        } else if (text.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype e = text.indexOf(QLatin1String("-->"), i + 4);
            if (e < 0) break;
            i = p.end = e + 3;
        } else if (p.doctype.isEmpty() &&
                   text.mid(i, 9).compare(QLatin1String("<!doctype"), Qt::CaseInsensitive) == 0) {
            const qsizetype e = text.indexOf(QLatin1Char('>'), i);
            if (e < 0) break;
            p.doctype = text.mid(i, e + 1 - i);
            i = p.end = e + 1;
        } else {
            break;
        }
    }
    return p;
}

// ---------------------------------------------------------------------------
// Before parsing: XHTML self-closing tags of non-void elements (<a id="x"/>)
// get an explicit end tag, because the HTML parser would otherwise open the
// element and let it swallow what follows. The same scan measures how deep
// elements nest and refuses text that nests deeper than kMaxRewriteDepth.

struct TagScan {
    size_t end = std::string::npos;  // index of the closing '>'
    bool self_closing = false;
};

// Scans a tag from just behind its name to its '>', honouring quoted and
// unquoted attribute values the way the HTML tokenizer reads them.
TagScan scan_tag(std::string_view s, size_t p)
{
    TagScan r;
    const size_t n = s.size();
    while (p < n) {
        const char c = s[p];
        if (c == '>') {
            r.end = p;
            r.self_closing = p > 0 && s[p - 1] == '/';
            return r;
        }
        if (c == '=') {
            ++p;
            while (p < n && ascii_space(s[p])) ++p;
            if (p >= n) break;
            if (s[p] == '"' || s[p] == '\'') {
                const size_t close = s.find(s[p], p + 1);
                if (close == std::string::npos) break;
                p = close + 1;
            } else {
                // Unquoted value: runs to white space or '>' and may end in '/'.
                while (p < n && !ascii_space(s[p]) && s[p] != '>') ++p;
                if (p < n && s[p] == '>') {
                    r.end = p;
                    return r;
                }
            }
            continue;
        }
        ++p;
    }
    return r;
}

size_t find_end_tag_ci(std::string_view s, size_t from, std::string_view name)
{
    for (size_t p = s.find("</", from); p != std::string::npos; p = s.find("</", p + 2)) {
        if (starts_with_ci(s, p + 2, name)) return p;
    }
    return std::string::npos;
}

std::string prepare_for_parse(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 64);
    size_t copied = 0;
    std::vector<OpenElement> open;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const size_t lt = s.find('<', i);
        if (lt == std::string::npos) break;
        if (s.compare(lt, 4, "<!--") == 0) {
            const size_t e = s.find("-->", lt + 4);
            if (e == std::string::npos) break;
            i = e + 3;
            continue;
        }
        const bool end_tag = lt + 1 < n && s[lt + 1] == '/';
        const size_t name_start = lt + (end_tag ? 2 : 1);
        if (name_start >= n || !ascii_alpha(s[name_start])) {
            i = lt + 1;
            continue;
        }
        size_t p = name_start;
        while (p < n && !ascii_space(s[p]) && s[p] != '/' && s[p] != '>') ++p;
        const std::string name = ascii_lower(s.substr(name_start, p - name_start));
        const TagScan tag = scan_tag(s, p);
        if (tag.end == std::string::npos) break;
        i = tag.end + 1;

        if (end_tag) {
            apply_end_tag(open, name);
            continue;
        }
        if (tag.self_closing && !is_void(name)) {
            out.append(s.substr(copied, i - copied));
            out.append("</").append(name).append(">");
            copied = i;
            continue;
        }
        if (name == "plaintext") break;
        if (is_raw_text(name)) {
            const size_t e = find_end_tag_ci(s, i, name);
            if (e == std::string::npos) break;
            i = e;
            continue;
        }
        if (is_void(name) || closes_implicitly(name)) continue;
        if (name == "li" || name == "dd" || name == "dt") close_list_item(open, name);
        open.emplace_back(name);
        if (open.size() > size_t(kMaxRewriteDepth)) refuse_depth();
    }
    out.append(s.substr(copied));
    return out;
}

// ---------------------------------------------------------------------------
// Write-back.

std::string_view piece(const GumboStringPiece& p)
{
    return p.length ? std::string_view(p.data, p.length) : std::string_view();
}

void append_escaped_text(std::string& out, const char* text)
{
    for (const char* c = text; *c; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *c;
        }
    }
}

std::string element_name(const GumboElement& e)
{
    const bool foreign = e.tag_namespace != GUMBO_NAMESPACE_HTML;
    if (e.original_tag.length && (foreign || e.tag == GUMBO_TAG_UNKNOWN)) {
        GumboStringPiece name = e.original_tag;
        gumbo_tag_from_original_text(&name);
        if (name.length) {
            // Foreign (SVG, MathML) names keep their case: viewBox, foreignObject.
            return foreign ? std::string(name.data, name.length)
                           : ascii_lower(std::string_view(name.data, name.length));
        }
    }
    if (e.tag == GUMBO_TAG_UNKNOWN) return std::string();
    return gumbo_normalized_tagname(e.tag);
}

void append_attribute(std::string& out, const GumboAttribute& a)
{
    out += ' ';
    std::string_view name = piece(a.original_name);
    if (name.empty()) name = a.name;
    out.append(name);

    std::string_view value = piece(a.original_value);
    if (value.empty()) {
        if (a.value && *a.value) {
            out += "=\"";
            for (const char* c = a.value; *c; ++c) {
                if (*c == '"') out += "&quot;";
                else if (*c == '&') out += "&amp;";
                else out += *c;
            }
            out += '"';
        }
        return;
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    out += "=\"";
    for (char c : value) {
        if (c == '"') out += "&quot;";
        else out += c;
    }
    out += '"';
}

bool parent_is_raw_text(const GumboNode* node)
{
    const GumboNode* parent = node->parent;
    if (!parent || parent->type != GUMBO_NODE_ELEMENT) return false;
    const GumboTag t = parent->v.element.tag;
    return t == GUMBO_TAG_STYLE || t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_XMP ||
           t == GUMBO_TAG_IFRAME || t == GUMBO_TAG_NOEMBED || t == GUMBO_TAG_NOFRAMES ||
           t == GUMBO_TAG_PLAINTEXT;
}

void append_text(std::string& out, const GumboNode* node)
{
    const GumboText& t = node->v.text;
    const std::string_view original = piece(t.original_text);
    switch (node->type) {
    case GUMBO_NODE_COMMENT: {
        // As written, unless the source left it open at the end of the text:
        // then it is closed, so that it cannot swallow what is written after.
        const bool closed = original.size() >= 7 && original.substr(0, 4) == "<!--" &&
                            original.substr(original.size() - 3) == "-->";
        const bool bogus = original.size() >= 2 && original.substr(0, 4) != "<!--" &&
                           original.back() == '>';
        if (closed || bogus) out.append(original);
        else out.append("<!--").append(t.text).append("-->");
        return;
    }
    case GUMBO_NODE_CDATA:
        if (!original.empty()) out.append(original);
        else out.append("<![CDATA[").append(t.text).append("]]>");
        return;
    default:
        break;
    }
    // The source span keeps character references as written. It is only
    // trusted when it cannot hold markup the parser dropped or moved: raw
    // text, or a span without any '<'.
    if (!original.empty() &&
        (parent_is_raw_text(node) || original.find('<') == std::string_view::npos)) {
        out.append(original);
    } else if (parent_is_raw_text(node)) {
        out.append(t.text);
    } else {
        append_escaped_text(out, t.text);
    }
}

const GumboVector& children_of(const GumboNode* node)
{
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                             : node->v.element.children;
}

bool is_element(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Walks the tree with an explicit stack, so deep nesting cannot exhaust the
// call stack. The tree as parsed is held to kMaxRewriteDepth and the text
// written to max_bytes.
std::string write_tree(const GumboNode* document, std::size_t max_bytes)
{
    struct Frame {
        const GumboNode* node;
        unsigned next = 0;
        std::string end_tag;  // empty when no end tag is written
    };
    std::string out;
    std::vector<Frame> stack;
    stack.push_back({document, 0, {}});
    while (!stack.empty()) {
        if (out.size() > max_bytes) refuse_growth();
        // The document node and the html element the parser always adds are
        // not nesting the text asked for.
        if (stack.size() > std::size_t(kMaxRewriteDepth) + 2) refuse_depth();
        Frame& top = stack.back();
        const GumboVector& kids = children_of(top.node);
        if (top.next >= kids.length) {
            out.append(top.end_tag);
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(kids.data[top.next++]);
        if (!is_element(child)) {
            append_text(out, child);
            continue;
        }
        const GumboElement& e = child->v.element;
        const std::string name = element_name(e);
        const bool implied = e.original_tag.length == 0 &&
                             (child->parse_flags & GUMBO_INSERTION_IMPLIED);
        if (implied || name.empty()) {
            stack.push_back({child, 0, {}});
            continue;
        }
        out += '<';
        out += name;
        for (unsigned k = 0; k < e.attributes.length; ++k)
            append_attribute(out, *static_cast<const GumboAttribute*>(e.attributes.data[k]));
        const std::string_view written = piece(e.original_tag);
        const bool written_self_closed = written.size() >= 2 && written[written.size() - 2] == '/';
        if (is_void(name) || (e.children.length == 0 && written_self_closed)) {
            out += "/>";
            continue;
        }
        out += '>';
        stack.push_back({child, 0, "</" + name + ">"});
    }
    return out;
}

struct OutputDeleter {
    void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

} // namespace

void refuse_growth()
{
    throw AppError(QStringLiteral("정리된 문서가 원래 문서보다 지나치게 커져 정렬을 중단했습니다."));
}

QString rewrite_html(const QString& text)
{
    const Prolog prolog = split_prolog(text);
    std::string input = prolog.doctype.toUtf8().toStdString();
    input += prepare_for_parse(text.mid(prolog.end).toUtf8().toStdString());

    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the error list is not used; do not collect it
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&options, input.data(), input.size()));
    if (!output || !output->document)
        throw AppError(QStringLiteral("HTML 문서를 해석하지 못했습니다."));

    const std::string body = write_tree(output->document, growth_budget(input.size()));
    return text.left(prolog.end) + QString::fromUtf8(body.data(), qsizetype(body.size()));
}

} // namespace xp
