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

#include <cstddef>

namespace xp {

// Deepest element nesting the rewriter accepts. Input that would nest deeper
// (usually a run of unclosed or misnested tags) is refused before parsing,
// from an estimate of the parser's open elements (its scope checks grow with
// their depth), and the parsed tree is held to the same depth.
inline constexpr int kMaxRewriteDepth = 512;

// Output budget of the prettifier's stages: at most kMaxGrowth times the
// input plus kGrowthAllowance bytes; a larger result is a failure.
inline constexpr std::size_t kMaxGrowth = 16;
inline constexpr std::size_t kGrowthAllowance = 1024 * 1024;
// The budget for an input of size units (bytes or characters).
inline constexpr std::size_t growth_budget(std::size_t size) { return kMaxGrowth * size + kGrowthAllowance; }
// Throws the error of a result over its budget.
[[noreturn]] void refuse_growth();

QString rewrite_html(const QString& text);

} // namespace xp
