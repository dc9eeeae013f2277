#pragma once
// The checks a test makes. Each compares an actual value (left) with an expected one (right).
// A check_* that fails records the test as failed where it stands, then throws CheckFailure
// (check_failure.hpp), which ends the test at once; its twin expect_* records the same report and
// returns false, so the test goes on and fails at its end with every recorded failure, in order.
// The report names the comparison, both values in their debug rendering (render.hpp), an
// optional message (message.hpp), the text of every Context in force (context.hpp), and the
// check's file, line and column.
//
//   check_eq(actual, expected);           check_ne, check_lt, check_le, check_gt, check_ge alike
//   expect_eq(actual, expected);          the same, and the test goes on
//   check(ready, "the cache is warm");    a condition, with a message
//   check_near(ratio, 0.5, 1e-9);         within an absolute (or Tolerance{.relative}) tolerance
//   SERVICE_CHECK_NEAR(ratio, 0.5, 1e-9); the same, naming both expressions
//   check_contains(text, "key = 1");      check_starts_with, check_ends_with alike
//   check_throws<std::overflow_error>([&] { runtime.tick(); }, [](const auto& error) { ... });
//   check_no_throw([&] { runtime.tick(); });   a failure says what was thrown
//   const Context row("row " + std::to_string(i));  // added to any failure while it lives
//   SERVICE_CHECK(parser.size() == 3);    the macros at the end quote the expressions they check
//   SERVICE_EXPECT_EQ(tokens.size(), 4U);
//
// Integers compare by value across signedness (-1 is less than 0U). Two C strings do not
// compare at all: say std::string_view, so that texts, not addresses, are compared. Two texts
// that differ, either of several lines, also show the lines that differ. A value's text longer
// than 4096 bytes is shown as its head and tail, with its length (docs/reports.md).

#include <concepts>
#include <string_view>
#include <typeinfo>

#include "service/harness/context.hpp"
#include "service/harness/detail/check_impl.hpp"
#include "service/harness/message.hpp"
#include "service/harness/source_location.hpp"

namespace service::harness {

// A tolerance for check_near: the values are near when their difference is at most `absolute`,
// or at most `relative` times the larger magnitude of the two, whichever allows more.
struct Tolerance {
  double absolute = 0;
  double relative = 0;
};

namespace detail {

// SERVICE_CHECK_NEAR's check: the statement and position first, so that the tolerance (a
// Tolerance in braces, commas and all) and the optional message can follow as the macro's last
// arguments.
template <Severity SEVERITY, FloatingOrInteger L, FloatingOrInteger R>
bool check_near_quoted(std::string_view statement, SourceLocation where, const L& actual, const R& expected,
                       Tolerance tolerance, Message message = {}) {
  return check_near<SEVERITY>(actual, expected, tolerance.absolute, tolerance.relative, message, where, statement);
}

template <Severity SEVERITY, FloatingOrInteger L, FloatingOrInteger R>
bool check_near_quoted(std::string_view statement, SourceLocation where, const L& actual, const R& expected,
                       double absolute, Message message = {}) {
  return check_near<SEVERITY>(actual, expected, absolute, 0, message, where, statement);
}

}  // namespace detail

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

// Calls `callable`, which must throw nothing: a failure says what it threw (the type and what()
// of a std::exception, or the type of anything else). A failed check inside it is its own.
template <class Callable>
requires std::invocable<Callable&>
void check_no_throw(Callable&& callable, Message message = {}, SourceLocation where = SourceLocation::current()) {
  detail::check_no_throw<detail::Severity::Fatal>(static_cast<Callable&&>(callable), message, where);
}

// Non-fatal: true when the callable threw nothing.
template <class Callable>
requires std::invocable<Callable&>
bool expect_no_throw(Callable&& callable, Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::check_no_throw<detail::Severity::NonFatal>(static_cast<Callable&&>(callable), message, where);
}

}  // namespace service::harness

// The optional checks that quote the expression itself: SERVICE_CHECK(parser.size() == 3) fails
// with "assertion `parser.size() == 3` failed" and both sides' values; SERVICE_EXPECT records the
// same and goes on. Statements, not expressions. One comparison at most (==, !=, <, <=, >, >=);
// && and || need parentheses around them.
#define SERVICE_CHECK(...) SERVICE_HARNESS_EXPRESSION_CHECK(::service::harness::detail::Severity::Fatal, __VA_ARGS__)
#define SERVICE_EXPECT(...) \
  SERVICE_HARNESS_EXPRESSION_CHECK(::service::harness::detail::Severity::NonFatal, __VA_ARGS__)

