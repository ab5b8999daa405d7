#pragma once

#include <QByteArray>

namespace tolvan::server {

/// The deepest nesting of arrays and objects in JSON text (strings are skipped, escapes
/// included). Works on any bytes; malformed text is left to the parser.
inline int jsonNestingDepth(const QByteArray &text)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char ch : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
            continue;
        }
        if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    return deepest;
}

/// Nesting accepted in JSON from clients: well within what every JSON reader handles, with room
/// for the levels the service's replies wrap around stored values.
inline constexpr int kMaxJsonNesting = 64;

} // namespace tolvan::server
