#pragma once
// The checks a test makes. Each compares an actual value (left) with an expected one (right).
// A check_* that fails records the test as failed where it stands, then throws CheckFailure
// (check_failure.hpp), which ends the test at once; its twin expect_* records the same report and
// returns false, so the test goes on and fails at its end with every recorded failure, in order.
// The report names the comparison, both values in their debug rendering (render.hpp), an
// optional message, the text of every Context in force, and the check's file, line and column.
//
//   check_eq(actual, expected);           check_ne, check_lt, check_le, check_gt, check_ge alike
//   expect_eq(actual, expected);          the same, and the test goes on
//   check(ready, "the cache is warm");    a condition, with a message
//   check_near(ratio, 0.5, 1e-9);         within an absolute (or Tolerance{.relative}) tolerance
//   check_contains(text, "key = 1");      check_starts_with, check_ends_with alike
//   check_throws<std::overflow_error>([&] { runtime.tick(); }, [](const auto& error) { ... });
//   const Context row("row " + std::to_string(i));  // added to any failure while it lives
//
// Integers compare by value across signedness (-1 is less than 0U). Two C strings do not
// compare at all: say std::string_view, so that texts, not addresses, are compared. Two texts of
// several lines that differ also show the lines that differ.

#include <concepts>
#include <cstddef>
#include <cstdint>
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
  constexpr Message(const Text& message) noexcept : text(message) {}
};

