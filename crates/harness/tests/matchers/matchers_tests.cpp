// Every matcher's description and explanation, in a table of cases (each row a test of its
// own), and the report a failed expect_that or check_that makes.

#include <array>
#include <cstdint>
#include <forward_list>
#include <limits>
#include <list>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../failure_of.hpp"
#include "is_even.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/matchers.hpp"

namespace {

namespace harness = service::harness;
using harness::all_of;
using harness::any_of;
using harness::contains;
using harness::contains_regex;
using harness::each;
using harness::elements_are;
using harness::elements_near;
using harness::ends_with;
using harness::eq;
using harness::ge;
using harness::gt;
using harness::has_substr;
using harness::is_empty;
using harness::le;
using harness::lt;
using harness::matches_regex;
using harness::ne;
using harness::near;
using harness::not_;
using harness::size_is;
using harness::starts_with;
using harness::unordered_elements_are;
using harness::within_ulps;

using Numbers = std::vector<int>;
using Texts = std::vector<std::string>;
using Nested = std::vector<std::vector<int>>;

using service::matcher_tests::IsEven;

// What a matcher makes of a value: whether it matches, its description, its explanation.
struct Outcome {
  // Holds what harness::matches returned. A row that expects true still checks both texts, since a
  // match can carry an explanation too.
  bool matched;
  // Built from the matcher alone, so it reads the same whether or not the value matched.
  std::string description;
  // Empty when the matcher has nothing to add to its description. It is not tied to failure:
  // contains(gt(2)) on {1, 3} matches and still names element 1.
  std::string explanation;
};

// T is deduced from the argument as written, so a string literal arrives as a character array and
// std::string("abc") as a string. The table uses this to run the same matcher over different kinds
// of text and container.
template <class T, class M>
Outcome outcome(const T& value, const M& matcher) {
  // The value is judged afresh by separate calls, and the matcher is taken by const reference, so
  // a matcher used here must give the same answer each time and be callable when const. The order
  // of the braces follows the members of Outcome.
  return {harness::matches(value, matcher), harness::description_of(matcher), harness::explanation_of(value, matcher)};
}

// One row of the table. Both outcomes are finished values by the time a test reads them, so the
// test body compares and runs no matcher itself.
struct Case {
  // A view, which is enough because the rows name themselves with string literals that live as
  // long as the program.
  std::string_view name;
  Outcome actual;
  Outcome expected;
};

// A NaN compares unequal even to itself, so the rows that use it on both sides show that a matcher
// does not take identical operands for a match.
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
// Subtracting two equal infinities gives NaN, not zero, so the rows with infinity on both sides
// cover a case that a plain difference against the tolerance would get wrong.
constexpr double INFINITE = std::numeric_limits<double>::infinity();

const Case CASES[] = {
    // Relations: the description says it all; integers compare across signedness.
    {"eq", outcome(3, eq(4)), {false, "is equal to 4", ""}},
    {"eq text", outcome(std::string("abc"), eq("abd")), {false, R"(is equal to "abd")", ""}},
    {"ne", outcome(3, ne(3)), {false, "is not equal to 3", ""}},
    {"lt", outcome(5, lt(3)), {false, "is less than 3", ""}},
    {"le", outcome(5, le(3)), {false, "is less than or equal to 3", ""}},
    {"gt", outcome(1, gt(3)), {false, "is greater than 3", ""}},
    {"ge", outcome(1, ge(3)), {false, "is greater than or equal to 3", ""}},
    {"ge across signedness", outcome(-1, ge(0U)), {false, "is greater than or equal to 0", ""}},
    {"le holds", outcome(3, le(3)), {true, "is less than or equal to 3", ""}},
    // near: the difference against what the tolerance allows.
    {"near absolute",
     outcome(0.75, near(0.5, 0.125)),
     {false, "is near 0.5 (absolute tolerance 0.125)", "it differs by 0.25, more than the 0.125 allowed"}},
    {"near relative",
     outcome(1010, near(1000, {.relative = 1e-3})),
     {false, "is near 1000 (relative tolerance 0.001)", "it differs by 10, more than the 1.01 allowed"}},
    {"near both",
     outcome(3.0, near(1.0, {.absolute = 0.5, .relative = 0.25})),
     {false, "is near 1 (absolute tolerance 0.5, relative tolerance 0.25)",
      "it differs by 2, more than the 0.75 allowed"}},
    {"near no tolerance",
     outcome(1.5, near(1.0, harness::Tolerance{})),
     {false, "is near 1 (absolute tolerance 0)", "it differs by 0.5, more than the 0 allowed"}},
    {"near nan",
     outcome(NAN_VALUE, near(0.0, 1.0)),
     {false, "is near 0 (absolute tolerance 1)", "a NaN is near nothing"}},
    {"near infinity",
     outcome(INFINITE, near(1.0, {.relative = 1})),
     {false, "is near 1 (relative tolerance 1)", "an infinite difference is near nothing"}},
    {"near equal infinities", outcome(INFINITE, near(INFINITE, 0.0)), {true, "is near inf (absolute tolerance 0)", ""}},
    {"near an integer", outcome(3, near(3.25, 0.5)), {true, "is near 3.25 (absolute tolerance 0.5)", ""}},
    // within_ulps: how many representable numbers apart, a NaN and an infinity apart.
    {"within_ulps one step", outcome(0.1 + 0.2, within_ulps(0.3, 1)), {true, "is within 1 ULP of 0.3", ""}},
    {"within_ulps no step",
     outcome(0.1 + 0.2, within_ulps(0.3, 0)),
     {false, "is within 0 ULPs of 0.3", "it is 1 ULP away, more than the 0 allowed"}},
    {"within_ulps float",
     outcome(1.5F, within_ulps(1.25F, 4)),
     {false, "is within 4 ULPs of 1.25", "it is 2097152 ULPs away, more than the 4 allowed"}},
    {"within_ulps nan",
     outcome(NAN_VALUE, within_ulps(NAN_VALUE, 4)),
     {false, "is within 4 ULPs of nan", "a NaN is near nothing"}},
    {"within_ulps infinity",
     outcome(INFINITE, within_ulps(std::numeric_limits<double>::max(), 4)),
     {false, "is within 4 ULPs of 1.7976931348623157e+308", "an infinity is near only itself"}},
    {"within_ulps equal infinities",
     outcome(-INFINITE, within_ulps(-INFINITE, 0)),
     {true, "is within 0 ULPs of -inf", ""}},
    {"within_ulps signed zeros", outcome(-0.0, within_ulps(0.0, 0)), {true, "is within 0 ULPs of 0", ""}},
    // elements_near: the sizes, or the first element that is not near, with both values.
    {"elements_near",
     outcome(std::vector{1.0, 2.0, 3.75}, elements_near(std::vector{1.0, 2.0, 3.5}, 0.125)),
     {false, "is near [1, 2, 3.5] element by element (absolute tolerance 0.125)",
      "element 2 is 3.75, where 3.5 is expected: it differs by 0.25, more than the 0.125 allowed"}},
    {"elements_near holds",
     outcome(std::vector{1.0, 2.0625}, elements_near(std::array{1.0, 2.0}, 0.125)),
     {true, "is near [1, 2] element by element (absolute tolerance 0.125)", ""}},
    {"elements_near relative",
     outcome(std::list<int>{1000, 2010}, elements_near(std::vector{1000, 2000}, {.relative = 1e-3})),
     {false, "is near [1000, 2000] element by element (relative tolerance 0.001)",
      "element 1 is 2010, where 2000 is expected: it differs by 10, more than the 2.0100000000000002 allowed"}},
    {"elements_near fewer",
     outcome(std::vector{1.0}, elements_near(std::vector{1.0, 2.0}, 0.5)),
     {false, "is near [1, 2] element by element (absolute tolerance 0.5)", "it has 1 element, where 2 are expected"}},
    {"elements_near more",
     outcome(std::vector{1.0, 2.0}, elements_near(std::vector{1.0}, 0.5)),
     {false, "is near [1] element by element (absolute tolerance 0.5)", "it has 2 elements, where 1 is expected"}},
    {"elements_near nan",
     outcome(std::vector{NAN_VALUE}, elements_near(std::vector{NAN_VALUE}, 1.0)),
     {false, "is near [nan] element by element (absolute tolerance 1)",
      "element 0 is nan, where nan is expected: a NaN is near nothing"}},
    {"elements_near none",
     outcome(std::vector<double>{}, elements_near(std::vector<double>{}, 0.0)),
     {true, "is near [] element by element (absolute tolerance 0)", ""}},
    // Sizes.
    {"is_empty", outcome(Numbers{1, 2}, is_empty()), {false, "is empty", "its size is 2"}},
    {"is_empty text", outcome(std::string(), is_empty()), {true, "is empty", ""}},
    {"size_is", outcome(Numbers{1, 2}, size_is(3)), {false, "has a size that is equal to 3", "its size is 2"}},
    {"size_is a matcher",
     outcome(Numbers{1, 2}, size_is(lt(2))),
     {false, "has a size that is less than 2", "its size is 2"}},
    {"size_is uncounted",
     outcome(std::forward_list<int>{1, 2, 3}, size_is(3)),
     {true, "has a size that is equal to 3", "its size is 3"}},
    // contains: which element matched, or how many did not.
    {"contains",
     outcome(Numbers{1, 2}, contains(3)),
     {false, "contains an element that is equal to 3", "none of its 2 elements matches"}},
    {"contains in one",
     outcome(Numbers{1}, contains(3)),
     {false, "contains an element that is equal to 3", "its only element does not match"}},
    {"contains in none",
     outcome(Numbers{}, contains(3)),
     {false, "contains an element that is equal to 3", "it is empty"}},
    {"contains holds",
     outcome(Numbers{1, 3}, contains(gt(2))),
     {true, "contains an element that is greater than 2", "element 1 is 3, which matches"}},
    {"contains a character",
     outcome(std::string("abc"), contains('d')),
     {false, "contains an element that is equal to 'd'", "none of its 3 elements matches"}},
    // each: the first element that does not match, and why.
    {"each", outcome(Numbers{4, 1, 5}, each(gt(3))), {false, "each element is greater than 3", "element 1 is 1"}},
    {"each nested",
     outcome(Nested{{1, 2}, {3}}, each(size_is(2))),
     {false, "each element has a size that is equal to 2", "element 1 is [3] (its size is 1)"}},
    {"each text",
     outcome(Texts{"ab", "ba"}, each(starts_with("a"))),
     {false, R"(each element starts with "a")", R"(element 1 is "ba")"}},
    {"each of none", outcome(Numbers{}, each(gt(3))), {true, "each element is greater than 3", ""}},
    {"each own matcher",
     outcome(Numbers{2, 3}, each(IsEven{})),
     {false, "each element is even", "element 1 is 3 (its remainder is 1)"}},
    // elements_are: the size, or the element and the matcher it fails.
    {"elements_are size",
     outcome(Numbers{1, 2}, elements_are(1, 2, 3)),
     {false, "has 3 elements, in order: [is equal to 1, is equal to 2, is equal to 3]", "it has 2 elements"}},
    {"elements_are element",
     outcome(Numbers{1, 5, 3}, elements_are(1, 2, 3)),
     {false, "has 3 elements, in order: [is equal to 1, is equal to 2, is equal to 3]",
      "element 1 is 5, which does not match: is equal to 2"}},
    {"elements_are texts",
     outcome(Texts{"let", "x", "y"}, elements_are("let", "x", has_substr("="))),
     {false, R"(has 3 elements, in order: [is equal to "let", is equal to "x", has substring "="])",
      R"(element 2 is "y", which does not match: has substring "=")"}},
    {"elements_are nested",
     outcome(Nested{{1}, {2, 3}}, elements_are(size_is(1), size_is(1))),
     {false, "has 2 elements, in order: [has a size that is equal to 1, has a size that is equal to 1]",
      "element 1 is [2, 3], which does not match: has a size that is equal to 1 (its size is 2)"}},
    {"elements_are none", outcome(Numbers{7}, elements_are()), {false, "is empty", "it has 1 element"}},
    {"elements_are uncounted",
     outcome(std::forward_list<int>{1, 2, 3}, elements_are(1, 2)),
     {false, "has 2 elements, in order: [is equal to 1, is equal to 2]", "it has 3 elements"}},
    {"elements_are list",
     outcome(std::list<int>{1, 2}, elements_are(1, 2)),
     {true, "has 2 elements, in order: [is equal to 1, is equal to 2]", ""}},
    // unordered_elements_are: a matcher nothing matches, an element nothing matches, or the pairing.
    {"unordered holds",
     outcome(Numbers{1, 2, 3}, unordered_elements_are(3, 1, 2)),
     {true, "has 3 elements, in any order: [is equal to 3, is equal to 1, is equal to 2]", ""}},
    {"unordered size",
     outcome(Numbers{1}, unordered_elements_are(1, 2)),
     {false, "has 2 elements, in any order: [is equal to 1, is equal to 2]", "it has 1 element"}},
    {"unordered matcher unmatched",
     outcome(Numbers{1, 2, 5}, unordered_elements_are(1, 2, 4)),
     {false, "has 3 elements, in any order: [is equal to 1, is equal to 2, is equal to 4]",
      "no element matches: is equal to 4"}},
    {"unordered element unmatched",
     outcome(Numbers{1, 2, 7}, unordered_elements_are(1, 2, lt(3))),
     {false, "has 3 elements, in any order: [is equal to 1, is equal to 2, is less than 3]",
      "element 2 is 7, which matches none of them"}},
    {"unordered pairing",
     outcome(Numbers{1, 1, 2}, unordered_elements_are(1, 2, 2)),
     {false, "has 3 elements, in any order: [is equal to 1, is equal to 2, is equal to 2]",
      "at most 2 of its 3 elements can each be paired with a matcher of their own"}},
    // A pairing found only by moving an earlier choice: 1 may take either matcher, 2 only the first.
    {"unordered augmenting",
     outcome(Numbers{1, 2}, unordered_elements_are(lt(3), lt(2))),
     {true, "has 2 elements, in any order: [is less than 3, is less than 2]", ""}},
    {"unordered none", outcome(Numbers{}, unordered_elements_are()), {true, "is empty", ""}},
    // all_of, any_of, not_: which part decided.
    {"all_of",
     outcome(7, all_of(gt(1), lt(5))),
     {false, "(is greater than 1) and (is less than 5)", "it does not match: is less than 5"}},
    {"all_of nested",
     outcome(Numbers{1, 2}, all_of(size_is(2), each(gt(1)))),
     {false, "(has a size that is equal to 2) and (each element is greater than 1)",
      "it does not match: each element is greater than 1 (element 0 is 1)"}},
    {"any_of", outcome(3, any_of(lt(1), gt(5))), {false, "(is less than 1) or (is greater than 5)", ""}},
    {"any_of nested",
     outcome(Numbers{0, 1}, any_of(each(gt(0)), is_empty())),
     {false, "(each element is greater than 0) or (is empty)", "element 0 is 0; its size is 2"}},
    {"any_of nested in each",
     outcome(Nested{{1}, {0}}, each(any_of(each(gt(0)), is_empty()))),
     {false, "each element (each element is greater than 0) or (is empty)",
      "element 1 is [0] (element 0 is 0; its size is 1)"}},
    {"any_of holds",
     outcome(3, any_of(lt(1), eq(3))),
     {true, "(is less than 1) or (is equal to 3)", "it matches: is equal to 3"}},
    {"not_", outcome(3, not_(eq(3))), {false, "not (is equal to 3)", ""}},
    {"not_ contains",
     outcome(Numbers{1, 5}, not_(contains(5))),
     {false, "not (contains an element that is equal to 5)", "element 1 is 5, which matches"}},
    {"not_ any_of",
     outcome(3, not_(any_of(lt(1), eq(3)))),
     {false, "not ((is less than 1) or (is equal to 3))", "it matches: is equal to 3"}},
    // Texts, their descriptions escaped as values are.
    {"has_substr", outcome(std::string_view("hello"), has_substr("a\tb")), {false, R"(has substring "a\tb")", ""}},
    {"starts_with", outcome("hello", starts_with(std::string("he"))), {true, R"(starts with "he")", ""}},
    {"ends_with", outcome(std::string("hello"), ends_with("he")), {false, R"(ends with "he")", ""}},
    {"matches_regex whole",
     outcome(std::string("took 12 ms"), matches_regex("took [0-9]+")),
     {false, R"(matches the regular expression "took [0-9]+")", ""}},
    {"matches_regex ecmascript",
     outcome(std::string_view("12 ms"), matches_regex(R"x(\d+ (ms|s))x")),
     {true, R"x(matches the regular expression "\\d+ (ms|s)")x", ""}},
    {"contains_regex",
     outcome(std::string("took 12 ms"), contains_regex("took [0-9]+")),
     {true, R"(contains a match of the regular expression "took [0-9]+")", ""}},
    {"contains_regex anchored",
     outcome(std::string("took 12 ms"), contains_regex("^[0-9]")),
     {false, R"(contains a match of the regular expression "^[0-9]")", ""}},
};

// The three comparisons use the expect form, which reports a failure and goes on, so a row whose
// wording changed shows the description and the explanation together.
SERVICE_TEST_ROWS("matcher", CASES, const Case& row) {
  // The third argument labels the comparison. Without it a failed row would not say which of the
  // three parts differed.
  harness::expect_eq(row.actual.matched, row.expected.matched, "matched");
  harness::expect_eq(row.actual.description, row.expected.description, "description");
  // Compared even when the expected text is empty, so a matcher that starts to explain itself
  // where it used to stay silent fails its row.
  harness::expect_eq(row.actual.explanation, row.expected.explanation, "explanation");
}

// A near matcher judges as check_near does, on the same values.
struct NearCase {
  // The rows carry no expected verdict. check_near supplies it, and the test asks only that the
  // matcher agrees.
  std::string_view name;
  double actual;
  double expected;
  // An empty initialiser leaves no tolerance at all, so only values that compare equal pass: 0.1 +
  // 0.2 against 0.3 is one ULP off and fails, while two equal infinities pass.
  harness::Tolerance tolerance;
};

// Values sit on either side of each bound. 1.0 and 1.5 differ by exactly 0.5, which binary holds
// without rounding, so 0.5 tests whether the bound itself is allowed and 0.49 falls just short.
// For the relative rows 1e-9 of about 1e9 allows roughly 1, so a difference of 1 is at the edge
// and a difference of 2 is clearly past it.
constexpr NearCase NEAR_CASES[] = {
    {"sum within 1e-15", 0.1 + 0.2, 0.3, {.absolute = 1e-15}},
    {"exact without tolerance", 0.1 + 0.2, 0.3, {}},
    {"at the absolute bound", 1.0, 1.5, {.absolute = 0.5}},
    {"past the absolute bound", 1.0, 1.5, {.absolute = 0.49}},
    {"relative to the larger", 1e9, 1e9 + 1, {.relative = 1e-9}},
    {"relative too tight", 1e9, 1e9 + 2, {.relative = 1e-9}},
    {"negative values", -2.0, -2.1, {.absolute = 0.2}},
    {"nan", NAN_VALUE, NAN_VALUE, {.absolute = 1}},
    {"infinity", INFINITE, 1, {.relative = 1}},
    {"equal infinities", INFINITE, INFINITE, {}},
};

// Guards against the matcher and the check drifting apart. A change to how one of them treats
// tolerance, NaN or infinity has to be made in the other as well, or a row here fails.
SERVICE_TEST_ROWS("matcher_near_judges_as_check_near", NEAR_CASES, const NearCase& row) {
  const harness::UnrecordedChecks unrecorded;  // check_near's verdict is read, not recorded
  // Starts as true because check_near has no result to read: returning normally is its yes, and
  // the handler below is the one place that turns the verdict to no.
  bool near_by_check = true;
  try {
    // A failed check leaves by throwing CheckFailure. Only that type is caught, so another
    // exception is not mistaken for the verdict "not near" and escapes the body.
    harness::check_near(row.actual, row.expected, row.tolerance);
  } catch (const harness::CheckFailure&) {
    near_by_check = false;
  }
  // The matcher gets the row's values in the same roles as check_near did: the actual value is
  // judged, and the expected one is built into the matcher with the tolerance.
  harness::check_eq(harness::matches(row.actual, near(row.expected, row.tolerance)), near_by_check);
}

// The ULP distance on the bits: across zero, at the ends of the finite numbers, in both types.
struct UlpCase {
  std::string_view name;
  // Already the result of ulps_between, computed in the table's initialiser, so the test only
  // compares two integers.
  std::uint64_t distance;
  // Unsigned and 64 bits wide because the largest distance between doubles, 0xFFE0000000000000, is
  // above the range of a signed 64-bit integer. The float rows use the same type, although their
  // distances fit in 32 bits.
  std::uint64_t expected;
};

// The smallest positive double, one representable step above zero. Multiplying it by a small
// integer therefore moves by that many steps, which is how the table places values around zero.
constexpr double SUBNORMAL = std::numeric_limits<double>::denorm_min();
// A step depends on the type, so float needs a constant of its own: the double's smallest
// subnormal is far too small for a float and would become zero.
constexpr float FLOAT_SUBNORMAL = std::numeric_limits<float>::denorm_min();
// The last finite double, one step below infinity. It marks where counting steps and treating
// infinity as a special value give different answers.
constexpr double LARGEST = std::numeric_limits<double>::max();
// From -infinity to +infinity: every finite double's key and the two infinities', less one.
constexpr std::uint64_t INFINITIES_APART = 0xFFE0000000000000U;

// The table is constexpr, so ulps_between has to stay usable in constant expressions or this stops
// compiling. Both zeros count as one point: from -SUBNORMAL to SUBNORMAL is 2 steps, not 3.
// Infinity lies 0x7FF0000000000000 steps from zero in a double and 0x7F800000 in a float, so the
// distance between the two infinities is twice that, 0xFFE0000000000000 and 0xFF000000.
constexpr UlpCase ULP_CASES[] = {
    {"equal", harness::detail::ulps_between(1.0, 1.0), 0},
    {"signed zeros", harness::detail::ulps_between(-0.0, 0.0), 0},
    {"next after one", harness::detail::ulps_between(1.0, 1.0 + std::numeric_limits<double>::epsilon()), 1},
    {"either order", harness::detail::ulps_between(1.0 + std::numeric_limits<double>::epsilon(), 1.0), 1},
    {"zero to the smallest subnormal", harness::detail::ulps_between(-0.0, SUBNORMAL), 1},
    {"across zero", harness::detail::ulps_between(-SUBNORMAL, SUBNORMAL), 2},
    {"across zero twice as far", harness::detail::ulps_between(-2 * SUBNORMAL, SUBNORMAL), 3},
    {"largest to infinity", harness::detail::ulps_between(LARGEST, INFINITE), 1},
    {"infinity to infinity", harness::detail::ulps_between(-INFINITE, INFINITE), INFINITIES_APART},
    {"negative numbers", harness::detail::ulps_between(-1.0, -1.0 - std::numeric_limits<double>::epsilon()), 1},
    {"float across zero", harness::detail::ulps_between(-FLOAT_SUBNORMAL, FLOAT_SUBNORMAL), 2},
    {"float signed zeros", harness::detail::ulps_between(0.0F, -0.0F), 0},
    {"float infinity to infinity",
     harness::detail::ulps_between(-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()),
     0xFF000000U},
};

// Exact equality is right here, since the distances are integers and an error of one step is the
// kind of mistake the rows are there to find.
SERVICE_TEST_ROWS("ulps_between", ULP_CASES, const UlpCase& row) { harness::check_eq(row.distance, row.expected); }

// Which values within_ulps lets through, at the edges: across zero, next to infinity, NaN.
struct UlpMatchCase {
  // Names the pair and the allowance in words, since the row itself keeps only the two verdicts
  // and not the values that led to them.
  std::string_view name;
  // The matcher's verdict, taken while the table is initialised.
  bool matched;
  bool expected;
};

// The allowance is inclusive: -LARGEST and LARGEST are each one step inside an infinity, so
// INFINITIES_APART - 2 just reaches and INFINITIES_APART - 3 does not. Infinity and NaN are
// decided apart from the distance. LARGEST is one step from infinity, yet an allowance of 1 does
// not let it through, and for a NaN even the largest 64-bit allowance does not help.
const UlpMatchCase ULP_MATCH_CASES[] = {
    {"across zero within 2", harness::matches(-SUBNORMAL, within_ulps(SUBNORMAL, 2)), true},
    {"across zero within 1", harness::matches(-SUBNORMAL, within_ulps(SUBNORMAL, 1)), false},
    {"signed zeros within 0", harness::matches(0.0F, within_ulps(-0.0F, 0)), true},
    {"largest within 1 of infinity", harness::matches(LARGEST, within_ulps(INFINITE, 1)), false},
    {"infinity within any of the largest",
     harness::matches(INFINITE, within_ulps(LARGEST, std::numeric_limits<std::uint64_t>::max())), false},
    {"infinities of both signs", harness::matches(-INFINITE, within_ulps(INFINITE, INFINITIES_APART)), false},
    {"nan within any of itself",
     harness::matches(NAN_VALUE, within_ulps(NAN_VALUE, std::numeric_limits<std::uint64_t>::max())), false},
    {"a number within any of nan",
     harness::matches(1.0, within_ulps(NAN_VALUE, std::numeric_limits<std::uint64_t>::max())), false},
    {"the widest finite span", harness::matches(-LARGEST, within_ulps(LARGEST, INFINITIES_APART - 2)), true},
    {"one short of the widest", harness::matches(-LARGEST, within_ulps(LARGEST, INFINITIES_APART - 3)), false},
};

// A failed row shows only two booleans, so the row's name has to say which edge was missed.
SERVICE_TEST_ROWS("within_ulps", ULP_MATCH_CASES, const UlpMatchCase& row) {
  harness::check_eq(row.matched, row.expected);
}

using service::harness::testing::failure_of;
using service::harness::testing::ReportCase;

// The whole report is compared as text, line breaks and indentation included, so a change of
// layout in the harness has to be carried into these strings.
SERVICE_TEST("matcher_report_of_elements_near_names_the_element_and_both_values") {
  // failure_of runs the body and hands back the report of the check that failed in it, so the
  // failure expected here becomes a value to compare. The numbers are sums of powers of two, which
  // makes the difference print as exactly 0.125. Elements 0 and 1 are equal, so the report has to
  // skip them and name element 2.
  harness::check_eq(failure_of([] {
                      harness::check_that(std::vector{0.5, 0.25, 0.125},
                                          elements_near(std::vector{0.5, 0.25, 0.25}, {.absolute = 1e-3}));
                    }),
                    std::string_view("assertion `value matches expected` failed\n"
                                     "  value: [0.5, 0.25, 0.125]\n"
                                     "  expected: is near [0.5, 0.25, 0.25] element by element (absolute tolerance "
                                     "0.001)\n"
                                     "  because: element 2 is 0.125, where 0.25 is expected: it differs by 0.125, "
                                     "more than the 0.001 allowed"));
  // The distance shows that the steps are counted in float: from 0.25 to 0.5 is one doubling,
  // which holds 2^23 = 8388608 floats. Counted as doubles the same gap would be 2^52. The expect
  // form is used here and the check form above, and failure_of reads the report of either.
  harness::check_eq(failure_of([] { harness::expect_that(0.5F, within_ulps(0.25F, 1), "the ratio"); }),
                    std::string_view("assertion `value matches expected` failed: the ratio\n"
                                     "  value: 0.5\n"
                                     "  expected: is within 1 ULP of 0.25\n"
                                     "  because: it is 8388608 ULPs away, more than the 1 allowed"));
}

// Fixes the order of a report's parts: the message closes the first line, then come the value, the
// description and the explanation, and the context stands last.
SERVICE_TEST("matcher_report_shows_value_description_explanation_message_and_contexts") {
  // Has to stay in scope for both checks below. It is opened outside the bodies given to
  // failure_of and still appears in their reports, since it applies to the checks made while it
  // lives.
  const harness::Context table("the token table");
  // Element 0 matches its matcher, so the explanation has to name element 1, the first that does
  // not: 5 against "is equal to 2".
  harness::check_eq(failure_of([] {
                      harness::check_that(Numbers{1, 5}, elements_are(1, 2), "the tokens");
                    }),
                    std::string_view("assertion `value matches expected` failed: the tokens\n"
                                     "  value: [1, 5]\n"
                                     "  expected: has 2 elements, in order: [is equal to 1, is equal to 2]\n"
                                     "  because: element 1 is 5, which does not match: is equal to 2\n"
                                     "context: the token table"));
  // No explanation, no line for it; a plain value stands for eq.
  harness::check_eq(failure_of([] { harness::expect_that(std::string("abc"), "abd"); }),
                    std::string_view("assertion `value matches expected` failed\n"
                                     "  value: \"abc\"\n"
                                     "  expected: is equal to \"abd\"\n"
                                     "context: the token table"));
}

// A huge value, and a huge expected one, are each shown as their head and tail with their length
// (docs/reports.md), not whole.
SERVICE_TEST("matcher_report_bounds_a_huge_value_and_description") {
  // 2^20 = 1048576 characters. The letter needs no escaping, so the quoted form is longer by the
  // two quotation marks alone and the lengths below can be worked out by hand.
  const std::string huge(std::size_t{1} << 20U, 'a');
  // The quoted value has 1048576 + 2 = 1048578 bytes. The report keeps 2048 at each end, and a
  // quotation mark takes one of them, which leaves 2047 letters on either side. Left out are
  // 1048578 - 4096 = 1044482.
  harness::check_eq(failure_of([&] { harness::expect_that(huge, has_substr("needle")); }),
                    "assertion `value matches expected` failed\n  value: \"" + std::string(2047, 'a') +
                        "<... 1044482 of 1048578 bytes left out ...>" + std::string(2047, 'a') +
                        "\"\n  expected: has substring \"needle\"");
  // Here the matcher's text is huge and the value short, so the limit has to apply to the
  // description as well as to the value. The report is kept in a variable because its two ends are
  // compared separately.
  const std::string expected = failure_of([&] { harness::expect_that(std::string("abc"), has_substr(huge)); });
  // Only the start is compared, with a few letters to show that the text itself follows the
  // opening words. How much was kept at the head follows from the count in the next check.
  harness::check_starts_with(expected,
                             "assertion `value matches expected` failed\n  value: \"abc\"\n"
                             "  expected: has substring \"aaaa");
  // The limit counts the whole description, not just the text in it: the words and opening
  // quotation mark before the letters take 15 bytes and the closing mark one, so 1048576 + 16 =
  // 1048592, less the 4096 kept, is 1044496.
  harness::check_ends_with(expected, "<... 1044496 of 1048592 bytes left out ...>" + std::string(2047, 'a') + '"');
}

// The passing side of the checks: the reports above would look the same if a check failed on
// everything, so these lines need a success to go through.
SERVICE_TEST("matcher_checks_pass_on_a_plain_value_and_across_signedness") {
  // expect_that returns whether the value matched, and that result is checked as well, so the line
  // tests the return value and not just that no failure was reported.
  harness::check(harness::expect_that(Numbers{1, 2}, Numbers{1, 2}), "a plain value is compared");
  // With the built-in operator -1 would first become the largest unsigned value, and -1 < 0U would
  // be false. The matcher compares the numbers themselves.
  harness::check(harness::expect_that(-1, lt(0U)), "integers compare by value across signedness");
  // The check form gives no result to test. That it passed shows in the body reaching its end
  // without a throw.
  harness::check_that("abc", has_substr("b"));
}

// A name the quoting checks quote as written, not as it expands.
#define LIMIT 30

// The quoting forms of the matcher check name both expressions as written; fatal and non-fatal
// report alike, and a message closes the first line.
struct QuotedThatCase {
  // Each row runs the same check in both forms, which is why it holds two functions and a single
  // report.
  std::string_view name;
  // A plain function pointer, so the table can be constexpr. A lambda converts to one only if it
  // captures nothing, so what a row uses must be reachable without a capture, as DELAYS is at
  // namespace scope.
  void (*check)();
  // The non-fatal form returns its verdict, which the rows cast to void because the report is what
  // they are after.
  void (*expect)();
  // Shared by both forms. A difference between their wordings fails the row on one of the two
  // comparisons.
  std::string_view report;
};

// Its name is part of the expected reports, since the macros quote it, so renaming it means
// changing those strings too. The rows read it when their functions run, not when the table is
// built.
const Numbers DELAYS{10, 40};

// The first line of a report quotes the source and the description shows the value: LIMIT stays
// LIMIT in the quotation while the description says 30, and gt(LIMIT + 20) is described as "is
// greater than 50". Commas inside the parentheses of a matcher do not split the macro's arguments,
// which the last row relies on.
constexpr QuotedThatCase QUOTED_THAT_CASES[] = {
    {"a matcher", [] { SERVICE_CHECK_THAT(DELAYS, each(le(LIMIT))); },
     [] { static_cast<void>(SERVICE_EXPECT_THAT(DELAYS, each(le(LIMIT)))); },
     "assertion `DELAYS matches each(le(LIMIT))` failed\n"
     "  value: [10, 40]\n"
     "  expected: each element is less than or equal to 30\n"
     "  because: element 1 is 40"},
    {"a plain value and a message", [] { SERVICE_CHECK_THAT(DELAYS.size(), 3U, "two delays"); },
     [] { static_cast<void>(SERVICE_EXPECT_THAT(DELAYS.size(), 3U, "two delays")); },
     "assertion `DELAYS.size() matches 3U` failed: two delays\n"
     "  value: 2\n"
     "  expected: is equal to 3"},
    {"a matcher with commas", [] { SERVICE_CHECK_THAT(DELAYS, elements_are(10, gt(LIMIT + 20))); },
     [] { static_cast<void>(SERVICE_EXPECT_THAT(DELAYS, elements_are(10, gt(LIMIT + 20)))); },
     "assertion `DELAYS matches elements_are(10, gt(LIMIT + 20))` failed\n"
     "  value: [10, 40]\n"
     "  expected: has 2 elements, in order: [is equal to 10, is greater than 50]\n"
     "  because: element 1 is 40, which does not match: is greater than 50"},
};

SERVICE_TEST_ROWS("quoted_that", QUOTED_THAT_CASES, const QuotedThatCase& row) {
  // The fatal form runs first. Its failure is taken up by failure_of, so the body goes on to the
  // non-fatal form below.
  harness::check_eq(failure_of(row.check), row.report);
  harness::check_eq(failure_of(row.expect), row.report);
}

SERVICE_TEST("quoted_that_passes_and_its_expect_form_returns_true") {
  // Passing a message along with a check that succeeds must change nothing: the body simply goes
  // on to the next line.
  SERVICE_CHECK_THAT(DELAYS, contains(40), "a message");
  // Both operands have to be true for the comparison to hold, and the second is evaluated only if
  // the first is. It repeats the comparison of -1 with 0U through the macro, which must keep the
  // operand types for it to work.
  harness::check_eq(SERVICE_EXPECT_THAT(DELAYS, size_is(2)) && SERVICE_EXPECT_THAT(-1, lt(0U)), true);
}

// Throws on each call, with a message of 8 characters, the number the size_is row expects in its
// explanation. Being a std::invalid_argument, it can also be caught as std::logic_error or
// std::exception, and the reports still name the type thrown.
void parse_port() { throw std::invalid_argument("bad port"); }

// What check_throws_with says: nothing thrown, another type, or a message that does not match
// (with the type thrown, the message, the matcher's description and explanation); the quoting
// forms name the statement.
constexpr ReportCase THROWS_WITH_CASES[] = {
    {"another message", [] { harness::check_throws_with<std::invalid_argument>(parse_port, has_substr("host")); },
     "expected an exception of type std::invalid_argument whose message matches, but caught std::invalid_argument "
     "whose message does not\n"
     "  message: \"bad port\"\n"
     "  expected: has substring \"host\""},
    {"a base type and a plain text",
     [] { static_cast<void>(harness::expect_throws_with<std::logic_error>(parse_port, "bad host", "the parser")); },
     "expected an exception of type std::logic_error whose message matches, but caught std::invalid_argument whose "
     "message does not: the parser\n"
     "  message: \"bad port\"\n"
     "  expected: is equal to \"bad host\""},
    {"with an explanation", [] { harness::check_throws_with<std::exception>(parse_port, size_is(lt(4))); },
     "expected an exception of type std::exception whose message matches, but caught std::invalid_argument whose "
     "message does not\n"
     "  message: \"bad port\"\n"
     "  expected: has a size that is less than 4\n"
     "  because: its size is 8"},
    {"nothing thrown", [] { harness::check_throws_with<std::invalid_argument>([] {}, has_substr("port")); },
     "expected an exception of type std::invalid_argument, but none was thrown"},
    {"another type",
     [] {
       // The message is the expected one and only the type is wrong, since std::runtime_error does
       // not derive from std::invalid_argument. The report therefore shows that a matching message
       // does not make up for the type.
       harness::check_throws_with<std::invalid_argument>([] { throw std::runtime_error("bad port"); }, "bad port");
     },
     "expected an exception of type std::invalid_argument, but caught std::runtime_error: bad port"},
    {"no std::exception", [] { harness::check_throws_with<std::exception>([] { throw 7; }, has_substr("port")); },
     "expected an exception of type std::exception, but caught int"},
    {"quoted",
     [] { SERVICE_CHECK_THROWS_WITH(parse_port(), std::invalid_argument, starts_with("port"), "the parser"); },
     "expected an exception of type std::invalid_argument from `parse_port()` whose message matches, but caught "
     "std::invalid_argument whose message does not: the parser\n"
     "  message: \"bad port\"\n"
     "  expected: starts with \"port\""},
    {"quoted nothing thrown",
     [] { static_cast<void>(SERVICE_EXPECT_THROWS_WITH(static_cast<void>(0), std::exception, "bad port")); },
     "expected an exception of type std::exception from `static_cast<void>(0)`, but none was thrown"},
    {"quoted another type",
     [] { SERVICE_CHECK_THROWS_WITH(throw std::runtime_error("x"), std::invalid_argument, "x"); },
     "expected an exception of type std::invalid_argument from `throw std::runtime_error(\"x\")`, but caught "
     "std::runtime_error: x"},
    {"quoted as written", [] { SERVICE_CHECK_THROWS_WITH(throw LIMIT, std::exception, "x"); },
     "expected an exception of type std::exception from `throw LIMIT`, but caught int"},
    // A failed check inside is its own report.
    {"a failed check inside", [] { harness::check_throws_with<std::exception>([] { harness::check_eq(1, 2); }, "x"); },
     "assertion `left == right` failed\n  left: 1\n right: 2"},
};

// The body is run as it stands, so a row can hold a fatal, a non-fatal or a quoting form, and they
// are all judged by their report alone.
SERVICE_TEST_ROWS("throws_with", THROWS_WITH_CASES, const ReportCase& row) {
  harness::check_eq(failure_of(row.body), row.report);
}

SERVICE_TEST("throws_with_passes_a_matching_message") {
  // The thrown type is asked for exactly, and the matcher needs to find only a part of the
  // message.
  harness::check_throws_with<std::invalid_argument>(parse_port, has_substr("port"));
  // A base type is enough for the exception to count. A plain text stands for equality, so it has
  // to be the whole message and not a part of it.
  harness::check_throws_with<std::exception>(parse_port, "bad port");
  // The matchers are combined with all_of because the form takes one matcher, and the argument
  // after it is the message. The comma between the two parts is protected by the parentheses of
  // all_of.
  SERVICE_CHECK_THROWS_WITH(parse_port(), std::logic_error, all_of(starts_with("bad"), ends_with("port")));
  // The expect forms return true when type and message both fit. matches_regex has to cover the
  // whole message, which "bad [a-z]+" does for "bad port".
  harness::check_eq(harness::expect_throws_with<std::invalid_argument>(parse_port, matches_regex("bad [a-z]+")) &&
                        SERVICE_EXPECT_THROWS_WITH(parse_port(), std::invalid_argument, "bad port", "a message"),
                    true);
}

// A matcher whose description throws still fails its check, with a placeholder naming the error.
struct Unprintable {
  // Throws before anything is written, so the report has no partial description to fall back on.
  void describe(harness::Description& /*out*/) const { throw std::runtime_error("no words"); }
  // Returns false so that the check fails and has to ask for the description. It leaves the
  // explanation untouched, which is why the report expected below has no "because" line.
  bool match(int /*value*/, harness::Explanation& /*why*/) const { return false; }
};

// The error raised while writing the report must not replace the failure being reported: the value
// is still shown, and the error's type and message stand where the description would be.
SERVICE_TEST("matcher_whose_description_throws_still_fails") {
  harness::check_eq(failure_of([] { harness::expect_that(1, Unprintable{}); }),
                    std::string_view("assertion `value matches expected` failed\n"
                                     "  value: 1\n"
                                     "  expected: <could not be written: std::runtime_error: no words>"));
}

SERVICE_TEST("matcher_invalid_regular_expression_throws_naming_it") {
  // The expression is compiled when the matcher is made, so a bad one throws here, before a value
  // is matched. The group opened in "(a" is not closed. check_throws hands back the exception it
  // caught, whose text is compared next.
  const auto error = harness::check_throws<std::invalid_argument>([] { static_cast<void>(matches_regex("(a")); });
  // The closing part of the message is the standard library's own wording, which differs between
  // implementations. It is taken from a std::regex_error with the same code instead of being
  // written out, so the test holds with any of them.
  harness::check_eq(std::string_view(error.what()),
                    "the regular expression \"(a\" is not valid: " +
                        std::string(std::regex_error(std::regex_constants::error_paren).what()));
}

SERVICE_TEST("matcher_copies_keep_their_compiled_expression") {
  // Const and left alone from here on, so it can serve at the end as the reference for what the
  // copies should still describe.
  const auto original = contains_regex("[0-9]+ ms");
  // Not const, because it is moved from and assigned to further down.
  auto copy = original;
  // Used before the move, so that a fault in copying would show here and not be taken for one in
  // moving.
  harness::check(harness::matches("took 12 ms", copy));
  auto moved = std::move(copy);
  copy = moved;  // assigned back after the move
  // Both are used after the assignment: the one assigned to must work again, and the one assigned
  // from must not have lost its expression. The two texts differ but both have digits followed by
  // " ms".
  harness::check(harness::matches("took 12 ms", copy) && harness::matches("took 3 ms", moved));
  // The description is state as well, so it has to survive the copy and the move just as the
  // expression does.
  harness::check_eq(harness::description_of(original), harness::description_of(moved));
}

}  // namespace

// No table is passed, unlike a program that lists its tests itself: the tests are those defined
// with SERVICE_TEST and SERVICE_TEST_ROWS above. The result becomes the exit status of the
// process, so it has to be returned.
int main(int argc, char** argv) { return harness::run_all(argc, argv); }
