#!/usr/bin/env python3
"""Spacing corpus: correctly spaced Korean prose set in narrow columns.

Two commands (standard library only):

  build OUTDIR ROOT...   take the prose paragraphs of the HTML files under the
                         ROOTs (unpacked documentation packages), set each one
                         in a narrow column with two line-break habits and
                         write extracted-style raw documents with their truth.
  check DIR CLI          run `CLI merge` on every raw document under DIR and
                         check that its before-markers are exactly the truth
                         entries marked "merged", in order, with the same w1/w2.

Layout written by build:

  OUTDIR/<habit>/<size>/<name>_raw.xhtml
  OUTDIR/<habit>/<size>/<name>.truth.jsonl

habit: "anywhere" (breaks between any two letters, and at spaces) or "spaces"
(breaks only at spaces). size: "document" (a few thousand Hangul syllables)
or "book" (20,000 and more). The truth file holds one JSON object per line
break inside a paragraph, in document order:

  {"line": N, "w1": ..., "w2": ..., "answer": "spaced"|"nospaced", "merged": B}

N is the 1-based line of the raw file that ends at the break; w1 is the last
whitespace-separated token of that line's text and w2 the first token of the
next line's text, both as written in the XHTML (escaped). "merged" tells
whether the line-join tag merge turns the break into a before-marker: it does
not when w1 ends in a character that never joins (a sentence end, a quote),
nor when the line above was joined and held only w2, whose marker then ends
the joined line.
"""

import gzip
import html
import html.parser
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unicodedata

# ---------------------------------------------------------------- extraction

BLOCK_TAGS = {
    "p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "dt", "dd", "div", "td", "th",
    "blockquote", "caption", "title", "br", "tr", "table", "ul", "ol", "dl",
    "section", "article", "body", "figcaption", "hr",
    # Mallard (GNOME help pages)
    "page", "item", "note", "steps", "terms", "list", "figure", "example", "quote", "tree",
}
# Elements whose text is never prose: code, navigation, tables, scripts.
SKIP_TAGS = {"script", "style", "pre", "table", "noscript", "header", "aside", "nav",
             "head", "object", "svg", "math", "select", "button", "footer", "textarea",
             # Mallard: page data, command lines, images, editors' comments, link lists
             "info", "screen", "media", "comment", "links", "synopsis", "if:choose", "if:if"}
SKIP_CLASSES = {"howtoget", "relatedtopics", "related", "toc", "navheader", "navfooter",
                "footer", "breadcrumbs", "programlisting", "screen", "synopsis",
                "cmdsynopsis", "funcsynopsis", "literallayout", "informaltable",
                "list-of-figures", "list-of-tables", "index", "indexterm"}
# Skipped elements that stand between paragraphs; any other one that held text
# leaves a hole in its paragraph, which is then dropped rather than kept with
# words missing.
OUTSIDE_PARAGRAPHS = BLOCK_TAGS | {"script", "style", "pre", "noscript", "header", "aside", "nav",
                                   "head", "footer", "info", "screen", "comment", "links", "synopsis"}
VOID_TAGS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
             "param", "source", "track", "wbr"}
HEADING_TAGS = {"h1", "h2", "h3", "title"}
INVISIBLE = dict.fromkeys(map(ord, "\u200b\u200c\u200d\u2060\ufeff\u00ad"), None)