// check_eq and its kin, naming both expressions: SERVICE_EXPECT_EQ(tokens.size(), 4U) fails with
// "assertion `tokens.size() == 4U` failed" and both values, as SERVICE_CHECK does; the EXPECT
// forms return whether the relation held, as expect_eq does. A message may follow:
// SERVICE_CHECK_EQ(a, b, "after a restart"). An argument with a comma outside parentheses (a
// template's arguments) needs parentheses around it.
#define SERVICE_CHECK_EQ(LEFT, RIGHT, ...) \
  static_cast<void>(                       \
      SERVICE_HARNESS_NAMED_CHECK(Fatal, Equal, #LEFT " == " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_CHECK_NE(LEFT, RIGHT, ...) \
  static_cast<void>(                       \
      SERVICE_HARNESS_NAMED_CHECK(Fatal, NotEqual, #LEFT " != " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_CHECK_LT(LEFT, RIGHT, ...) \
  static_cast<void>(                       \
      SERVICE_HARNESS_NAMED_CHECK(Fatal, Less, #LEFT " < " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_CHECK_LE(LEFT, RIGHT, ...) \
  static_cast<void>(                       \
      SERVICE_HARNESS_NAMED_CHECK(Fatal, LessEqual, #LEFT " <= " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_CHECK_GT(LEFT, RIGHT, ...) \
  static_cast<void>(                       \
      SERVICE_HARNESS_NAMED_CHECK(Fatal, Greater, #LEFT " > " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_CHECK_GE(LEFT, RIGHT, ...) \
  static_cast<void>(                       \
      SERVICE_HARNESS_NAMED_CHECK(Fatal, GreaterEqual, #LEFT " >= " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_EXPECT_EQ(LEFT, RIGHT, ...) \
  SERVICE_HARNESS_NAMED_CHECK(NonFatal, Equal, #LEFT " == " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__)
#define SERVICE_EXPECT_NE(LEFT, RIGHT, ...) \
  SERVICE_HARNESS_NAMED_CHECK(NonFatal, NotEqual, #LEFT " != " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__)
#define SERVICE_EXPECT_LT(LEFT, RIGHT, ...) \
  SERVICE_HARNESS_NAMED_CHECK(NonFatal, Less, #LEFT " < " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__)
#define SERVICE_EXPECT_LE(LEFT, RIGHT, ...) \
  SERVICE_HARNESS_NAMED_CHECK(NonFatal, LessEqual, #LEFT " <= " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__)
#define SERVICE_EXPECT_GT(LEFT, RIGHT, ...) \
  SERVICE_HARNESS_NAMED_CHECK(NonFatal, Greater, #LEFT " > " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__)
#define SERVICE_EXPECT_GE(LEFT, RIGHT, ...) \
  SERVICE_HARNESS_NAMED_CHECK(NonFatal, GreaterEqual, #LEFT " >= " #RIGHT, LEFT, RIGHT __VA_OPT__(, ) __VA_ARGS__)

// check_near naming both expressions: SERVICE_CHECK_NEAR(rate, 0.3, 1e-9) fails with "assertion
// `rate is near 0.3` failed" and the values, their difference and the tolerance; the tolerance
// may be a Tolerance ({.relative = 1e-6}), and a message may follow it. The EXPECT form returns
// whether the values were near.
#define SERVICE_CHECK_NEAR(ACTUAL, EXPECTED, ...) \
  static_cast<void>(SERVICE_HARNESS_NEAR_CHECK(Fatal, #ACTUAL " is near " #EXPECTED, ACTUAL, EXPECTED, __VA_ARGS__))
#define SERVICE_EXPECT_NEAR(ACTUAL, EXPECTED, ...) \
  SERVICE_HARNESS_NEAR_CHECK(NonFatal, #ACTUAL " is near " #EXPECTED, ACTUAL, EXPECTED, __VA_ARGS__)

// check_throws on a statement, quoted in the report: SERVICE_CHECK_THROWS(parse("x"),
// std::invalid_argument) fails with "expected an exception of type std::invalid_argument from
// `parse("x")`, but none was thrown", or says what was caught instead; the EXPECT form returns
// whether an exception of the type was thrown. A message may follow the type.
#define SERVICE_CHECK_THROWS(STATEMENT, TYPE, ...) \
  static_cast<void>(SERVICE_HARNESS_THROWS_CHECK(Fatal, #STATEMENT, STATEMENT, TYPE __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_EXPECT_THROWS(STATEMENT, TYPE, ...) \
  SERVICE_HARNESS_THROWS_CHECK(NonFatal, #STATEMENT, STATEMENT, TYPE __VA_OPT__(, ) __VA_ARGS__)

// check_no_throw on a statement, quoted in the report: SERVICE_CHECK_NO_THROW(config.load(path))
// fails with "expected no exception from `config.load(path)`, but caught ..."; the EXPECT form
// returns whether nothing was thrown. The whole argument is the statement: it takes no message.
#define SERVICE_CHECK_NO_THROW(...) static_cast<void>(SERVICE_HARNESS_NO_THROW_CHECK(Fatal, #__VA_ARGS__, __VA_ARGS__))
#define SERVICE_EXPECT_NO_THROW(...) SERVICE_HARNESS_NO_THROW_CHECK(NonFatal, #__VA_ARGS__, __VA_ARGS__)
