#pragma once

// A guard for JSON readers that recurse: it finds nesting too deep for them
// before they start. Plain C++, so Qt-free readers can use it too.

#include <string_view>

namespace klipta::json {

// True when arrays and objects in `text` nest deeper than `limit` levels
// (the outermost counts as one). Brackets inside strings do not count; the
// text need not be valid JSON.
inline bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace klipta::json
