#pragma once
// NamePatterns: wildcard patterns over whole test names, written as GoogleTest's filter writes
// them: "POSITIVE[:POSITIVE...][-NEGATIVE[:NEGATIVE...]]". A name is selected when it matches
// any positive pattern (every name does when there is none) and no negative one; '*' stands for
// any run of characters and '?' for any one character (of UTF-8, not a byte).

#include <string>
#include <string_view>
#include <vector>

namespace service::harness {

struct NamePatterns {
  std::vector<std::string> positive{};  // none: every name
  std::vector<std::string> negative{};

  [[nodiscard]] static NamePatterns parse(std::string_view text);
  [[nodiscard]] bool selects(std::string_view name) const noexcept;

  friend bool operator==(const NamePatterns&, const NamePatterns&) = default;
};

// Whether the whole of `name` matches `pattern`.
[[nodiscard]] bool wildcard_match(std::string_view name, std::string_view pattern) noexcept;

}  // namespace service::harness
