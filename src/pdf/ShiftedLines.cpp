#include "pdf/ShiftedLines.h"

#include <cmath>

namespace xp {

bool continues_line(const LineExtent& line, const LineExtent& next)
{
    if (!line.horizontal || !next.horizontal) return false;
    if (!(line.size > 0) || line.box.isEmpty() || next.box.isEmpty()) return false;
    const double em = line.size;
    const double gap = next.box.left() - line.box.right();
    if (gap < -0.5 * em || gap >= 0.5 * em) return false;
    if (std::abs(next.baseline - line.baseline) >= em) return false;
    // A piece larger than the line is no letter shifted within it: after a
    // raised footnote mark that MuPDF set apart, the note's text is a line
    // of its own (joined, the whole note would read as set below the mark).
    if (next.size > 1.2 * em) return false;
    return next.box.bottom() > line.box.top() && next.box.top() < line.box.bottom();
}

} // namespace xp
