#pragma once
// check_eq(left, right): the test's equality check. `left` is the actual value, `right` the
// expected one. A mismatch throws CheckFailure, which ends the test at once; the harness
// catches it at the test's boundary. CheckFailure is deliberately not a std::exception, so a
// test's own `catch (const std::exception&)` cannot swallow a failed check.

#include <string>
#include <type_traits>
#include <utility>

#include "harness/render.hpp"
#include "harness/source_location.hpp"

namespace harness {

class CheckFailure {
 public:
  CheckFailure(std::string message, SourceLocation where) : message_(std::move(message)), where_(where) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] SourceLocation where() const noexcept { return where_; }

 private:
  std::string message_;
  SourceLocation where_;
};

// Throws the CheckFailure for a failed equality, both values already rendered.
[[noreturn]] void fail_equality(std::string left, std::string right, SourceLocation where);

namespace detail {

template <class T>
concept PlainInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class L, class R>
[[nodiscard]] constexpr bool equal(const L& left, const R& right) {
  if constexpr (PlainInteger<L> && PlainInteger<R>) {
    return std::cmp_equal(left, right);  // exact across signedness: -1 never equals UINT_MAX
  } else {
    return left == right;
  }
}

}  // namespace detail

template <class L, class R>
void check_eq(const L& left, const R& right, SourceLocation where = SourceLocation::current()) {
  if (!detail::equal(left, right)) {
    fail_equality(render(left), render(right), where);
  }
}

}  // namespace harness