class BlockText(html.parser.HTMLParser):
    """Collects the text of block elements as (kind, text) items, kind "h" or "p".

    The help's platform switches hold one hidden variant per system: the
    "default" one is read, the others are skipped without leaving a hole."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.items = []
        self.buf = []
        self.kind = "p"
        self.skip = []      # stack of tag names opened while skipping
        self.skip_hole = False  # the skipped element's text belongs to the paragraph
        self.hole = False

    def flush(self):
        text = " ".join("".join(self.buf).translate(INVISIBLE).split())
        if text and not self.hole:
            self.items.append((self.kind, text))
        self.buf = []
        self.kind = "p"
        self.hole = False

    def handle_starttag(self, tag, attrs):
        if self.skip:
            if tag not in VOID_TAGS:
                self.skip.append(tag)
            return
        attr = dict(attrs)
        classes = set((attr.get("class") or "").split())
        hidden = "hidden" in attr and not (attr.get("id") or "").startswith("default")
        if tag in SKIP_TAGS or classes & SKIP_CLASSES or hidden:
            if tag in VOID_TAGS:
                return
            if tag in OUTSIDE_PARAGRAPHS:
                self.flush()
            self.skip.append(tag)
            self.skip_hole = tag not in OUTSIDE_PARAGRAPHS and "MAC" not in classes
            return
        if tag in BLOCK_TAGS:
            self.flush()
            if tag in HEADING_TAGS:
                self.kind = "h"
        elif tag == "img":
            self.buf.append(" ")

    def handle_startendtag(self, tag, attrs):
        # An empty Mallard link shows the title of the page it names: the
        # sentence has a hole where that title stands.
        if tag == "link" and not self.skip and any(name == "xref" for name, _ in attrs):
            self.hole = True
            return
        self.handle_starttag(tag, attrs)
        if tag not in VOID_TAGS:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if self.skip:
            # Close up to the matching open tag (HTML leaves some unclosed).
            if tag in self.skip:
                while self.skip and self.skip.pop() != tag:
                    pass
            return
        if tag in BLOCK_TAGS:
            self.flush()

    def handle_data(self, data):
        if not self.skip:
            self.buf.append(data)
        elif self.skip_hole and data.strip():
            self.hole = True

    def close(self):
        super().close()
        self.flush()


def is_hangul(ch):
    return "\uac00" <= ch <= "\ud7a3"


def hangul_count(text):
    return sum(1 for ch in text if is_hangul(ch))


PARAGRAPH_END = tuple(".?!…”’")
SENTENCE = re.compile(r"[\uac00-\ud7a3][)\]」』”’]?[.?!]")


# A paragraph that begins with one of these lost its first words to a skipped
# element (a command line, a code block) and is no prose of its own.
BARE_START = {"은", "는", "가", "을", "를", "의", "에", "에서", "으로", "로", "와", "과",
              "만", "에게", "라는", "이라는", "라고", "이라고", "입니다.", "이다.", "처럼", "같이",
              "까지", "부터", "보다", "하고", "이나", "란", "이란"}


def is_prose(text):
    """Ordinary prose: mostly Hangul, sentences, no menu paths or label lists."""
    first = text.split()[0]
    if first in BARE_START or first[0] in ".,;:)]}>-–—":
        return False
    h = hangul_count(text)
    if h < 15:
        return False
    letters = len(text.replace(" ", ""))
    if h / letters < 0.6:
        return False
    if len(text.split()) < 4 or not text.endswith(PARAGRAPH_END):
        return False
    if not SENTENCE.search(text):
        return False
    if text.count(" - ") >= 2 or "→" in text or "|" in text or "\t" in text:
        return False
    if re.search(r"\.\.\.|…", text[:-1]):
        return False  # elided examples, "이 명령을 사용하려면..."
    # Lists of names or labels: many short comma-separated pieces and no verbs.
    if text.count(",") >= 6 and text.count(",") * 6 > len(text.split()):
        return False
    return True


def is_heading(text):
    return 2 <= hangul_count(text) and len(text) <= 40 and hangul_count(text) * 2 >= len(text.replace(" ", ""))


def read_file(path):
    if path.endswith(".gz"):
        with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
            return f.read()
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


SOURCE_NAME = re.compile(r"\.(html?|page|tex)(\.gz)?$|\.mo$|^tutor\.ko\.utf-8$|^TUTORIAL\.ko(\.gz)?$")


def source_files(root):
    """The readable files under root (HTML, Mallard, LaTeX, plain-text
    tutorials, gettext catalogues); root may also name one such file."""
    if os.path.isfile(root):
        return [root]
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if SOURCE_NAME.search(name):
                found.append(os.path.join(dirpath, name))
    return found


# LaTeX: environments whose body is no running prose.
TEX_SKIP_ENVIRONMENTS = {"verbatim", "verbatim*", "Verbatim", "lstlisting", "alltt", "macrocode",
                         "tabular", "tabular*", "tabularx", "longtable", "table", "figure",
                         "equation", "equation*", "align", "align*", "gather", "math",
                         "displaymath", "tikzpicture", "minted", "comment", "codeexample",
                         "example", "sourcecode", "LTXexample", "tcblisting", "document*"}
# Commands whose argument is running text, written as its letters.
TEX_TEXT_COMMANDS = ("emph", "textbf", "textit", "textsf", "textrm", "textsl", "textsc",
                     "textmd", "textup", "strong", "underline", "hemph", "textgt", "textmj")
TEX_HEADINGS = re.compile(r"\\(part|chapter|section|subsection|subsubsection|paragraph)\*?\{([^{}]*)\}")


def tex_items(source):
    """(kind, text) items of a LaTeX file: the paragraphs whose text is plain
    once the formatting commands are read; any paragraph that still holds a
    command, a brace or mathematics had something in it that is not its
    letters and is dropped whole."""
    lines = []
    for line in source.split("\n"):
        # A comment ends the line and, as in TeX, joins it to the next without a space.
        m = re.search(r"(?<!\\)%", line)
        lines.append(line[: m.start()] + "\x00" if m else line)
    text = "\n".join(lines)
    text = re.sub(r"\x00\n[ \t]*", "", text).replace("\x00", "")
    text = re.sub(r"\\begin\{document\}", "\n\n", text)
    for env in TEX_SKIP_ENVIRONMENTS:
        e = re.escape(env)
        text = re.sub(r"\\begin\{" + e + r"\}.*?\\end\{" + e + r"\}", "\n\n", text, flags=re.S)
    text = re.sub(r"\\verb\*?(.).*?\1", r"\\HOLE", text)
    items = []
    for block in re.split(r"\n\s*\n|\\par\b|\\item\b(?:\[[^]]*\])?|\\\\", text):
        heading = TEX_HEADINGS.search(block)
        if heading:
            items.append(("h", " ".join(heading.group(2).split())))
            block = block[heading.end():]
        # Footnotes and labels are outside the running text.
        block = re.sub(r"\\(footnote|label|index|cite|ref|pageref)\{[^{}]*\}", "", block)
        for _ in range(3):
            block = re.sub(r"\\(" + "|".join(TEX_TEXT_COMMANDS) + r")\{([^{}\\]*)\}", r"\2", block)
            block = re.sub(r"\{\\(em|bf|it|sf)\s+([^{}\\]*)\}", r"\2", block)
        block = block.replace("~", " ").replace("---", "\u2014").replace("--", "\u2013")
        block = block.replace("``", "\u201c").replace("''", "\u201d").replace("`", "\u2018")
        block = re.sub(r"(?<=\S)'", "\u2019", block)
        block = re.sub(r"\\([%&#_$])", r"\1", block)
        if re.search(r"[\\{}$^]", block.replace("\\%", "")):
            continue
        block = " ".join(block.split())
        if block:
            items.append(("p", block))
    return items


def mo_items(path):
    """(kind, text) items of a compiled gettext catalogue: the paragraphs of
    its translations. A paragraph holding a placeholder or markup (%s, $name,
    <b>, [tag], {x}) is a template whose words are filled in elsewhere and is
    dropped."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 28:
        return []
    order = "<" if data[:4] == b"\xde\x12\x04\x95" else ">"
    count, _, translations = struct.unpack(order + "3I", data[8:20])
    items = []
    for i in range(count):
        length, offset = struct.unpack(order + "2I", data[translations + 8 * i: translations + 8 * i + 8])
        for text in data[offset: offset + length].decode("utf-8", "replace").split("\x00"):
            for block in re.split(r"\n\s*\n", text):
                if re.search(r"[%$<>\[\]{}@_|\\#]", block):
                    continue
                block = " ".join(block.split())
                if block:
                    items.append(("p", block))
    return items


