#pragma once
// Message: a check's own message, the optional text after its values (check_eq(a, b, "after a
// restart")). It only views the text, which must outlive the check: a literal or any string.

#include <string_view>
#include <type_traits>

namespace service::harness {

struct Message {
  std::string_view text{};

  constexpr Message() noexcept = default;
  // Implicit on purpose: a check takes its message as a plain text argument.
  template <class Text>
  requires std::is_convertible_v<const Text&, std::string_view>
  constexpr Message(const Text& message) noexcept : text(message) {}
};

}  // namespace service::harness
