#pragma once
// FixedName: a string literal as a template argument (Named<T, "name">, type_list.hpp). It holds
// the literal's characters with its closing '\0'; view() leaves the '\0' out.

#include <cstddef>
#include <string_view>

namespace service::harness::detail {

template <std::size_t SIZE>
struct FixedName {
  char text[SIZE]{};

  // Implicit on purpose: the literal is the template argument.
  constexpr FixedName(const char (&literal)[SIZE]) noexcept {
    for (std::size_t index = 0; index < SIZE; ++index) {
      text[index] = literal[index];
    }
  }

  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text, SIZE - 1}; }
};

}  // namespace service::harness::detail
