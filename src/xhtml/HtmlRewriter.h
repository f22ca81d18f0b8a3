#pragma once
// Lenient HTML read-and-write-back used by the prettifier. Any thread; Qt Core
// only.
//
// The text is parsed with gumbo and the tree is written back so that the
// source survives as far as the parser allows: the leading XML declaration,
// DOCTYPE and comments exactly as written, elements in their order, each
// tag's attributes in source order with their values (character references
// included) as written and always in double quotes, text with its character
// references as written. Elements the parser only implied (a missing html,
// head or body) are not written. Failures throw xp::AppError.

#include <QString>

namespace xp {

// Deepest element nesting the rewriter accepts. Deeper input (usually a run
// of unclosed tags) is refused before parsing: the parser's scope checks
// grow with the depth of open elements.
inline constexpr int kMaxRewriteDepth = 512;

QString rewrite_html(const QString& text);

} // namespace xp
