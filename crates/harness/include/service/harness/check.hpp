#pragma once
// The checks a test makes. Each compares an actual value (left) with an expected one (right);
// a failed check records the test as failed where it stands, then throws CheckFailure
// (check_failure.hpp), which ends the test at once. The report names the comparison, both values
// in their debug rendering (render.hpp), an optional message, the text of every Context in
// force, and the check's file, line and column.
//
//   check_eq(actual, expected);           check_ne, check_lt, check_le, check_gt, check_ge alike
//   check(ready, "the cache is warm");    a condition, with a message
//   const auto& error = check_throws<std::overflow_error>([&] { runtime.tick(); });
//   Context row("row " + std::to_string(i));  // added to any failure while it lives
//
// Integers compare by value across signedness (-1 is less than 0U). Two C strings do not
// compare at all: say std::string_view, so that texts, not addresses, are compared.

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "service/harness/source_location.hpp"
#include "service/harness/value_text.hpp"

namespace service::harness {

// A check's own message: any text, kept for the length of the check.
struct Message {
  std::string_view text{};

  constexpr Message() noexcept = default;
  // Implicit on purpose: a check takes its message as a plain text argument.
  template <class Text>
  requires std::is_convertible_v<const Text&, std::string_view>
  // NOLINTNEXTLINE(google-explicit-constructor, hicpp-explicit-conversions)
  constexpr Message(const Text& message) noexcept : text(message) {}
};

// While it lives, its text joins the report of any check that fails on this thread, after the
// texts of the contexts around it: so a row of a table says which row it is.
class Context {
 public:
  explicit Context(std::string_view text);  // copied
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&&) = delete;
  Context& operator=(Context&&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return {text_, size_}; }
  [[nodiscard]] const Context* outer() const noexcept { return outer_; }

 private:
  char* text_;
  std::size_t size_;
  const Context* outer_;
};

namespace detail {

enum class Relation : unsigned char { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// Throws the CheckFailure for a failed comparison, writing both values.
[[noreturn]] void fail_comparison(Relation relation, Writer write_left, const void* left, Writer write_right,
                                  const void* right, Message message, SourceLocation where);
// Throws the CheckFailure for a failed check().
[[noreturn]] void fail_with(std::string_view statement, Message message, SourceLocation where);
// Throws the CheckFailure for a check_throws() whose callable threw nothing, or (called inside a
// catch block) threw something else, naming the expected type.
[[noreturn]] void fail_nothing_thrown(const std::type_info& expected, Message message, SourceLocation where);
[[noreturn]] void fail_other_thrown(const std::type_info& expected, Message message, SourceLocation where);

template <class T>
concept PlainInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
concept CText =
    std::is_pointer_v<std::decay_t<T>> && std::is_same_v < std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>,
char > ;

// Three-way comparison of two integers by value, across signedness.
template <class L, class R>
[[nodiscard]] constexpr int compare_integers(L left, R right) noexcept {
  if constexpr (std::is_signed_v<L> == std::is_signed_v<R>) {
    return left < right ? -1 : (right < left ? 1 : 0);
  } else if constexpr (std::is_signed_v<L>) {
    if (left < 0) {
      return -1;
    }
    const auto unsigned_left = static_cast<std::make_unsigned_t<L>>(left);
    return unsigned_left < right ? -1 : (right < unsigned_left ? 1 : 0);
  } else {
    return -compare_integers(right, left);
  }
}

template <Relation RELATION, class L, class R>
[[nodiscard]] constexpr bool holds(const L& left, const R& right) {
  static_assert(!(CText<L> && CText<R>),
                "comparing two C strings compares their addresses: compare std::string_view values instead");
  if constexpr (PlainInteger<L> && PlainInteger<R>) {
    const int order = compare_integers(left, right);
    switch (RELATION) {
      case Relation::Equal: return order == 0;
      case Relation::NotEqual: return order != 0;
      case Relation::Less: return order < 0;
      case Relation::LessEqual: return order <= 0;
      case Relation::Greater: return order > 0;
      case Relation::GreaterEqual: return order >= 0;
    }
    return false;
  } else if constexpr (RELATION == Relation::Equal) {
    return static_cast<bool>(left == right);
  } else if constexpr (RELATION == Relation::NotEqual) {
    return static_cast<bool>(left != right);
  } else if constexpr (RELATION == Relation::Less) {
    return static_cast<bool>(left < right);
  } else if constexpr (RELATION == Relation::LessEqual) {
    return static_cast<bool>(left <= right);
  } else if constexpr (RELATION == Relation::Greater) {
    return static_cast<bool>(left > right);
  } else {
    return static_cast<bool>(left >= right);
  }
}

template <Relation RELATION, class L, class R>
void check_relation(const L& left, const R& right, Message message, SourceLocation where) {
  if (!holds<RELATION>(left, right)) {
    fail_comparison(RELATION, &write_erased<L>, &left, &write_erased<R>, &right, message, where);
  }
}

}  // namespace detail

template <class L, class R>
void check_eq(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Equal>(left, right, message, where);
}

template <class L, class R>
void check_ne(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::NotEqual>(left, right, message, where);
}

template <class L, class R>
void check_lt(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Less>(left, right, message, where);
}

template <class L, class R>
void check_le(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::LessEqual>(left, right, message, where);
}

template <class L, class R>
void check_gt(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::Greater>(left, right, message, where);
}

template <class L, class R>
void check_ge(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Relation::GreaterEqual>(left, right, message, where);
}

inline void check(bool condition, Message message = {}, SourceLocation where = SourceLocation::current()) {
  if (!condition) {
    detail::fail_with("assertion failed", message, where);
  }
}

// Ends the running test at once as ignored, with `reason`, as a registry-ignored test is
// reported (unless a check failed before: that stands).
[[noreturn]] void skip(std::string_view reason);

// Calls `callable`, which must throw an E (or a type derived from it), and returns a copy of
// what it threw; no exception, or one of another type, fails the check with what was thrown.
template <class E, class Callable>
E check_throws(Callable&& callable, Message message = {}, SourceLocation where = SourceLocation::current()) {
  try {
    static_cast<Callable&&>(callable)();
  } catch (const E& error) {
    return error;
  } catch (...) {
    detail::fail_other_thrown(typeid(E), message, where);
  }
  detail::fail_nothing_thrown(typeid(E), message, where);
}

}  // namespace service::harness
