#pragma once
// How deeply a JSON text nests its arrays and objects, measured on the text
// before it is parsed. The JSON library parses without recursion but copies,
// prints and compares values recursively, so text from outside (an LLM reply,
// a settings file) is measured first and refused when it nests too deeply.
// Any thread; no recursion.

#include <string_view>

namespace xp {

// True when some array or object in `text` lies more than max_depth levels
// deep (a top-level array is level 1). Brackets inside strings do not count
// (escapes honoured). Linear; the text need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, int max_depth);

} // namespace xp
