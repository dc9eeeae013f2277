#pragma once
// Matchers: predicates on a value that describe themselves and, when a value fails one, say why
// (which element, which part). expect_that(value, matcher) records a failure and goes on;
// check_that ends the test, as expect_* and check_* do (check.hpp). The report shows the value,
// the matcher's description and its explanation, then the message and contexts:
//
//   expect_that(tokens, elements_are("let", "x", has_substr("=")));
//   check_that(ratio, all_of(gt(0.0), near(0.5, 1e-3)));
//   expect_that(line, matches_regex("took [0-9]+ ms"));    // the whole text; contains_regex: a part
//   expect_that(delays, each(le(limit)), "every delay stays under the cap");
//   SERVICE_EXPECT_THAT(tokens, contains("x"));           // the report quotes both expressions
//   expect_that(0.1f + 0.2f, within_ulps(0.3f, 4));       // at most 4 representable floats apart
//   expect_that(samples, elements_near(expected, {.relative = 1e-9}));
//   check_throws_with<std::invalid_argument>([] { parse("x"); }, has_substr("port"));  // its what()
//
// A plain value where a matcher is expected means equal to it (eq). A matcher keeps copies of
// the values it is given; one that holds a reference or a view must not outlive what it views.
// An empty range matches each() and is_empty(), never contains(); a NaN is near nothing. A
// passing check allocates nothing, except with a regular expression (the standard library's
// compiles the pattern and keeps its match state on the heap).
//
// A matcher of one's own is a small copyable type with a describe() and a match() (matcher.hpp
// says how one is written).

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "service/harness/check.hpp"
#include "service/harness/detail/matchers_impl.hpp"
#include "service/harness/matcher.hpp"

