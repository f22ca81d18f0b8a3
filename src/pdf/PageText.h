#pragma once
// The text of one page inside a clip rectangle, as blocks of lines of spans
// (a span: the longest run of a line's characters sharing font, size, flags
// and colour). Read from MuPDF's structured text with word gaps restored
// (see WordGaps.h). Any thread (on its own document instance).

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "pdf/TextRepair.h"

namespace xp {

class PdfPage;

// Bits of TextSpan::flags.
enum SpanFlag : int {
    kSpanSuperscript = 1,
    kSpanItalic = 2,
    kSpanBold = 16,
};

struct TextSpan {
    QString text;        // whitespace included
    double size = 0;     // points
    int flags = 0;       // SpanFlag bits
    QString font;        // MuPDF's font name, subset tag included
    unsigned color = 0;  // 0xRRGGBB
    QPointF origin;      // baseline start of the first character, y down
};

struct TextLine {
    QList<TextSpan> spans;
};

struct TextBlock {
    QRectF bbox;         // of the characters inside the clip rectangle
    QList<TextLine> lines;
};

struct PageText {
    QList<TextBlock> blocks;   // reading order: top to bottom, then left to right
    TextLayerCounts counts;    // characters read, unmapped and dropped
    bool clip_empty = false;   // the margins leave no area on the page
    bool images = false;       // images cover at least kImageShareOfFrame of the clip rectangle
    bool any_image = false;    // the page draws some image, however small, in the margins too
    int chars_outside = 0;     // characters (spaces excluded) left out by the clip rectangle
};

// The part of the clip rectangle that images must cover for PageText::images.
constexpr double kImageShareOfFrame = 0.02;

// The structured-text options used for extraction; set in one place.
int extraction_stext_flags();

// Text blocks of page whose characters lie inside clip (page coordinates).
// A character belongs to the clip rectangle when the centre of its box does.
// Throws xp::AppError when MuPDF fails.
PageText read_page_text(const PdfPage& page, const QRectF& clip);

} // namespace xp
