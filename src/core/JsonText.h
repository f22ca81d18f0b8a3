#pragma once
// A JSON string literal as the program writes it everywhere it builds JSON
// text by hand: non-ASCII characters as they are, only the quotation mark,
// the backslash and characters below U+0020 escaped.

#include <string>
#include <string_view>

namespace xp {

// Appends "utf8" quoted and escaped to out.
void append_json_string(std::string& out, std::string_view utf8);

} // namespace xp