// While it lives, its text joins the report of any check that fails on this thread, after the
// texts of the contexts around it: so a row of a table says which row it is.
class Context {
 public:
  // [[nodiscard]]: a Context that is not named ends where it is written, adding nothing.
  [[nodiscard]] explicit Context(std::string_view text);  // copied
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

// Whether a failed check ends the test (check_*) or records its failure and lets it go on (expect_*).
enum class Severity : unsigned char { Fatal, NonFatal };

// What a failure report says before its values, and the values to show after it.
struct Shown {
  std::string_view label;  // "left", " right", "value", ...
  Writer write = nullptr;
  const void* value = nullptr;
};

// Records the failure of a check: "assertion `STATEMENT` failed", the message, each value, the
// contexts in force. Fatal throws CheckFailure; NonFatal returns once it is recorded.
void report_failure(Severity severity, std::string_view statement, const Shown* values, std::size_t count,
                    Message message, SourceLocation where);
// The same for two texts: quoted, and with the lines that differ when either has several.
void report_texts(Severity severity, std::string_view statement, std::string_view left, std::string_view right,
                  Message message, SourceLocation where);
// A failed check_near: both values, their difference and the tolerance allowed.
void report_near(Severity severity, double left, double right, double allowed, Message message, SourceLocation where);
// A failure whose first line is `text` exactly (check(), check_throws()).
void report_plain(Severity severity, std::string_view text, Message message, SourceLocation where);
// check_throws: the callable threw nothing, or (called inside a catch block) threw something
// else; the report names the expected type.
void report_nothing_thrown(Severity severity, const std::type_info& expected, Message message, SourceLocation where);
void report_other_thrown(Severity severity, const std::type_info& expected, Message message, SourceLocation where);
[[noreturn]] void fail_nothing_thrown(const std::type_info& expected, Message message, SourceLocation where);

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

// The failure report of a comparison that did not hold, under `statement` ("left == right", or
// the expression's own text).
// Out of line and cold: a passing check then costs its comparison alone, where it runs and
// where it is compiled.
template <class L, class R>
[[gnu::cold, gnu::noinline]] void report_comparison(Severity severity, std::string_view statement, const L& left,
                                                    const R& right, Message message, SourceLocation where) {
  if constexpr (Textual<L> && Textual<R>) {
    report_texts(severity, statement, std::string_view(left), std::string_view(right), message, where);
  } else {
    const Shown values[] = {{"  left", &write_erased<L>, &left}, {" right", &write_erased<R>, &right}};
    report_failure(severity, statement, values, 2, message, where);
  }
}

[[nodiscard]] constexpr std::string_view relation_statement(Relation relation) noexcept {
  switch (relation) {
    case Relation::Equal: return "left == right";
    case Relation::NotEqual: return "left != right";
    case Relation::Less: return "left < right";
    case Relation::LessEqual: return "left <= right";
    case Relation::Greater: return "left > right";
    case Relation::GreaterEqual: return "left >= right";
  }
  return "left ? right";
}

template <Severity SEVERITY, Relation RELATION, class L, class R>
bool check_relation(const L& left, const R& right, Message message, SourceLocation where) {
  if (holds<RELATION>(left, right)) {
    return true;
  }
  report_comparison(SEVERITY, relation_statement(RELATION), left, right, message, where);
  return false;
}

// SERVICE_CHECK's capture: `Decomposer{} <= a == b` keeps `a` and `b` apart, evaluates the
// comparison once, and keeps both operands for the report. The operands live until the end of
// the full expression, which is the check's.
template <class L>
struct Operand {
  const L& value;
};

template <class L, class R>
struct Comparison {
  bool held;
  Relation relation;
  const L& left;
  const R& right;
};

struct Decomposer {
  template <class L>
  friend constexpr Operand<L> operator<=(Decomposer /*start*/, const L& value) noexcept {
    return {value};
  }
};

template <class L, class R>
constexpr Comparison<L, R> operator==(Operand<L> left, const R& right) {
  return {holds<Relation::Equal>(left.value, right), Relation::Equal, left.value, right};
}
template <class L, class R>
constexpr Comparison<L, R> operator!=(Operand<L> left, const R& right) {
  return {holds<Relation::NotEqual>(left.value, right), Relation::NotEqual, left.value, right};
}
template <class L, class R>
constexpr Comparison<L, R> operator<(Operand<L> left, const R& right) {
  return {holds<Relation::Less>(left.value, right), Relation::Less, left.value, right};
}
template <class L, class R>
constexpr Comparison<L, R> operator<=(Operand<L> left, const R& right) {
  return {holds<Relation::LessEqual>(left.value, right), Relation::LessEqual, left.value, right};
}
template <class L, class R>
constexpr Comparison<L, R> operator>(Operand<L> left, const R& right) {
  return {holds<Relation::Greater>(left.value, right), Relation::Greater, left.value, right};
}
template <class L, class R>
constexpr Comparison<L, R> operator>=(Operand<L> left, const R& right) {
  return {holds<Relation::GreaterEqual>(left.value, right), Relation::GreaterEqual, left.value, right};
}

template <class T>
inline constexpr bool ALWAYS_FALSE = false;

template <class L, class R>
void operator&&(Operand<L> /*left*/, const R& /*right*/) {
  static_assert(ALWAYS_FALSE<R>, "SERVICE_CHECK: put the && expression in parentheses, or check each side");
}
template <class L, class R>
void operator||(Operand<L> /*left*/, const R& /*right*/) {
  static_assert(ALWAYS_FALSE<R>, "SERVICE_CHECK: put the || expression in parentheses, or check each side");
}

template <class L, class R>
bool check_expression(Severity severity, const Comparison<L, R>& comparison, std::string_view text,
                      SourceLocation where = SourceLocation::current()) {
  if (!comparison.held) {
    report_comparison(severity, text, comparison.left, comparison.right, {}, where);
  }
  return comparison.held;
}

template <class L>
bool check_expression(Severity severity, Operand<L> operand, std::string_view text,
                      SourceLocation where = SourceLocation::current()) {
  const bool held = static_cast<bool>(operand.value);
  if (!held) {
    if constexpr (std::is_same_v<L, bool>) {
      report_failure(severity, text, nullptr, 0, {}, where);
    } else {
      const Shown value[] = {{"  value", &write_erased<L>, &operand.value}};
      report_failure(severity, text, value, 1, {}, where);
    }
  }
  return held;
}

template <class T>
concept FloatingOrInteger = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <Severity SEVERITY, class L, class R>
bool check_near(const L& left, const R& right, double absolute, double relative, Message message,
                SourceLocation where) {
  const auto actual = static_cast<double>(left);
  const auto expected = static_cast<double>(right);
  const double difference = actual > expected ? actual - expected : expected - actual;
  const double larger = (actual < 0 ? -actual : actual) > (expected < 0 ? -expected : expected)
                            ? (actual < 0 ? -actual : actual)
                            : (expected < 0 ? -expected : expected);
  const double allowed = absolute > relative * larger ? absolute : relative * larger;
  // Equal infinities are near; an infinite or NaN difference is near nothing, whatever the tolerance.
  if (actual == expected || (difference - difference == 0 && difference <= allowed)) {
    return true;
  }
  report_near(SEVERITY, actual, expected, allowed, message, where);
  return false;
}

enum class TextRelation : unsigned char { Contains, StartsWith, EndsWith };

[[nodiscard]] constexpr std::string_view to_string(TextRelation relation) noexcept {
  switch (relation) {
    case TextRelation::Contains: return "left contains right";
    case TextRelation::StartsWith: return "left starts with right";
    case TextRelation::EndsWith: return "left ends with right";
  }
  return "left ? right";
}

template <Severity SEVERITY, TextRelation RELATION>
bool check_text(std::string_view text, std::string_view part, Message message, SourceLocation where) {
  bool held = false;
  switch (RELATION) {
    case TextRelation::Contains: held = text.find(part) != std::string_view::npos; break;
    case TextRelation::StartsWith: held = text.starts_with(part); break;
    case TextRelation::EndsWith: held = text.ends_with(part); break;
  }
  if (!held) {
    report_texts(SEVERITY, to_string(RELATION), text, part, message, where);
  }
  return held;
}

template <Severity SEVERITY, class E, class Callable, class Inspect>
bool check_throws(Callable&& callable, Inspect&& inspect, Message message, SourceLocation where) {
  try {
    static_cast<Callable&&>(callable)();
  } catch (const E& error) {
    static_cast<Inspect&&>(inspect)(error);
    return true;
  } catch (...) {
    report_other_thrown(SEVERITY, typeid(E), message, where);
    return false;
  }
  report_nothing_thrown(SEVERITY, typeid(E), message, where);
  return false;
}

struct IgnoreException {
  template <class E>
  constexpr void operator()(const E& /*error*/) const noexcept {}
};

}  // namespace detail

