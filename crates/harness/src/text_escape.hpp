#pragma once
// Text made safe for the machine-readable reports, whatever bytes a test wrote. Valid UTF-8
// passes through; each invalid byte becomes U+FFFD, so nothing is dropped silently.

#include <string>
#include <string_view>

namespace harness {

// A JSON string literal, quotes included; control characters become \uXXXX escapes.
[[nodiscard]] std::string json_string(std::string_view text);

// XML character data or attribute text. Characters XML 1.0 cannot hold (control characters
// other than tab, newline and carriage return; U+FFFE and U+FFFF) become visible "\xHH" text.
[[nodiscard]] std::string xml_text(std::string_view text);

}  // namespace harness
