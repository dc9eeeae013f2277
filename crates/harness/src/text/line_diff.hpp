#pragma once
// The lines that differ between two texts, as a failed comparison of multi-line texts shows
// them: each line only on the left as "- N: TEXT", each only on the right as "+ N: TEXT", N its
// line number on its own side, lines quoted; lines both share are left out. At most 32 lines
// are listed, each bounded as a value's text is (bounded_value_text), then how many more differ.

#include <string>
#include <string_view>

namespace service::harness {

// "\n lines that differ (- left, + right):" and one line each; empty when the lines are equal.
[[nodiscard]] std::string line_diff(std::string_view left, std::string_view right);

}  // namespace service::harness