def plain_items(source):
    """(kind, text) items of a plain-text tutorial: paragraphs are separated
    by blank lines; indented lines (commands, examples) and ruled lines are
    none of their text, so a paragraph holding one is dropped."""
    items = []
    for block in re.split(r"\n\s*\n", source):
        rows = block.split("\n")
        if any(r.startswith((" ", "\t")) or re.match(r"^[~=*#-]{3,}", r) for r in rows if r.strip()):
            continue
        text = " ".join(block.split())
        if text:
            items.append(("p", text))
    return items


def collect(roots, seen):
    """The prose of the roots as a list of files, each a list of (kind, text) items.

    Paragraphs are kept once: a paragraph whose letters (spaces ignored) equal an
    earlier one's is dropped, so the help's many repeated paragraphs, and copies
    spaced another way, are not set twice."""
    files = []
    for root in roots:
        for path in source_files(root):
            if re.search(r"\.tex(\.gz)?$", path):
                read = tex_items(read_file(path))
            elif path.endswith(".mo"):
                read = mo_items(path)
            elif not re.search(r"\.(html?|page)(\.gz)?$", path):
                read = plain_items(read_file(path))
            else:
                parser = BlockText()
                try:
                    parser.feed(read_file(path))
                    parser.close()
                except Exception:  # a broken file gives what was read of it
                    pass
                read = parser.items
            items = []
            for kind, text in read:
                if kind == "h":
                    if is_heading(text) and not text.endswith(PARAGRAPH_END[:3]):
                        items.append(("h", text))
                    continue
                if not is_prose(text):
                    continue
                key = re.sub(r"[\s\W]", "", text)
                if key in seen:
                    continue
                seen.add(key)
                items.append(("p", text))
            # A heading stands only before a paragraph of its own.
            kept = [it for i, it in enumerate(items)
                    if it[0] == "p" or (i + 1 < len(items) and items[i + 1][0] == "p")]
            if any(kind == "p" for kind, _ in kept):
                files.append(kept)
    return files