// A tolerance for check_near: the values are near when their difference is at most `absolute`,
// or at most `relative` times the larger magnitude of the two, whichever allows more.
struct Tolerance {
  double absolute = 0;
  double relative = 0;
};

template <class L, class R>
void check_eq(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Severity::Fatal, detail::Relation::Equal>(left, right, message, where);
}

template <class L, class R>
bool expect_eq(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::check_relation<detail::Severity::NonFatal, detail::Relation::Equal>(left, right, message, where);
}

template <class L, class R>
void check_ne(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Severity::Fatal, detail::Relation::NotEqual>(left, right, message, where);
}

template <class L, class R>
bool expect_ne(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::check_relation<detail::Severity::NonFatal, detail::Relation::NotEqual>(left, right, message, where);
}

template <class L, class R>
void check_lt(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Severity::Fatal, detail::Relation::Less>(left, right, message, where);
}

template <class L, class R>
bool expect_lt(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::check_relation<detail::Severity::NonFatal, detail::Relation::Less>(left, right, message, where);
}

template <class L, class R>
void check_le(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Severity::Fatal, detail::Relation::LessEqual>(left, right, message, where);
}

template <class L, class R>
bool expect_le(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::check_relation<detail::Severity::NonFatal, detail::Relation::LessEqual>(left, right, message, where);
}

template <class L, class R>
void check_gt(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Severity::Fatal, detail::Relation::Greater>(left, right, message, where);
}

template <class L, class R>
bool expect_gt(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::check_relation<detail::Severity::NonFatal, detail::Relation::Greater>(left, right, message, where);
}

template <class L, class R>
void check_ge(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_relation<detail::Severity::Fatal, detail::Relation::GreaterEqual>(left, right, message, where);
}

template <class L, class R>
bool expect_ge(const L& left, const R& right, Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::check_relation<detail::Severity::NonFatal, detail::Relation::GreaterEqual>(left, right, message,
                                                                                            where);
}

inline void check(bool condition, Message message = {}, SourceLocation where = SourceLocation::current()) {
  if (!condition) {
    detail::report_plain(detail::Severity::Fatal, "assertion failed", message, where);
  }
}

inline bool expect(bool condition, Message message = {}, SourceLocation where = SourceLocation::current()) {
  if (!condition) {
    detail::report_plain(detail::Severity::NonFatal, "assertion failed", message, where);
  }
  return condition;
}

// |actual - expected| within the tolerance: an absolute one (check_near(x, 0.1, 1e-12)) or a
// Tolerance (check_near(x, 1e6, {.relative = 1e-9})). A NaN is near nothing.
template <detail::FloatingOrInteger L, detail::FloatingOrInteger R>
void check_near(const L& actual, const R& expected, Tolerance tolerance, Message message = {},
                SourceLocation where = SourceLocation::current()) {
  detail::check_near<detail::Severity::Fatal>(actual, expected, tolerance.absolute, tolerance.relative, message, where);
}

template <detail::FloatingOrInteger L, detail::FloatingOrInteger R>
void check_near(const L& actual, const R& expected, double absolute, Message message = {},
                SourceLocation where = SourceLocation::current()) {
  detail::check_near<detail::Severity::Fatal>(actual, expected, absolute, 0, message, where);
}

template <detail::FloatingOrInteger L, detail::FloatingOrInteger R>
bool expect_near(const L& actual, const R& expected, Tolerance tolerance, Message message = {},
                 SourceLocation where = SourceLocation::current()) {
  return detail::check_near<detail::Severity::NonFatal>(actual, expected, tolerance.absolute, tolerance.relative,
                                                        message, where);
}

template <detail::FloatingOrInteger L, detail::FloatingOrInteger R>
bool expect_near(const L& actual, const R& expected, double absolute, Message message = {},
                 SourceLocation where = SourceLocation::current()) {
  return detail::check_near<detail::Severity::NonFatal>(actual, expected, absolute, 0, message, where);
}