namespace service::harness {

// Non-fatal: true when `value` matches; else the failure is recorded and the test goes on.
template <class T, class M>
requires MatcherFor<std::remove_cvref_t<detail::CheckedMatcher<M>>, T>
bool expect_that(const T& value, const M& matcher, Message message = {},
                 SourceLocation where = SourceLocation::current()) {
  return detail::check_that<detail::Severity::NonFatal>(value, matcher, message, where);
}

// Fatal: a value that does not match ends the test.
template <class T, class M>
requires MatcherFor<std::remove_cvref_t<detail::CheckedMatcher<M>>, T>
void check_that(const T& value, const M& matcher, Message message = {},
                SourceLocation where = SourceLocation::current()) {
  detail::check_that<detail::Severity::Fatal>(value, matcher, message, where);
}

// Calls `callable`, which must throw an E (or a type derived from it) whose what() matches:
// check_throws_with<std::invalid_argument>(parse, has_substr("port")); a plain text means equal
// to it. Nothing thrown, another type, or another message fails the check, saying which.
template <detail::WithMessage E, class Callable, class M>
requires std::invocable<Callable&> && MatcherFor<std::remove_cvref_t<detail::CheckedMatcher<M>>, std::string_view>
void check_throws_with(Callable&& callable, const M& matcher, Message message = {},
                       SourceLocation where = SourceLocation::current()) {
  detail::check_throws_with<detail::Severity::Fatal, E>(static_cast<Callable&&>(callable), matcher, message, where);
}

// Non-fatal: true when the callable threw an E whose message matches.
template <detail::WithMessage E, class Callable, class M>
requires std::invocable<Callable&> && MatcherFor<std::remove_cvref_t<detail::CheckedMatcher<M>>, std::string_view>
bool expect_throws_with(Callable&& callable, const M& matcher, Message message = {},
                        SourceLocation where = SourceLocation::current()) {
  return detail::check_throws_with<detail::Severity::NonFatal, E>(static_cast<Callable&&>(callable), matcher, message,
                                                                  where);
}

// Whether `value` matches, with no report: for a condition, or a matcher's own tests.
template <class T, class M>
requires MatcherFor<std::remove_cvref_t<detail::CheckedMatcher<M>>, T>
[[nodiscard]] bool matches(const T& value, const M& given) {
  const detail::CheckedMatcher<M> matcher{given};
  Explanation quiet;
  return static_cast<bool>(matcher.match(value, quiet));
}

// A matcher's description, as a failed check shows it.
template <Matcher M>
[[nodiscard]] std::string description_of(const M& matcher) {
  return detail::written(&detail::describe_erased<M>, &matcher);
}

// What a matcher explains about `value`, as a failed check shows it ("" when nothing).
template <class T, Matcher M>
requires MatcherFor<M, T>
[[nodiscard]] std::string explanation_of(const T& value, const M& matcher) {
  const detail::Matching<M, T> matching{matcher, value};
  return detail::written(&detail::explain_erased<M, T>, &matching);
}

// Equal to, not equal to, less than, at most, greater than, at least `expected`.
template <class E>
[[nodiscard]] constexpr detail::RelationMatcher<detail::Relation::Equal, std::decay_t<E>> eq(E&& expected) {
  return {std::forward<E>(expected)};
}
template <class E>
[[nodiscard]] constexpr detail::RelationMatcher<detail::Relation::NotEqual, std::decay_t<E>> ne(E&& expected) {
  return {std::forward<E>(expected)};
}
template <class E>
[[nodiscard]] constexpr detail::RelationMatcher<detail::Relation::Less, std::decay_t<E>> lt(E&& expected) {
  return {std::forward<E>(expected)};
}
template <class E>
[[nodiscard]] constexpr detail::RelationMatcher<detail::Relation::LessEqual, std::decay_t<E>> le(E&& expected) {
  return {std::forward<E>(expected)};
}
template <class E>
[[nodiscard]] constexpr detail::RelationMatcher<detail::Relation::Greater, std::decay_t<E>> gt(E&& expected) {
  return {std::forward<E>(expected)};
}
template <class E>
[[nodiscard]] constexpr detail::RelationMatcher<detail::Relation::GreaterEqual, std::decay_t<E>> ge(E&& expected) {
  return {std::forward<E>(expected)};
}

// A number within an absolute tolerance of `expected`, or within a Tolerance (absolute or
// relative to the larger magnitude, whichever allows more), as check_near judges. A NaN is near
// nothing.
template <detail::FloatingOrInteger E>
[[nodiscard]] constexpr detail::Near near(E expected, Tolerance tolerance) noexcept {
  return {static_cast<double>(expected), tolerance};
}
template <detail::FloatingOrInteger E>
[[nodiscard]] constexpr detail::Near near(E expected, double absolute) noexcept {
  return {static_cast<double>(expected), {.absolute = absolute}};
}

// A range of as many numbers as `expected` has, each near the one at its position there, within
// an absolute tolerance or a Tolerance, as near() judges: expect_that(samples,
// elements_near(std::vector{0.5, 0.25}, 1e-9)). The explanation names the first element that is
// not, with both values, or says how many elements there are.
template <detail::Range R>
[[nodiscard]] constexpr detail::ElementsNear<std::remove_cvref_t<R>> elements_near(R&& expected, Tolerance tolerance) {
  return {std::forward<R>(expected), tolerance};
}
template <detail::Range R>
[[nodiscard]] constexpr detail::ElementsNear<std::remove_cvref_t<R>> elements_near(R&& expected, double absolute) {
  return {std::forward<R>(expected), {.absolute = absolute}};
}

// A float or a double (of the type of `expected`) at most `ulps` units in the last place from
// `expected`: as many representable numbers lie between them, counted across zero (+0 and -0
// are one). A NaN matches nothing, and an infinity only itself.
template <detail::UlpFloating F>
[[nodiscard]] constexpr detail::WithinUlps<F> within_ulps(F expected, std::uint64_t ulps) noexcept {
  return {expected, ulps};
}

// A range (anything with begin and end) with no element.
[[nodiscard]] constexpr detail::IsEmpty is_empty() noexcept { return {}; }

// A range whose number of elements matches: size_is(3), size_is(lt(10)).
template <class M>
[[nodiscard]] constexpr detail::SizeIs<detail::MatcherType<M>> size_is(M&& size) {
  return {detail::as_matcher(std::forward<M>(size))};
}

// A range with at least one element that matches.
template <class M>
[[nodiscard]] constexpr detail::Contains<detail::MatcherType<M>> contains(M&& element) {
  return {detail::as_matcher(std::forward<M>(element))};
}

// A range whose every element matches (an empty one does).
template <class M>
[[nodiscard]] constexpr detail::Each<detail::MatcherType<M>> each(M&& element) {
  return {detail::as_matcher(std::forward<M>(element))};
}

// A range of exactly these elements, in this order: each matches the matcher at its position.
template <class... Ms>
[[nodiscard]] constexpr detail::ElementsAre<detail::MatcherType<Ms>...> elements_are(Ms&&... elements) {
  return {detail::Matchers<detail::MatcherType<Ms>...>(std::in_place, std::forward<Ms>(elements)...)};
}

// A range of exactly as many elements as matchers, which can be paired so that each element
// matches a matcher of its own, in any order.
template <class... Ms>
[[nodiscard]] constexpr detail::UnorderedElementsAre<detail::MatcherType<Ms>...> unordered_elements_are(
    Ms&&... elements) {
  return {detail::Matchers<detail::MatcherType<Ms>...>(std::in_place, std::forward<Ms>(elements)...)};
}

// Every one of the matchers matches; the explanation names the first that does not.
template <class... Ms>
requires(sizeof...(Ms) > 0) [[nodiscard]] constexpr detail::AllOf<detail::MatcherType<Ms>...> all_of(Ms&&... parts) {
  return {detail::Matchers<detail::MatcherType<Ms>...>(std::in_place, std::forward<Ms>(parts)...)};
}

// At least one of the matchers matches; the explanation names the first that does.
template <class... Ms>
requires(sizeof...(Ms) > 0) [[nodiscard]] constexpr detail::AnyOf<detail::MatcherType<Ms>...> any_of(Ms&&... parts) {
  return {detail::Matchers<detail::MatcherType<Ms>...>(std::in_place, std::forward<Ms>(parts)...)};
}

// The matcher does not match; the explanation is the matcher's own of its match. The trailing
// underscore because `not` is a keyword.
template <class M>
[[nodiscard]] constexpr detail::Not<detail::MatcherType<M>> not_(  // NOLINT(readability-identifier-naming)
    M&& inner) {
  return {detail::as_matcher(std::forward<M>(inner))};
}

// A text (anything convertible to std::string_view) holding `part`, starting or ending with it.
template <detail::Textual S>
[[nodiscard]] constexpr detail::TextMatcher<detail::TextPart::Substring, std::decay_t<S>> has_substr(S&& part) {
  return {std::forward<S>(part)};
}
template <detail::Textual S>
[[nodiscard]] constexpr detail::TextMatcher<detail::TextPart::Prefix, std::decay_t<S>> starts_with(S&& part) {
  return {std::forward<S>(part)};
}
template <detail::Textual S>
[[nodiscard]] constexpr detail::TextMatcher<detail::TextPart::Suffix, std::decay_t<S>> ends_with(S&& part) {
  return {std::forward<S>(part)};
}

// A text that an ECMAScript regular expression matches whole (matches_regex), or in some part
// (contains_regex: "^" and "$" anchor it). The pattern is compiled here: an invalid one throws
// std::invalid_argument naming it.
[[nodiscard]] detail::RegexMatcher matches_regex(std::string_view pattern);
[[nodiscard]] detail::RegexMatcher contains_regex(std::string_view pattern);

}  // namespace service::harness