# ---------------------------------------------------------------- line breaking

OPENING = set("([{“‘「『《〈【〔<\"'")
CLOSING = set(")]}”’」』》〉】〕>\"',.!?:;…·%")
# Straight quotes open and close alike: a space next to one is a break.
NO_BREAK_BEFORE_SPACE = OPENING - set("\"'")
NO_BREAK_AFTER_SPACE = CLOSING - set("\"'")


def char_width(ch):
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def break_points(text, habit):
    """Places where a line may end: (index, dropped) pairs in increasing order.

    A break at a space (dropped=1) ends the line before the space and drops it.
    Habit "anywhere" also breaks between two letters (dropped=0) when one of them
    is Hangul (never inside a Latin word, a number or a run of symbols). No
    break, at a space or not, comes before closing or after opening punctuation."""
    points = []
    for i in range(1, len(text)):
        a, b = text[i - 1], text[i]
        if b == " ":
            # Not at a space before closing or after opening punctuation
            # either: "합니다 ." keeps its full stop.
            c = text[i + 1] if i + 1 < len(text) else ""
            if c not in NO_BREAK_AFTER_SPACE and a not in NO_BREAK_BEFORE_SPACE:
                points.append((i, 1))
        elif habit == "anywhere" and a != " ":
            if not (is_hangul(a) or is_hangul(b)):
                continue
            if b in CLOSING or a in OPENING:
                continue
            points.append((i, 0))
    return points


