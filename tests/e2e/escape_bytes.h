// Shows bytes readably in the end-to-end tests' failure messages.
#ifndef ZOR_E2E_ESCAPE_BYTES_H
#define ZOR_E2E_ESCAPE_BYTES_H

#include <string>
#include <string_view>

namespace e2e {

// Escapes bytes for a readable message: printable ASCII stays, a backslash
// doubles, line feeds show as "\n" and end the display line, every other
// byte is "\xHH".
std::string escape_bytes(std::string_view bytes);

}  // namespace e2e

#endif  // ZOR_E2E_ESCAPE_BYTES_H
