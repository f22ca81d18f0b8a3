#pragma once
// Reformats an XHTML document with one element per line and four-space
// indentation: the document is read leniently and written back
// (HtmlRewriter), then formatted by a fixed series of text passes. Any
// thread; Qt Core only. Failures throw xp::AppError.

#include <QString>

namespace xp {

// Whole prettifier. A blank text is returned unchanged. Text nesting deeper
// than kMaxRewriteDepth, or whose result would exceed kMaxGrowth times its
// size plus kGrowthAllowance characters, is refused.
QString prettify(const QString& text);

// The formatting passes alone, on text that has already been written back,
// with the same budget on the result.
QString format_markup(const QString& text);

} // namespace xp