def set_paragraph(text, habit, width):
    """Greedy fill: each line takes the furthest break that keeps it within
    width (display units: a Hangul syllable is 2). A piece that cannot be
    broken in time overflows to the first break after it.
    Returns the lines and, for each break, whether it dropped a space."""
    prefix = [0]
    for ch in text:
        prefix.append(prefix[-1] + char_width(ch))
    points = break_points(text, habit)
    lines, spaced = [], []
    start, k = 0, 0
    while prefix[len(text)] - prefix[start] > width:
        best = None
        while k < len(points) and prefix[points[k][0]] - prefix[start] <= width:
            if points[k][0] > start:
                best = points[k]
            k += 1
        if best is None:
            while k < len(points) and points[k][0] <= start:
                k += 1
            if k == len(points):
                break
            best = points[k]
            k += 1
        end, dropped = best
        lines.append(text[start:end])
        spaced.append(bool(dropped))
        start = end + dropped
    lines.append(text[start:])
    return lines, spaced

# ---------------------------------------------------------------- documents

EXPORT_HEADER = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    "<!DOCTYPE html>",
    '<html xmlns="http://www.w3.org/1999/xhtml">',
    "<head>",
    "    <title>Extracted Document</title>",
    "    <style>",
    "        body { font-family: sans-serif; line-height: 1.6; padding: 20px; }",
    "    </style>",
    "</head>",
    "<body>",
]
BATCH_HEADER = EXPORT_HEADER[:5] + [
    "    <style>body { font-family: sans-serif; line-height: 1.6; padding: 20px; }</style>",
    "</head>",
    "<body>",
]
BODY_FONTS = ["NanumMyeongjo", "NanumGothic", "Batang", "MalgunGothic", "NotoSerifCJKkr-Regular"]
HEAD_FONTS = ["NanumGothic-Bold", "NanumSquareB", "NotoSansCJKkr-Bold"]
# Characters after which the tag merge never joins two lines (as written, escaped).
NO_JOIN_END = set("‘’“”…!\"'.>?")


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#x27;"))


def group(files, rng, low, high):
    """Consecutive paragraphs grouped into pieces of low..high Hangul syllables
    (the target drawn per piece); a piece ends at a file's end when it is full,
    and a long file is cut between paragraphs."""
    pieces, cur, size = [], [], 0
    target = rng.randint(low, high)
    for items in files:
        for i, item in enumerate(items):
            cur.append(item)
            if item[0] == "p":
                size += hangul_count(item[1])
            if size >= target and item[0] == "p":
                nxt = items[i + 1] if i + 1 < len(items) else None
                if nxt is None or nxt[0] == "h" or size >= target * 1.3:
                    pieces.append(cur)
                    cur, size = [], 0
                    target = rng.randint(low, high)
    if cur and any(k == "p" for k, _ in cur):
        if pieces and size < low / 2:
            pieces[-1].extend(cur)
        else:
            pieces.append(cur)
    # Headings left at the end of a piece (their paragraphs went to the next) go.
    for piece in pieces:
        while piece and piece[-1][0] == "h":
            piece.pop()
    return pieces