inline void check_contains(std::string_view text, std::string_view part, Message message = {},
                           SourceLocation where = SourceLocation::current()) {
  detail::check_text<detail::Severity::Fatal, detail::TextRelation::Contains>(text, part, message, where);
}

inline bool expect_contains(std::string_view text, std::string_view part, Message message = {},
                            SourceLocation where = SourceLocation::current()) {
  return detail::check_text<detail::Severity::NonFatal, detail::TextRelation::Contains>(text, part, message, where);
}

inline void check_starts_with(std::string_view text, std::string_view part, Message message = {},
                              SourceLocation where = SourceLocation::current()) {
  detail::check_text<detail::Severity::Fatal, detail::TextRelation::StartsWith>(text, part, message, where);
}

inline bool expect_starts_with(std::string_view text, std::string_view part, Message message = {},
                               SourceLocation where = SourceLocation::current()) {
  return detail::check_text<detail::Severity::NonFatal, detail::TextRelation::StartsWith>(text, part, message, where);
}

inline void check_ends_with(std::string_view text, std::string_view part, Message message = {},
                            SourceLocation where = SourceLocation::current()) {
  detail::check_text<detail::Severity::Fatal, detail::TextRelation::EndsWith>(text, part, message, where);
}

inline bool expect_ends_with(std::string_view text, std::string_view part, Message message = {},
                             SourceLocation where = SourceLocation::current()) {
  return detail::check_text<detail::Severity::NonFatal, detail::TextRelation::EndsWith>(text, part, message, where);
}

// Ends the running test at once as ignored, with `reason`, as a registry-ignored test is
// reported (unless a check failed before: that stands).
[[noreturn]] void skip(std::string_view reason);

// Calls `callable`, which must throw an E (or a type derived from it); no exception, or one of
// another type, fails the check with what was thrown. This form returns a copy of the E, sliced
// to E when a derived type was thrown: to see the exception as thrown, pass `inspect`.
template <class E, class Callable>
E check_throws(Callable&& callable, Message message = {}, SourceLocation where = SourceLocation::current()) {
  try {
    static_cast<Callable&&>(callable)();
  } catch (const E& error) {
    return error;
  } catch (...) {
    detail::report_other_thrown(detail::Severity::Fatal, typeid(E), message, where);
  }
  detail::fail_nothing_thrown(typeid(E), message, where);
}

// The same, handing the exception as thrown to `inspect` (inside the handler, so nothing is
// copied or sliced): check_throws<std::exception>(parse, [](const std::exception& e) { ... }).
template <class E, class Callable, class Inspect>
requires std::invocable<Inspect&, const E&>
void check_throws(Callable&& callable, Inspect&& inspect, Message message = {},
                  SourceLocation where = SourceLocation::current()) {
  detail::check_throws<detail::Severity::Fatal, E>(static_cast<Callable&&>(callable), static_cast<Inspect&&>(inspect),
                                                   message, where);
}

// Non-fatal: true when the callable threw an E (handed to `inspect`, when given).
template <class E, class Callable, class Inspect = detail::IgnoreException>
requires std::invocable<Inspect&, const E&>
bool expect_throws(Callable&& callable, Inspect&& inspect = {}, Message message = {},
                   SourceLocation where = SourceLocation::current()) {
  return detail::check_throws<detail::Severity::NonFatal, E>(static_cast<Callable&&>(callable),
                                                             static_cast<Inspect&&>(inspect), message, where);
}

}  // namespace service::harness

// The optional checks that quote the expression itself: SERVICE_CHECK(parser.size() == 3) fails
// with "assertion `parser.size() == 3` failed" and both sides' values; SERVICE_EXPECT records the
// same and goes on. Statements, not expressions: the capture `Decomposer{} <= a == b` needs
// g++'s warning about unparenthesised comparisons silenced, which only a statement allows. One
// comparison at most (==, !=, <, <=, >, >=); && and || need parentheses around them.
#define SERVICE_HARNESS_EXPRESSION_CHECK(SEVERITY, ...)                                                  \
  do {                                                                                                   \
    _Pragma("GCC diagnostic push")                                                                       \
        _Pragma("GCC diagnostic ignored \"-Wparentheses\"")::service::harness::detail::check_expression( \
            SEVERITY, ::service::harness::detail::Decomposer{} <= __VA_ARGS__, #__VA_ARGS__);            \
    _Pragma("GCC diagnostic pop")                                                                        \
  } while (false)
#define SERVICE_CHECK(...) SERVICE_HARNESS_EXPRESSION_CHECK(::service::harness::detail::Severity::Fatal, __VA_ARGS__)
#define SERVICE_EXPECT(...) \
  SERVICE_HARNESS_EXPRESSION_CHECK(::service::harness::detail::Severity::NonFatal, __VA_ARGS__)
