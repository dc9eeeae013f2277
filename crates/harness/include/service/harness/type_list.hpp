#pragma once
// Types<T...>: the types a typed test runs its body with (SERVICE_TEST_TYPES, registration.hpp),
// one test per type. A Types inside the list is spliced into it, so lists combine:
// `using Numbers = Types<int, double>;` then SERVICE_TEST_TYPES("sum", T, Numbers, long).
// Named<T, "name"> lists T under a name of the author's, where the compiler's spelling of a type
// is long (std::string's is) or two listed types would spell the same.

#include <cstddef>
#include <string_view>

namespace service::harness {
namespace detail {

// A string literal as a template argument: Named<T, "name">.
template <std::size_t SIZE>
struct FixedName {
  char text[SIZE]{};  // with the literal's closing '\0'

  // Implicit on purpose: the literal is the template argument.
  constexpr FixedName(const char (&literal)[SIZE]) noexcept {
    for (std::size_t index = 0; index < SIZE; ++index) {
      text[index] = literal[index];
    }
  }

  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text, SIZE - 1}; }
};

}  // namespace detail

template <class... Listed>
struct Types {};

template <class T, detail::FixedName NAME>
struct Named {};

}  // namespace service::harness