def render(piece, habit, rng, header, page_range=(34, 44)):
    """One raw document: its lines and its truth entries, plus statistics."""
    width = 2 * rng.randint(25, 35)
    size = rng.choice([9.5, 10.0, 10.5, 11.0])
    body_style = "font-family:'%s';font-size:%.1fpt;" % (rng.choice(BODY_FONTS), size)
    head_style = "font-family:'%s';font-size:%.1fpt;font-weight:bold;" % (
        rng.choice(HEAD_FONTS), round(size * 1.6, 1))
    page_lines = rng.randint(*page_range)
    out = list(header)
    truth = []
    stats = {"paragraphs": 0, "syllables": 0, "breaks": 0, "nospaced": 0, "questions": 0}
    on_page = page_lines  # start a page at the first element line

    def emit(line):
        nonlocal on_page
        if on_page >= page_lines:
            out.append("")
            on_page = 0
        out.append(line)
        on_page += 1

    prev_kind = None
    for kind, text in piece:
        if kind == "h":
            if prev_kind == "h" or sum(char_width(c) for c in text) > width:
                continue
            emit("<h2><span style=\"%s\">%s</span></h2>" % (head_style, escape(text)))
            prev_kind = "h"
            continue
        prev_kind = "p"
        lines, spaced = set_paragraph(text, habit, width)
        rebuilt = lines[0] + "".join((" " if sp else "") + ln for sp, ln in zip(spaced, lines[1:]))
        if rebuilt != text:
            raise AssertionError("the lines do not give back the paragraph: %r" % text)
        stats["paragraphs"] += 1
        stats["syllables"] += hangul_count(text)
        joined_above = False
        for i, line in enumerate(lines):
            esc = escape(line)
            emit("<p><span style=\"%s\">%s</span></p>" % (body_style, esc))
            if i + 1 < len(lines):
                tokens = esc.split()
                w1, w2 = tokens[-1], escape(lines[i + 1]).split()[0]
                merged = w1[-1] not in NO_JOIN_END and not (joined_above and len(tokens) == 1)
                truth.append({"line": len(out), "w1": w1, "w2": w2,
                              "answer": "spaced" if spaced[i] else "nospaced",
                              "merged": merged})
                joined_above = merged
                stats["breaks"] += 1
                stats["nospaced"] += 0 if spaced[i] else 1
                stats["questions"] += 1 if merged else 0
    out += ["</body>", "</html>"]
    return out, truth, stats


