#include "core/JsonNesting.h"

namespace xp {

bool json_nests_deeper_than(std::string_view text, int max_depth)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;   // the escaped character cannot end the string
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > max_depth) return true;
            break;
        case ']':
        case '}':
            // A stray closer in invalid text must not hide a later deep run.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace xp
