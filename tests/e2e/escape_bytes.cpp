/*
 * Writes bytes as one readable text, keeping each input line on its own display line.
 */
#include "escape_bytes.h"

#include <cstdio>

namespace e2e {

std::string escape_bytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Line feeds are handled before the printable range so that each one ends a display line.
        if (byte == '\n') {
            text += "\\n\n";
        } else if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            text += c;
        } else if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\t') {
            text += "\\t";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text;
}

}  // namespace e2e