def write_document(folder, name, piece, habit, rng, header, page_range=(34, 44)):
    lines, truth, stats = render(piece, habit, rng, header, page_range)
    with open(os.path.join(folder, name + "_raw.xhtml"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    with open(os.path.join(folder, name + ".truth.jsonl"), "w", encoding="utf-8",
              newline="\n") as f:
        for entry in truth:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
    return stats


README = """Spacing corpus made by scripts/make-spacing-corpus.sh (sources: %(sources)s; seed %(seed)s).

<habit>/<size>/<name>_raw.xhtml   a raw extracted document: one <p> line per set line
<habit>/<size>/<name>.truth.jsonl one JSON object per line break inside a paragraph:
  {"line": N, "w1": ..., "w2": ..., "answer": "spaced"|"nospaced", "merged": true|false}
  line: 1-based line of the raw file that ends at the break; w1/w2: last token of that
  line and first token of the next, as written (escaped); merged: whether the tag merge
  makes the break a before-marker (the merged ones are its markers, in order).

habit anywhere: breaks between any two letters (not inside Latin words or numbers, not
before closing or after opening punctuation) and at spaces; habit spaces: only at spaces.
size document: 2,000-6,000 Hangul syllables; book: 20,000-40,000. The two sizes group the
same paragraphs, and the two habits set the same documents (each with its own column width,
25-35 syllables): count one size of one habit at a time.

%(table)s
"""


def build(outdir, sources, seed):
    """sources: (name, [root, ...]) pairs; each source is grouped on its own,
    so every document holds the prose of one package."""
    seen = set()
    prose = []
    for prefix, roots in sources:
        files = collect(roots, seen)
        if not files:
            sys.exit("no prose found under: " + " ".join(roots))
        prose.append((prefix, files))
    sizes = {"document": (2000, 6000), "book": (20000, 40000)}
    parent = os.path.dirname(os.path.abspath(outdir)) or "."
    os.makedirs(parent, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".spacing-", dir=parent)
    summary = []
    for habit in ("anywhere", "spaces"):
        for size_name, (low, high) in sizes.items():
            folder = os.path.join(tmp, habit, size_name)
            os.makedirs(folder)
            total = {"documents": 0, "paragraphs": 0, "syllables": 0, "breaks": 0, "nospaced": 0,
                     "questions": 0}
            for prefix, files in prose:
                rng = random.Random("%s/%s/%s" % (seed, size_name, prefix))
                pieces = group(files, rng, low, high)
                rng = random.Random("%s/%s/%s/%s" % (seed, habit, size_name, prefix))
                for n, piece in enumerate(pieces, 1):
                    name = "%s-%s-%03d" % (prefix, size_name[:3], n)
                    header = EXPORT_HEADER if n % 2 else BATCH_HEADER
                    stats = write_document(folder, name, piece, habit, rng, header)
                    total["documents"] += 1
                    for key, value in stats.items():
                        total[key] += value
            summary.append((habit, size_name, total))
    table = ["%-9s %-9s %9s %11s %10s %8s %9s %10s" % (
        "habit", "size", "documents", "paragraphs", "syllables", "breaks", "nospaced", "questions")]
    for habit, size_name, t in summary:
        share = t["nospaced"] / t["breaks"] if t["breaks"] else 0.0
        table.append("%-9s %-9s %9d %11d %10d %8d %8.1f%% %10d" % (
            habit, size_name, t["documents"], t["paragraphs"], t["syllables"], t["breaks"],
            100 * share, t["questions"]))
    table.append("(nospaced: share of the breaks; questions: breaks the tag merge makes before-markers)")
    with open(os.path.join(tmp, "README.txt"), "w", encoding="utf-8") as f:
        f.write(README % {"sources": ", ".join(name for name, _ in sources), "seed": seed,
                          "table": "\n".join(table)})
    # Replace the old corpus only now that the new one is complete.
    if os.path.exists(outdir):
        old = tempfile.mkdtemp(prefix=".spacing-old-", dir=parent)
        os.rename(outdir, os.path.join(old, "x"))
        os.rename(tmp, outdir)
        subprocess.run(["rm", "-rf", old], check=True)
    else:
        os.rename(tmp, outdir)
    print("\n".join(table))
    print("written:", outdir)

def sample_score(piece, habit, seed):
    """How many of the cases worth a test a short document shows."""
    lines, truth, _ = render(piece, habit, random.Random(seed), EXPORT_HEADER, (12, 16))
    text = "\n".join(lines)
    cases = [
        "&quot;" in text or "&#x27;" in text or "&amp;" in text,
        re.search(r"[A-Za-z]{3}", text) is not None,
        re.search(r"[0-9]", text) is not None,
        "<h2>" in text,
        any(not e["merged"] for e in truth),
        any(e["answer"] == "nospaced" for e in truth),
        any(re.match(r"[A-Za-z0-9]", e["w2"]) or re.search(r"[A-Za-z0-9]$", e["w1"]) for e in truth),
        any(e["w1"].endswith((",", ")")) for e in truth),
        any(e["w1"][-1] in "”’?!…" for e in truth),
        any(e["w1"].endswith(("&quot;", "&#x27;", "&amp;")) or "&" in e["w2"] for e in truth),
    ]
    return sum(cases)


def sample(outdir, sources, seed):
    """Short documents for the unit tests: for each source and habit one document
    of about 600 Hangul syllables, the one among the source's pieces that shows
    the most cases worth a test (escaped characters, Latin words, digits, a
    heading, breaks that do not merge, page breaks)."""
    os.makedirs(outdir, exist_ok=True)
    seen = set()
    for k, (prefix, roots) in enumerate(sources):
        files = collect(roots, seen)
        pieces = group(files, random.Random("%s/sample/%s" % (seed, prefix)), 500, 700)
        for habit in ("anywhere", "spaces")[: 2 if k == 0 else 1]:
            scored = [(sample_score(p, habit, "%s/%d" % (seed, i)), -i) for i, p in enumerate(pieces[:400])]
            _, best = max(scored)
            header = EXPORT_HEADER if habit == "anywhere" else BATCH_HEADER
            stats = write_document(outdir, "%s-%s" % (habit, prefix), pieces[-best], habit,
                                   random.Random("%s/%d" % (seed, -best)), header, (12, 16))
            print(habit, prefix, stats)

# ---------------------------------------------------------------- check

BEFORE_MARKER = re.compile(r'<em class="llm_gramma_before" data-prev="[^"]*" data-next="[^"]*">'
                           r'([^\s<]*) ([^\s<]*)</em>')


def check_one(raw, cli):
    truth_path = raw[: -len("_raw.xhtml")] + ".truth.jsonl"
    with open(truth_path, encoding="utf-8") as f:
        truth = [json.loads(line) for line in f if line.strip()]
    with tempfile.TemporaryDirectory() as tmp:
        merged_path = os.path.join(tmp, "merged.xhtml")
        run = subprocess.run([cli, "merge", raw, merged_path], capture_output=True, text=True)
        if run.returncode != 0:
            return ["merge failed (%d): %s" % (run.returncode, run.stderr.strip())]
        with open(merged_path, encoding="utf-8") as f:
            merged = f.read()
    with open(raw, encoding="utf-8") as f:
        raw_lines = f.read().split("\n")
    problems = []
    def tokens(n):
        return re.sub(r"<[^>]*>", "", raw_lines[n]).split() if 0 <= n < len(raw_lines) else []

    for entry in truth:
        n = entry["line"] - 1
        if tokens(n)[-1:] != [entry["w1"]]:
            problems.append("line %d does not end in %r" % (entry["line"], entry["w1"]))
        n += 1
        while n < len(raw_lines) and not raw_lines[n].strip():
            n += 1
        if tokens(n)[:1] != [entry["w2"]]:
            problems.append("the line after line %d does not begin with %r" % (entry["line"], entry["w2"]))
    markers = BEFORE_MARKER.findall(merged)
    expected = [(e["w1"], e["w2"]) for e in truth if e["merged"]]
    if len(markers) != len(expected):
        problems.append("%d markers, %d merged truth entries" % (len(markers), len(expected)))
    for i, (got, want) in enumerate(zip(markers, expected)):
        if got != want:
            problems.append("marker %d is %r, truth says %r" % (i + 1, got, want))
            break
    # A truth entry that does not merge has one of the two reasons.
    for before, e in zip([None] + truth, truth):
        if e["merged"] or e["w1"][-1] in NO_JOIN_END:
            continue
        n = before["line"] if before else len(raw_lines)
        while n < len(raw_lines) and not raw_lines[n].strip():
            n += 1
        if not (before and before["merged"] and n == e["line"] - 1 and len(tokens(n)) == 1):
            problems.append("line %d: not merged for no reason" % e["line"])
    return problems


def check(folder, cli):
    raws = sorted(os.path.join(d, n) for d, _, names in os.walk(folder)
                  for n in names if n.endswith("_raw.xhtml"))
    if not raws:
        sys.exit("no *_raw.xhtml under " + folder)
    bad = 0
    for raw in raws:
        problems = check_one(raw, cli)
        if problems:
            bad += 1
            print("FAIL", raw)
            for p in problems[:5]:
                print("   ", p)
    print("%d documents checked, %d with problems" % (len(raws), bad))
    return 1 if bad else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "build":
        args = argv[2:]
        seed = "1"
        if args[:1] == ["--seed"]:
            seed, args = args[1], args[2:]
        if len(args) < 2 or not all("=" in a for a in args[1:]):
            sys.exit("usage: spacing_corpus.py build [--seed S] OUTDIR NAME=ROOT[:ROOT...]...")
        sources = [(a.split("=", 1)[0], a.split("=", 1)[1].split(":")) for a in args[1:]]
        build(args[0], sources, seed)
        return 0
    if len(argv) >= 4 and argv[1] == "sample":
        sample(argv[2], [(a.split("=", 1)[0], a.split("=", 1)[1].split(":")) for a in argv[3:]], "sample")
        return 0
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
