#pragma once
// Letters raised or lowered inside a word (the XeTeX and LaTeX logos, small
// capitals set by hand) can make MuPDF start a line, or a block, of their
// own; a mirrored letter (the XeTeX logo's E) runs the other way. Such a
// piece, and the text that goes on behind it, still belongs to the line it
// interrupts. Pure functions; any thread.

#include <QRectF>

namespace xp {

// A line as the join looks at it: horizontal lines only.
struct LineExtent {
    QRectF box;          // of its characters, y down
    double baseline = 0; // y of its first character's origin
    double size = 0;     // largest character size
    bool horizontal = true;   // written left to right or (mirrored) right to left, not vertical
};

// True when next, which comes right after line in the PDF's own order,
// goes on where line ends: it starts at most half an em before line's end
// and less than half an em behind it, and its baseline lies less than the
// line's height (its size) above or below line's baseline, so that its
// box overlaps the line's vertical extent, and it is set no larger than
// 1.2 times the line's size.
bool continues_line(const LineExtent& line, const LineExtent& next);

} // namespace xp
