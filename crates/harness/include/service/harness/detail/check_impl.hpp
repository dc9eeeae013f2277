#pragma once
// The machinery behind check.hpp, which a test file need not read: the relations and how each is
// decided (integers by value across signedness), the capture behind SERVICE_CHECK, and the
// out-of-line, cold functions that write a failure's report, so that a passing check costs its
// comparison alone, where it runs and where it is compiled.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "service/harness/detail/value_text.hpp"
#include "service/harness/message.hpp"
#include "service/harness/source_location.hpp"

namespace service::harness::detail {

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
[[gnu::cold]] void report_failure(Severity severity, std::string_view statement, const Shown* values, std::size_t count,
                                  Message message, SourceLocation where);
// The same for two texts: quoted, and with the lines that differ when either has several.
[[gnu::cold]] void report_texts(Severity severity, std::string_view statement, std::string_view left,
                                std::string_view right, Message message, SourceLocation where);
// A failed check_near: both values, their difference and the tolerance allowed, under
// `statement` ("left is near right", or the expressions' own text).
[[gnu::cold]] void report_near(Severity severity, double left, double right, double allowed, Message message,
                               SourceLocation where, std::string_view statement = "left is near right");
// A failure whose first line is `text` exactly (check(), check_throws()).
[[gnu::cold]] void report_plain(Severity severity, std::string_view text, Message message, SourceLocation where);
// check_throws: the callable threw nothing, or (called inside a catch block) threw something
// else; the report names the expected type, and the statement's text when it is quoted. A failed
// check's CheckFailure, or a skip, thrown from the callable is the harness's own and goes on.
[[gnu::cold]] void report_nothing_thrown(Severity severity, const std::type_info& expected, Message message,
                                         SourceLocation where, std::string_view statement = {});
[[gnu::cold]] void report_other_thrown(Severity severity, const std::type_info& expected, Message message,
                                       SourceLocation where, std::string_view statement = {});
[[noreturn, gnu::cold]] void fail_nothing_thrown(const std::type_info& expected, Message message, SourceLocation where);
// check_no_throw, called inside the catch block: what was thrown. A failed check's CheckFailure,
// or a skip, is the harness's own and goes on unreported.
[[gnu::cold]] void report_thrown(Severity severity, Message message, SourceLocation where, std::string_view statement);

template <class T>
concept PlainInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// What a pointer (or an array, once decayed) points to, without const or volatile.
template <class T>
using Pointee = std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>;

// A C string: a pointer to char, or an array of them. (In parentheses: without them clang-format
// reads the template's angle brackets as comparisons.)
template <class T>
concept CText = (std::is_pointer_v<std::decay_t<T>> && std::is_same_v<Pointee<T>, char>);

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

// `statement` is the two expressions' own text, which the report says failed.
template <Severity SEVERITY, Relation RELATION, class L, class R>
bool check_relation(const L& left, const R& right, Message message, SourceLocation where, std::string_view statement) {
  if (holds<RELATION>(left, right)) {
    return true;
  }
  report_comparison(SEVERITY, statement, left, right, message, where);
  return false;
}

// The same under "left == right" and its kin, not a call of the form above: with the statement
// passed on, g++ no longer inlines check_eq and its kin early into a test, where a check of
// constants folds away, and a file of many checks costs 45% more to compile.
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

// How near `actual` is to `expected`: the one judgement check_near and the near matcher share.
struct Nearness {
  double difference;
  double allowed;  // the absolute tolerance, or the relative one times the larger magnitude
  bool near;
};

[[nodiscard]] constexpr Nearness nearness(double actual, double expected, double absolute, double relative) noexcept {
  const double difference = actual > expected ? actual - expected : expected - actual;
  const double larger = (actual < 0 ? -actual : actual) > (expected < 0 ? -expected : expected)
                            ? (actual < 0 ? -actual : actual)
                            : (expected < 0 ? -expected : expected);
  const double allowed = absolute > relative * larger ? absolute : relative * larger;
  // Equal infinities are near; an infinite or NaN difference is near nothing, whatever the tolerance.
  return {difference, allowed, actual == expected || (difference - difference == 0 && difference <= allowed)};
}

template <Severity SEVERITY, class L, class R>
bool check_near(const L& left, const R& right, double absolute, double relative, Message message,
                SourceLocation where) {
  const auto actual = static_cast<double>(left);
  const auto expected = static_cast<double>(right);
  const Nearness judged = nearness(actual, expected, absolute, relative);
  if (judged.near) {
    return true;
  }
  report_near(SEVERITY, actual, expected, judged.allowed, message, where);
  return false;
}

// The same under `statement`, the expressions' own text (SERVICE_CHECK_NEAR's); apart from the
// form above, as check_relation's two are, so that check_near's calls stay as they were.
template <Severity SEVERITY, class L, class R>
bool check_near(const L& left, const R& right, double absolute, double relative, Message message, SourceLocation where,
                std::string_view statement) {
  const auto actual = static_cast<double>(left);
  const auto expected = static_cast<double>(right);
  const Nearness judged = nearness(actual, expected, absolute, relative);
  if (judged.near) {
    return true;
  }
  report_near(SEVERITY, actual, expected, judged.allowed, message, where, statement);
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

// Calls `callable`, which must throw an E: `judge` receives it inside the handler and says
// whether the check holds; nothing thrown, or another type, fails it. `statement` is the quoted
// text of a quoting macro's statement, empty for a callable.
template <Severity SEVERITY, class E, class Callable, class Judge>
bool judge_thrown(Callable&& callable, Judge&& judge, Message message, SourceLocation where,
                  std::string_view statement) {
  try {
    static_cast<Callable&&>(callable)();
  } catch (const E& error) {
    return static_cast<Judge&&>(judge)(error);
  } catch (...) {
    report_other_thrown(SEVERITY, typeid(E), message, where, statement);
    return false;
  }
  report_nothing_thrown(SEVERITY, typeid(E), message, where, statement);
  return false;
}

template <Severity SEVERITY, class E, class Callable, class Inspect>
bool check_throws(Callable&& callable, Inspect&& inspect, Message message, SourceLocation where,
                  std::string_view statement = {}) {
  return judge_thrown<SEVERITY, E>(
      static_cast<Callable&&>(callable),
      [&inspect](const E& error) {
        static_cast<Inspect&&>(inspect)(error);
        return true;
      },
      message, where, statement);
}

// `statement` is the quoted text of SERVICE_CHECK_NO_THROW's statement, empty for check_no_throw.
template <Severity SEVERITY, class Callable>
bool check_no_throw(Callable&& callable, Message message, SourceLocation where, std::string_view statement = {}) {
  try {
    static_cast<Callable&&>(callable)();
  } catch (...) {
    report_thrown(SEVERITY, message, where, statement);
    return false;
  }
  return true;
}

struct IgnoreException {
  template <class E>
  constexpr void operator()(const E& /*error*/) const noexcept {}
};

}  // namespace service::harness::detail

// SERVICE_CHECK and SERVICE_EXPECT: a statement, since the capture `Decomposer{} <= a == b` needs
// g++'s warning about unparenthesised comparisons silenced, which only a statement allows.
#define SERVICE_HARNESS_EXPRESSION_CHECK(SEVERITY, ...)                                                  \
  do {                                                                                                   \
    _Pragma("GCC diagnostic push")                                                                       \
        _Pragma("GCC diagnostic ignored \"-Wparentheses\"")::service::harness::detail::check_expression( \
            SEVERITY, ::service::harness::detail::Decomposer{} <= __VA_ARGS__, #__VA_ARGS__);            \
    _Pragma("GCC diagnostic pop")                                                                        \
  } while (false)

// SERVICE_CHECK_NO_THROW and SERVICE_EXPECT_NO_THROW: the statement run in a lambda, under its
// text as written (spelled by the public macro, before any macro in it expands).
#define SERVICE_HARNESS_NO_THROW_CHECK(SEVERITY, TEXT, ...)                                   \
  ::service::harness::detail::check_no_throw<::service::harness::detail::Severity::SEVERITY>( \
      [&] { __VA_ARGS__; }, {}, ::service::harness::SourceLocation::current(), TEXT)

// SERVICE_CHECK_THROWS and SERVICE_EXPECT_THROWS: the statement run in a lambda, under `TEXT`,
// its text as the public macro spelled it; what follows TYPE is the check's message.
#define SERVICE_HARNESS_THROWS_CHECK(SEVERITY, TEXT, STATEMENT, TYPE, ...)                                         \
  ::service::harness::detail::check_throws<::service::harness::detail::Severity::SEVERITY, TYPE>(                  \
      [&] { STATEMENT; }, ::service::harness::detail::IgnoreException{}, ::service::harness::Message{__VA_ARGS__}, \
      ::service::harness::SourceLocation::current(), TEXT)

// SERVICE_CHECK_NEAR and SERVICE_EXPECT_NEAR: check_near under `TEXT`, the expressions' text as
// the public macro spelled it; the tolerance and the message follow the values.
#define SERVICE_HARNESS_NEAR_CHECK(SEVERITY, TEXT, ACTUAL, EXPECTED, ...)                        \
  ::service::harness::detail::check_near_quoted<::service::harness::detail::Severity::SEVERITY>( \
      TEXT, ::service::harness::SourceLocation::current(), ACTUAL, EXPECTED, __VA_ARGS__)

// SERVICE_CHECK_EQ and its kin: the relation's check under `STATEMENT`, the expressions' text as
// written (spelled by the public macro, before any macro in them expands); what follows RIGHT
// is the check's message.
#define SERVICE_HARNESS_NAMED_CHECK(SEVERITY, RELATION, STATEMENT, LEFT, RIGHT, ...)          \
  ::service::harness::detail::check_relation<::service::harness::detail::Severity::SEVERITY,  \
                                             ::service::harness::detail::Relation::RELATION>( \
      LEFT, RIGHT, ::service::harness::Message{__VA_ARGS__}, ::service::harness::SourceLocation::current(), STATEMENT)
