#pragma once
// check_eq(left, right): the test's equality check. `left` is the actual value, `right` the
// expected one. A mismatch throws CheckFailure (check_failure.hpp), which ends the test at
// once; the harness catches it at the test's boundary.

#include <type_traits>

#include "service/harness/source_location.hpp"
#include "service/harness/value_text.hpp"

namespace service::harness {
namespace detail {

// Throws the CheckFailure for a failed equality, writing both values.
[[noreturn]] void fail_equality(Writer write_left, const void* left, Writer write_right, const void* right,
                                SourceLocation where);

template <class T>
concept PlainInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class L, class R>
[[nodiscard]] constexpr bool equal(const L& left, const R& right) {
  if constexpr (PlainInteger<L> && PlainInteger<R>) {
    // Exact across signedness: -1 never equals UINT_MAX.
    if constexpr (std::is_signed_v<L> == std::is_signed_v<R>) {
      return left == right;
    } else if constexpr (std::is_signed_v<L>) {
      return left >= 0 && static_cast<std::make_unsigned_t<L>>(left) == right;
    } else {
      return right >= 0 && left == static_cast<std::make_unsigned_t<R>>(right);
    }
  } else {
    return left == right;
  }
}

}  // namespace detail

template <class L, class R>
void check_eq(const L& left, const R& right, SourceLocation where = SourceLocation::current()) {
  if (!detail::equal(left, right)) {
    detail::fail_equality(&detail::write_erased<L>, &left, &detail::write_erased<R>, &right, where);
  }
}

}  // namespace service::harness