// check_that naming both expressions: SERVICE_CHECK_THAT(tokens, elements_are("let", "x")) fails
// with "assertion `tokens matches elements_are("let", "x")` failed" and the value, description
// and explanation; the EXPECT form returns whether the value matched. A message may follow the
// matcher.
#define SERVICE_CHECK_THAT(VALUE, MATCHER, ...) \
  static_cast<void>(                            \
      SERVICE_HARNESS_THAT_CHECK(Fatal, #VALUE " matches " #MATCHER, VALUE, MATCHER __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_EXPECT_THAT(VALUE, MATCHER, ...) \
  SERVICE_HARNESS_THAT_CHECK(NonFatal, #VALUE " matches " #MATCHER, VALUE, MATCHER __VA_OPT__(, ) __VA_ARGS__)

// check_throws_with on a statement, quoted in the report: SERVICE_CHECK_THROWS_WITH(parse("x"),
// std::invalid_argument, has_substr("port")) fails with "expected an exception of type
// std::invalid_argument from `parse("x")`, ..."; the EXPECT form returns whether it held. A
// message may follow the matcher. A statement or type with a comma outside parentheses needs
// parentheses of its own.
#define SERVICE_CHECK_THROWS_WITH(STATEMENT, TYPE, MATCHER, ...) \
  static_cast<void>(                                             \
      SERVICE_HARNESS_THROWS_WITH_CHECK(Fatal, #STATEMENT, STATEMENT, TYPE, MATCHER __VA_OPT__(, ) __VA_ARGS__))
#define SERVICE_EXPECT_THROWS_WITH(STATEMENT, TYPE, MATCHER, ...) \
  SERVICE_HARNESS_THROWS_WITH_CHECK(NonFatal, #STATEMENT, STATEMENT, TYPE, MATCHER __VA_OPT__(, ) __VA_ARGS__)
