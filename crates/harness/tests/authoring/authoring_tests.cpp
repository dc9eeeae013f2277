// The test-author layer tested in-process, on itself: each table registered with
// SERVICE_TEST_ROWS, so every row is a test (and a CTest entry) of its own.

#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "../failure_of.hpp"
#include "authoring/section_tracker.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/cases.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/section.hpp"
#include "text/line_diff.hpp"
#include "text/text.hpp"

namespace {

namespace harness = service::harness;

using service::harness::testing::failure_of;
using service::harness::testing::ReportCase;

// `shown` is the whole text line_diff must return, from its leading newline to its last quote.
// That newline lets a report append the text straight after its own last line. Numbers after "-"
// count the left's lines, and numbers after "+" count the right's.
struct DiffCase {
  std::string_view name;
  std::string_view left;
  std::string_view right;
  std::string_view shown;
};

constexpr DiffCase DIFF_CASES[] = {
    {.name = "equal", .left = "a\nb", .right = "a\nb", .shown = ""},
    {.name = "one line changed",
     .left = "a\nb\nc",
     .right = "a\nB\nc",
     .shown = "\n lines that differ (- left, + right):\n  - 2: \"b\"\n  + 2: \"B\""},
    {.name = "line added at the end",
     .left = "a\nb",
     .right = "a\nb\nc",
     .shown = "\n lines that differ (- left, + right):\n  + 3: \"c\""},
    {.name = "line removed in the middle",
     .left = "a\nb\nc",
     .right = "a\nc",
     .shown = "\n lines that differ (- left, + right):\n  - 2: \"b\""},
    {.name = "trailing newline",
     .left = "a\n",
     .right = "a",
     .shown = "\n lines that differ (- left, + right):\n  - 2: \"\""},
    {.name = "control bytes escaped",
     .left = "x\ty",
     .right = "x y",
     .shown = "\n lines that differ (- left, + right):\n  - 1: \"x\\ty\"\n  + 1: \"x y\""},
};

SERVICE_TEST_ROWS("line_diff", DIFF_CASES, const DiffCase& row) {
  harness::check_eq(harness::line_diff(row.left, row.right), row.shown);
}

// Texts too long to align line by line are compared at the same positions: still only the
// lines that differ are shown.
SERVICE_TEST("line_diff_of_very_long_texts_shows_only_the_lines_that_differ") {
  constexpr int LINES = 3000;  // LINES * LINES pairs is past what is aligned
  std::string left;
  std::string right;
  for (int line = 1; line <= LINES; ++line) {
    left += "line " + std::to_string(line) + "\n";
    right += (line == 1500 ? std::string("changed") : "line " + std::to_string(line)) + "\n";
  }
  harness::check_eq(harness::line_diff(left, right),
                    "\n lines that differ (- left, + right):\n  - 1500: \"line 1500\"\n  + 1500: \"changed\"");
}

// A text mismatch shows the lines that differ when either side has several, not only both.
struct MismatchCase {
  std::string_view name;
  std::string_view left;
  std::string_view right;
  // The full failure text: the two values, quoted and escaped so each stays on one line, then the
  // line diff with its real line breaks. With one line on each side the diff part is absent,
  // because the two values already show it.
  std::string_view report;
};

constexpr MismatchCase MISMATCH_CASES[] = {
    {.name = "only the left of several lines",
     .left = "a\nb",
     .right = "a",
     .report = "assertion `left == right` failed\n  left: \"a\\nb\"\n right: \"a\"\n"
               " lines that differ (- left, + right):\n  - 2: \"b\""},
    {.name = "only the right of several lines",
     .left = "a",
     .right = "a\nb",
     .report = "assertion `left == right` failed\n  left: \"a\"\n right: \"a\\nb\"\n"
               " lines that differ (- left, + right):\n  + 2: \"b\""},
    {.name = "both of one line",
     .left = "a",
     .right = "b",
     .report = "assertion `left == right` failed\n  left: \"a\"\n right: \"b\""},
};

SERVICE_TEST_ROWS("text_mismatch", MISMATCH_CASES, const MismatchCase& row) {
  // The inner check is meant to fail, and failure_of turns that failure into text. The outer check
  // compares the text and is the one that decides this test.
  harness::check_eq(failure_of([&] { harness::check_eq(row.left, row.right); }), row.report);
}

// A value's text past 4096 bytes (docs/reports.md) is shown as its first and last 2048 bytes,
// what was left out and its whole length between them; at the bound it is shown whole.
struct LongValueCase {
  std::string_view name;
  // An owning std::string, unlike the views in the tables above, because the rows build their
  // texts at run time. That is also why LONG_VALUE_CASES is const and not constexpr.
  std::string left;  // compared with "x"
  std::string shown;
};

// Keep this above LONG_VALUE_CASES: objects at namespace scope in one file are initialized in the
// order they are defined, and the table's last row reads this one while it is being built.
const std::string ACCENT = "\xc3\xa9";  // two bytes: a cut between them would not be UTF-8

// Joins `count` copies of `text`, where std::string(count, char) can repeat just a single byte. A
// count of 0 gives an empty string.
std::string repeated(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += text;
  }
  return out;
}

// The two quotes count towards the length. 4094 letters make 4096 bytes, which is the bound; 4095
// make 4097, so each half keeps its quote and 2047 letters, and 1 byte goes. For "head and tail",
// 6002 - 4096 = 1906. For two-byte characters, 2047 bytes after the quote hold 1023 whole
// characters and one odd byte, which is dropped on both sides: 6002 - 2 * 2047 = 1908.
const LongValueCase LONG_VALUE_CASES[] = {
    {.name = "at the bound", .left = std::string(4094, 'a'), .shown = '"' + std::string(4094, 'a') + '"'},
    {.name = "one byte past it",
     .left = std::string(4095, 'a'),
     .shown = '"' + std::string(2047, 'a') + "<... 1 of 4097 bytes left out ...>" + std::string(2047, 'a') + '"'},
    {.name = "head and tail",
     .left = std::string(3000, 'a') + std::string(3000, 'b'),
     .shown = '"' + std::string(2047, 'a') + "<... 1906 of 6002 bytes left out ...>" + std::string(2047, 'b') + '"'},
    {.name = "whole characters",
     .left = repeated(ACCENT, 3000),
     .shown = '"' + repeated(ACCENT, 1023) + "<... 1908 of 6002 bytes left out ...>" + repeated(ACCENT, 1023) + '"'},
};

// Both values are a single line, so no line diff follows and the whole report can be compared
// exactly.
SERVICE_TEST_ROWS("long_value", LONG_VALUE_CASES, const LongValueCase& row) {
  harness::check_eq(failure_of([&] { harness::check_eq(row.left, "x"); }),
                    "assertion `left == right` failed\n  left: " + row.shown + "\n right: \"x\"");
}

// Any value's text is bounded alike, not only a text's.
SERVICE_TEST("long_value_of_any_type_shows_its_head_and_tail") {
  // The numbers 0 to 1999 take 6890 digits, and with separators and brackets 10890 bytes, well
  // past the bound. The checks below look at the start, the end and the marker, so they do not
  // depend on which number the cut falls in.
  std::vector<int> numbers(2000);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    numbers[i] = static_cast<int>(i);
  }
  // The right side is an empty vector, so its text is just "[]" and nearly all of the report's
  // length comes from the left value.
  const std::string report = failure_of([&] { harness::check_eq(numbers, std::vector<int>{}); });
  harness::check_starts_with(report, "assertion `left == right` failed\n  left: [0, 1, 2, 3, ");
  harness::check_contains(report, " bytes left out ...>");
  harness::check_ends_with(report, "1998, 1999]\n right: []");
  constexpr std::size_t WORDS_AROUND = 200;  // the assertion's own words and the right value
  harness::check_lt(report.size(), harness::MAX_VALUE_TEXT + WORDS_AROUND);
}

// Two long texts that differ in one line: their own texts are cut, but the line that differs,
// from the part left out, is listed.
SERVICE_TEST("long_texts_still_show_the_line_that_differs") {
  constexpr int LINES = 100'000;
  std::string left;
  std::string right;
  for (int line = 1; line <= LINES; ++line) {
    left += "line " + std::to_string(line) + "\n";
    // The changed line is number 50000, far from both ends. The heads and tails of the two cut
    // values cannot contain it, so the diff list is the one place where it can appear.
    right += (line == LINES / 2 ? std::string("changed") : "line " + std::to_string(line)) + "\n";
  }
  const std::string report = failure_of([&] { harness::check_eq(left, right); });
  harness::check_contains(report, "\n  left: \"line 1\\nline 2\\n");
  harness::check_contains(report,
                          "\n lines that differ (- left, + right):\n  - 50000: \"line 50000\"\n"
                          "  + 50000: \"changed\"");
  harness::check_lt(report.size(), 3 * harness::MAX_VALUE_TEXT);  // two values and their lines' difference
}

// A line diff lists at most 32 lines, each bounded as a value is, then how many more differ.
SERVICE_TEST("line_diff_lists_at_most_32_lines_each_bounded") {
  std::string left;
  std::string right;
  std::string shown = "\n lines that differ (- left, + right):";
  constexpr int LINES = 20;  // 40 lines differ
  for (int line = 1; line <= LINES; ++line) {
    left += "a" + std::to_string(line) + (line < LINES ? "\n" : "");
    right += "b" + std::to_string(line) + (line < LINES ? "\n" : "");
  }
  // The two texts share no line, so the diff is one block: the left's 20 lines first, then the
  // right's. The expected text is built in that order.
  for (int line = 1; line <= LINES; ++line) {
    shown += "\n  - " + std::to_string(line) + ": \"a" + std::to_string(line) + "\"";
  }
  // The limit counts both signs together: 20 removed lines leave room for 12 added ones, and the
  // other 8 of the 40 are just counted.
  for (int line = 1; line <= 12; ++line) {  // 32 lines listed in all
    shown += "\n  + " + std::to_string(line) + ": \"b" + std::to_string(line) + "\"";
  }
  harness::check_eq(harness::line_diff(left, right), shown + "\n  ... and 8 more lines that differ");
  std::string removed = "a1";
  std::string shown_removed = "\n lines that differ (- left, + right):\n  - 1: \"a1\"";
  for (int line = 2; line <= 32; ++line) {  // and the right's one empty line: 33 differ
    removed += "\na" + std::to_string(line);
    shown_removed += "\n  - " + std::to_string(line) + ": \"a" + std::to_string(line) + "\"";
  }
  // One line past the limit also checks the singular wording, "1 more line that differs", against
  // the plural above.
  harness::check_eq(harness::line_diff(removed, ""), shown_removed + "\n  ... and 1 more line that differs");
  // The equal first line is not listed. The second is 5000 letters and two quotes, 5002 bytes, so
  // 5002 - 4096 = 906 are left out, as for a value in a report.
  harness::check_eq(harness::line_diff("x\n" + std::string(5000, 'y'), "x\nz"),
                    "\n lines that differ (- left, + right):\n  - 2: \"" + std::string(2047, 'y') +
                        "<... 906 of 5002 bytes left out ...>" + std::string(2047, 'y') + "\"\n  + 2: \"z\"");
}

struct NearCase {
  std::string_view name;
  double actual;
  double expected;
  // The two parts are alternatives, not a sum: the larger of `absolute` and `relative` times the
  // larger magnitude is what is allowed, and a difference equal to it still passes. With neither
  // given, the values must be equal.
  harness::Tolerance tolerance;
  bool near;
};

// The compiler's built-ins are constant expressions, which the constexpr table below needs.
constexpr double NAN_VALUE = __builtin_nan("");
constexpr double HUGE_VALUE = __builtin_huge_val();

// 0.1 + 0.2 misses 0.3 by about 5.6e-17, so it passes at 1e-15 and fails with no tolerance. For
// 1e9 and 1e9 + 1, the relative 1e-9 allows just over 1; for 1e9 + 2 it still allows about 1, and
// 2 is too far. Infinities need rules of their own: equal ones have a difference of nan, and
// against 1 both the difference and the relative allowance are infinite, yet the pair must not
// pass.
constexpr NearCase NEAR_CASES[] = {
    {.name = "sum within 1e-15", .actual = 0.1 + 0.2, .expected = 0.3, .tolerance = {.absolute = 1e-15}, .near = true},
    {.name = "exact without tolerance", .actual = 0.1 + 0.2, .expected = 0.3, .tolerance = {}, .near = false},
    {.name = "at the absolute bound", .actual = 1.0, .expected = 1.5, .tolerance = {.absolute = 0.5}, .near = true},
    {.name = "past the absolute bound", .actual = 1.0, .expected = 1.5, .tolerance = {.absolute = 0.49}, .near = false},
    {.name = "relative to the larger",
     .actual = 1e9,
     .expected = 1e9 + 1,
     .tolerance = {.relative = 1e-9},
     .near = true},
    {.name = "relative too tight", .actual = 1e9, .expected = 1e9 + 2, .tolerance = {.relative = 1e-9}, .near = false},
    {.name = "the looser of both",
     .actual = 0,
     .expected = 1e-3,
     .tolerance = {.absolute = 1e-2, .relative = 1e-9},
     .near = true},
    {.name = "negative values", .actual = -2.0, .expected = -2.1, .tolerance = {.absolute = 0.2}, .near = true},
    {.name = "nan is near nothing",
     .actual = NAN_VALUE,
     .expected = NAN_VALUE,
     .tolerance = {.absolute = 1},
     .near = false},
    {.name = "equal infinities", .actual = HUGE_VALUE, .expected = HUGE_VALUE, .tolerance = {}, .near = true},
    {.name = "infinity is not near a number",
     .actual = HUGE_VALUE,
     .expected = 1,
     .tolerance = {.relative = 1},
     .near = false},
};

SERVICE_TEST_ROWS("check_near", NEAR_CASES, const NearCase& row) {
  // A row that should be near calls the check directly, so a wrong failure ends the row with the
  // check's own report.
  if (row.near) {
    harness::check_near(row.actual, row.expected, row.tolerance);
    return;
  }
  // Values such as nan and infinity run through here too, so the report is checked for its parts
  // and not number by number. The exact layout is covered by the next test.
  const std::string report = failure_of([&] { harness::check_near(row.actual, row.expected, row.tolerance); });
  harness::check_starts_with(report, "assertion `left is near right` failed\n  left: ");
  harness::check_contains(report, "\n  difference: ");
  harness::check_contains(report, "\n  tolerance: ");
}

SERVICE_TEST("check_near_shows_the_difference_and_the_tolerance_allowed") {
  // A plain number as the tolerance means an absolute one. 1.0 and 1.25 differ by exactly 0.25 in
  // binary, so the printed difference has no rounding noise.
  harness::check_eq(failure_of([] { harness::check_near(1.0, 1.25, 0.1, "the ratio"); }),
                    std::string_view("assertion `left is near right` failed: the ratio\n  left: 1\n right: 1.25\n"
                                     "  difference: 0.25\n  tolerance: 0.1"));
  // The relative tolerance is taken from the larger value, whichever side it is on: 0.001 * 1010 =
  // 1.01, where the left value would have given 1.
  harness::check_contains(failure_of([] { harness::check_near(1000, 1010, {.relative = 0.001}); }),
                          "\n  difference: 10\n  tolerance: 1.01");
}

struct TextCase {
  std::string_view name;
  std::string_view text;
  std::string_view part;
  // The three answers are looked at in this order, and the first false one names the check
  // expected to fail. `ends` therefore decides a row just when `contains` and `starts` are both
  // true.
  bool contains;
  bool starts;
  bool ends;
};

constexpr TextCase TEXT_CASES[] = {
    {.name = "inside", .text = "key = value", .part = "= v", .contains = true, .starts = false, .ends = false},
    {.name = "whole", .text = "key", .part = "key", .contains = true, .starts = true, .ends = true},
    {.name = "empty part", .text = "key", .part = "", .contains = true, .starts = true, .ends = true},
    {.name = "longer part", .text = "k", .part = "key", .contains = false, .starts = false, .ends = false},
    {.name = "case differs", .text = "Key", .part = "key", .contains = false, .starts = false, .ends = false},
    {.name = "at the end", .text = "a.ini", .part = ".ini", .contains = true, .starts = false, .ends = true},
};

SERVICE_TEST_ROWS("text_checks", TEXT_CASES, const TextCase& row) {
  // The checks run in a chain, and the first that fails ends it, so the start of the report tells
  // how far it got. For "a.ini" and ".ini", the contains check passes and the starts-with check
  // stops the chain.
  harness::check_eq(failure_of([&] {
                      harness::check_contains(row.text, row.part);
                      harness::check_starts_with(row.text, row.part);
                      harness::check_ends_with(row.text, row.part);
                      // This last check fails on purpose: a row whose three checks hold still
                      // yields a report, and its message proves that the chain was passed to the
                      // end.
                      harness::check(false, "all three held");
                    })
                        .starts_with(!row.contains ? "assertion `left contains right`"
                                     : !row.starts ? "assertion `left starts with right`"
                                     : !row.ends   ? "assertion `left ends with right`"
                                                   : "assertion failed: all three held"),
                    true);
}

SERVICE_TEST("expression_check_quotes_its_text_and_both_values") {
  const int size = 2;
  // The left operand is shown by its result, not its parts: `size + 1` is reported as 3, while the
  // headline keeps the expression as written.
  harness::check_eq(failure_of([&] { SERVICE_CHECK(size + 1 == 4); }),
                    std::string_view("assertion `size + 1 == 4` failed\n  left: 3\n right: 4"));
  harness::check_eq(failure_of([&] { SERVICE_CHECK(size >= 3); }),
                    std::string_view("assertion `size >= 3` failed\n  left: 2\n right: 3"));
  harness::check_eq(
      failure_of([&] { SERVICE_CHECK(std::string("ab") < "aa"); }),
      std::string_view("assertion `std::string(\"ab\") < \"aa\"` failed\n  left: \"ab\"\n right: \"aa\""));
  // The inner parentheses turn the whole condition into one bool. There is no single comparison
  // left to take apart, so the report has the text and no values.
  harness::check_eq(failure_of([&] { SERVICE_CHECK((size == 3 || size > 5)); }),
                    std::string_view("assertion `(size == 3 || size > 5)` failed"));
  // An expression that is not a comparison is tested for truth, and its one value is shown under
  // `value:`. Here size - 2 is 0, which counts as false.
  harness::check_eq(failure_of([&] { SERVICE_EXPECT(size - 2); }),
                    std::string_view("assertion `size - 2` failed\n  value: 0"));
  SERVICE_CHECK(size == 2);
  // The built-in `<` would convert -1 to the largest unsigned value, find it not below 0 and fail
  // this check.
  SERVICE_CHECK(-1 < 0U);  // by value across signedness, as check_lt
}

// A name the named checks quote as written, not as it expands.
#define THREE 3

constexpr int TWO = 2;

// Each relation's named forms, fatal and non-fatal, fail with the same report: the two
// expressions' text joined by the relation, then both values.
struct NamedCase {
  std::string_view name;
  // Plain function pointers, so the lambdas in the table may capture nothing. Their operands have
  // to be literals, macros or constants at namespace scope such as TWO.
  void (*check)();
  void (*expect)();
  std::string_view report;
};

// Operands are picked so that a wrong relation would show. 2 > 2 fails where >= would hold, and 0U
// <= -1 fails just because the values are compared by sign: converted to unsigned, -1 would be the
// largest value and the check would pass. The text row compares contents, as "ab" is held in two
// different objects.
constexpr NamedCase NAMED_CASES[] = {
    {.name = "eq",
     .check = [] { SERVICE_CHECK_EQ(TWO + 1, 4); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_EQ(TWO + 1, 4)); },
     .report = "assertion `TWO + 1 == 4` failed\n  left: 3\n right: 4"},
    {.name = "ne of texts",
     .check = [] { SERVICE_CHECK_NE(std::string("ab"), "ab"); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_NE(std::string("ab"), "ab")); },
     .report = "assertion `std::string(\"ab\") != \"ab\"` failed\n  left: \"ab\"\n right: \"ab\""},
    {.name = "lt",
     .check = [] { SERVICE_CHECK_LT(TWO, -1); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_LT(TWO, -1)); },
     .report = "assertion `TWO < -1` failed\n  left: 2\n right: -1"},
    {.name = "le across signedness",
     .check = [] { SERVICE_CHECK_LE(0U, -1); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_LE(0U, -1)); },
     .report = "assertion `0U <= -1` failed\n  left: 0\n right: -1"},
    {.name = "gt with a message",
     .check = [] { SERVICE_CHECK_GT(TWO, TWO, "a message"); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_GT(TWO, TWO, "a message")); },
     .report = "assertion `TWO > TWO` failed: a message\n  left: 2\n right: 2"},
    {.name = "ge of a macro",
     .check = [] { SERVICE_CHECK_GE(TWO, THREE); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_GE(TWO, THREE)); },
     .report = "assertion `TWO >= THREE` failed\n  left: 2\n right: 3"},
};

SERVICE_TEST_ROWS("named_checks", NAMED_CASES, const NamedCase& row) {
  harness::check_eq(failure_of(row.check), row.report);
  // The non-fatal form returns false and does not throw, so this also relies on failure_of picking
  // up a recorded failure as it does a thrown one.
  harness::check_eq(failure_of(row.expect), row.report);
}

SERVICE_TEST("named_checks_that_hold_pass_and_their_expect_forms_return_true") {
  SERVICE_CHECK_EQ(TWO, 2);
  SERVICE_CHECK_NE(TWO, THREE);
  SERVICE_CHECK_LT(-1, 0U);
  SERVICE_CHECK_LE(TWO, TWO);
  SERVICE_CHECK_GT(THREE, TWO, "a message");
  // The parentheses around the pair are needed: the preprocessor splits macro arguments at commas
  // inside angle brackets and braces, and would otherwise take this for more than two arguments.
  SERVICE_CHECK_GE((std::pair<int, int>{3, 1}.first), THREE);
  // The forms are joined with && so that one false result makes the whole check fail. Evaluation
  // stops there, so the forms after it are not tried.
  harness::check_eq(SERVICE_EXPECT_EQ(TWO, 2) && SERVICE_EXPECT_NE(TWO, 3) && SERVICE_EXPECT_LT(TWO, 3) &&
                        SERVICE_EXPECT_LE(TWO, 2) && SERVICE_EXPECT_GT(TWO, 1) && SERVICE_EXPECT_GE(TWO, 2),
                    true);
}

// The quoting forms of check_near name both expressions; the tolerance may be a Tolerance in
// braces, commas and all, and a message may follow it.
struct QuotedNearCase {
  std::string_view name;
  void (*check)();
  void (*expect)();
  std::string_view report;
};

// A power of two, as are most numbers in the rows below, so products and differences are exact and
// print without rounding digits.
constexpr double RATE = 0.25;

// The reports show the allowance as worked out, not as written. For RATE and 1 with both parts
// given, relative is 0.25 * 1 and absolute is 0.5, so 0.5 is shown against a difference of 0.75.
// For THREE and TWO, 0.25 * 3 = 0.75 is less than the difference of 1. With nan, the difference
// and the tolerance both print as nan, although 1.0 was given.
constexpr QuotedNearCase QUOTED_NEAR_CASES[] = {
    {.name = "absolute",
     .check = [] { SERVICE_CHECK_NEAR(RATE * 2, 0.75, 0.125); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_NEAR(RATE * 2, 0.75, 0.125)); },
     .report = "assertion `RATE * 2 is near 0.75` failed\n  left: 0.5\n right: 0.75\n  difference: 0.25\n"
               "  tolerance: 0.125"},
    {.name = "a tolerance with both and a message",
     .check = [] { SERVICE_CHECK_NEAR(RATE, 1, {.absolute = 0.5, .relative = 0.25}, "the rate"); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_NEAR(RATE, 1, {.absolute = 0.5, .relative = 0.25}, "the rate")); },
     .report = "assertion `RATE is near 1` failed: the rate\n  left: 0.25\n right: 1\n  difference: 0.75\n"
               "  tolerance: 0.5"},
    {.name = "a macro quoted as written",
     .check = [] { SERVICE_CHECK_NEAR(THREE, TWO, {.relative = 0.25}); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_NEAR(THREE, TWO, {.relative = 0.25})); },
     .report = "assertion `THREE is near TWO` failed\n  left: 3\n right: 2\n  difference: 1\n  tolerance: 0.75"},
    {.name = "nan",
     .check = [] { SERVICE_CHECK_NEAR(NAN_VALUE, NAN_VALUE, 1.0); },
     .expect = [] { static_cast<void>(SERVICE_EXPECT_NEAR(NAN_VALUE, NAN_VALUE, 1.0)); },
     .report = "assertion `NAN_VALUE is near NAN_VALUE` failed\n  left: nan\n right: nan\n  difference: nan\n"
               "  tolerance: nan"},
};

SERVICE_TEST_ROWS("quoted_near", QUOTED_NEAR_CASES, const QuotedNearCase& row) {
  harness::check_eq(failure_of(row.check), row.report);
  harness::check_eq(failure_of(row.expect), row.report);
}

SERVICE_TEST("quoted_near_passes_and_its_expect_form_returns_true") {
  SERVICE_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-15);
  SERVICE_CHECK_NEAR(1e9, 1e9 + 1, {.relative = 1e-9}, "a message");
  // A tolerance of 0.0 still accepts equal values, since the bound itself is included.
  harness::check_eq(SERVICE_EXPECT_NEAR(RATE, 0.25, 0.0) && SERVICE_EXPECT_NEAR(-2.0, -2.1, {.absolute = 0.2}), true);
}

SERVICE_TEST("non_fatal_twins_report_as_their_checks_do") {
  // Here the two families are compared with each other and not with a fixed text, so a change of
  // wording made in just one of them fails this test.
  harness::check_eq(failure_of([] { harness::expect_eq(1, 2, "why"); }),
                    failure_of([] { harness::check_eq(1, 2, "why"); }));
  // Compared by value, -1 is not at least 0. Under the built-in conversion to unsigned both calls
  // would pass and there would be no failure to compare.
  harness::check_eq(failure_of([] { harness::expect_ge(-1, 0U); }), failure_of([] { harness::check_ge(-1, 0U); }));
  harness::check_eq(failure_of([] { harness::expect(false); }), std::string_view("assertion failed"));
  harness::check_eq(harness::expect_eq(1, 1) && harness::expect_ne(1, 2) && harness::expect_lt(1, 2) &&
                        harness::expect_le(2, 2) && harness::expect_gt(3, 2) && harness::expect_ge(3, 3) &&
                        harness::expect(true),
                    true);
}

SERVICE_TEST("check_throws_hands_over_the_exception_as_thrown") {
  std::string seen;
  harness::check_throws<std::exception>(
      [] { throw std::out_of_range("key 'port' not found"); },
      [&](const std::exception& error) {
        // typeid on a reference to a polymorphic class gives the type of the object itself. If the
        // handler got a copy made as std::exception, the type would differ and `seen` would start
        // with "sliced: ".
        seen = std::string(typeid(error) == typeid(std::out_of_range) ? "out_of_range: " : "sliced: ") + error.what();
      });
  harness::check_eq(seen, "out_of_range: key 'port' not found");
  // A derived type satisfies the expected one: std::invalid_argument is a std::logic_error.
  harness::check_eq(harness::expect_throws<std::logic_error>([] { throw std::invalid_argument("x"); }), true);
  harness::check_eq(
      failure_of([] {
        // std::range_error derives from std::runtime_error and std::invalid_argument from
        // std::logic_error, so neither is a base of the other and the thrown type cannot match.
        harness::check_throws<std::range_error>([] { throw std::invalid_argument("x"); }, [](const auto&) {});
      }),
      std::string_view("expected an exception of type std::range_error, but caught std::invalid_argument: x"));
  harness::check_eq(failure_of([] { harness::expect_throws<std::range_error>([] {}); }),
                    std::string_view("expected an exception of type std::range_error, but none was thrown"));
  // A failed check inside is its own report, not an exception of another type.
  harness::check_eq(
      failure_of([] { static_cast<void>(harness::check_throws<std::exception>([] { SERVICE_CHECK(1 == 2); })); }),
      std::string_view("assertion `1 == 2` failed\n  left: 1\n right: 2"));
}

// A type the runtime names but that is no std::exception.
struct Oddity {};

// A named function, so that the plain checks can take it as a callable and the quoting forms can
// show the call `load_port()`.
void load_port() { throw std::invalid_argument("bad port"); }

// What a no-throw check says was thrown: a std::exception's type and what(), another type's
// name; the quoting forms (and check_throws's) name the statement, and a message closes the
// first line.
constexpr ReportCase NO_THROW_CASES[] = {
    {.name = "a std::exception",
     .body = [] { harness::check_no_throw(load_port); },
     .report = "expected no exception, but caught std::invalid_argument: bad port"},
    {.name = "non-fatal",
     .body = [] { static_cast<void>(harness::expect_no_throw(load_port)); },
     .report = "expected no exception, but caught std::invalid_argument: bad port"},
    {.name = "with a message",
     .body = [] { harness::check_no_throw([] { throw std::runtime_error("disk full"); }, "saving"); },
     .report = "expected no exception, but caught std::runtime_error: disk full: saving"},
    {.name = "an int",
     .body = [] { harness::check_no_throw([] { throw 7; }); },
     .report = "expected no exception, but caught int"},
    {.name = "a type of its own",
     .body = [] { harness::check_no_throw([] { throw Oddity{}; }); },
     .report = "expected no exception, but caught (anonymous namespace)::Oddity"},
    {.name = "a C string",
     .body = [] { harness::check_no_throw([] { throw "no memory"; }); },
     .report = "expected no exception, but caught const char*: no memory"},
    {.name = "quoted",
     .body = [] { SERVICE_CHECK_NO_THROW(load_port()); },
     .report = "expected no exception from `load_port()`, but caught std::invalid_argument: bad port"},
    {.name = "quoted non-fatal with a comma",
     .body =
         [] {
           // The comma in `std::pair<int, int>` and the one in the braces split the macro's
           // arguments, yet the statement must be quoted whole. `pair.first` is an int, which is
           // the type the report names.
           static_cast<void>(SERVICE_EXPECT_NO_THROW(std::pair<int, int> pair{1, 2}; throw pair.first));
         },
     .report = "expected no exception from `std::pair<int, int> pair{1, 2}; throw pair.first`, but caught int"},
    {.name = "quoted as written",
     .body = [] { SERVICE_CHECK_NO_THROW(throw THREE); },
     .report = "expected no exception from `throw THREE`, but caught int"},
    // check_throws's quoting forms name the statement too.
    {.name = "quoted throws, nothing thrown",
     .body = [] { SERVICE_CHECK_THROWS(static_cast<void>(THREE), std::invalid_argument); },
     .report = "expected an exception of type std::invalid_argument from `static_cast<void>(THREE)`, but none was "
               "thrown"},
    {.name = "quoted throws, another type",
     .body = [] { static_cast<void>(SERVICE_EXPECT_THROWS(load_port(), std::range_error, "the port")); },
     .report = "expected an exception of type std::range_error from `load_port()`, but caught std::invalid_argument: "
               "bad port: the port"},
    // A failed check inside is its own report, not an exception the no-throw check caught.
    {.name = "a failed check inside",
     .body = [] { harness::check_no_throw([] { harness::check_eq(1, 2); }); },
     .report = "assertion `left == right` failed\n  left: 1\n right: 2"},
    {.name = "a failed quoted check inside",
     .body = [] { SERVICE_EXPECT_NO_THROW(SERVICE_CHECK_EQ(TWO, 3)); },
     .report = "assertion `TWO == 3` failed\n  left: 2\n right: 3"},
};

SERVICE_TEST_ROWS("no_throw", NO_THROW_CASES, const ReportCase& row) {
  // The bodies mix fatal and non-fatal forms, and failure_of must give the same kind of text for
  // both.
  harness::check_eq(failure_of(row.body), row.report);
}

SERVICE_TEST("no_throw_and_quoted_throws_pass_and_a_skip_goes_through") {
  int calls = 0;
  harness::check_no_throw([&] { ++calls; });
  SERVICE_CHECK_NO_THROW(++calls);
  // The first operand has to be true for the second to run at all, so the count of 4 below also
  // depends on both returning true.
  harness::check_eq(harness::expect_no_throw([&] { ++calls; }) && SERVICE_EXPECT_NO_THROW(++calls), true);
  // Four statements, four calls: each form runs its statement exactly once, whether it is given as
  // a callable or quoted.
  harness::check_eq(calls, 4);
  SERVICE_CHECK_THROWS(load_port(), std::logic_error, "a base type");
  harness::check_eq(SERVICE_EXPECT_THROWS(load_port(), std::invalid_argument), true);
  bool skipped = false;
  // The skip is caught here to show that it got through. Uncaught, it would leave this test as a
  // skip request of its own, before the check at the end.
  try {
    harness::check_no_throw([] { throw harness::SkipRequest{}; });
  } catch (const harness::SkipRequest&) {
    skipped = true;
  }
  harness::check(skipped, "a skip ends the test, as the no-throw check finds it");
}

// Lists nested two deep and more are spliced all the way: each test gets a listed type, never a list.
using NestedTypes =
    harness::Types<short, harness::Types<int, harness::Types<long, harness::Named<unsigned, "unsigned">>>>;

SERVICE_TEST_TYPES("nested_type_lists", T, harness::Types<char, NestedTypes>) {
  // The lists flatten to char, short, int, long and unsigned, five tests. std::is_integral_v is
  // false for any class type, so a list, or a Named wrapper that was not unwrapped, would fail
  // here.
  harness::check_eq(std::is_integral_v<T>, true, "a listed type, not a list");
}

// It has no `name` member, so for_each_row falls back to the row's index, counted from 0.
struct Unnamed {
  int value;
};

constexpr Unnamed UNNAMED_ROWS[] = {{1}, {2}, {3}};

SERVICE_TEST("for_each_row_names_rows_by_name_or_index_and_goes_on") {
  std::string seen;
  const std::string report = failure_of([&] {
    // Contexts are listed from the outside in, so this one comes before the row's own line in the
    // report.
    const harness::Context outer("the table");
    harness::for_each_row(UNNAMED_ROWS, [&](const Unnamed& row) {
      seen += std::to_string(row.value);
      // The row with value 2 fails. It is the second, so the report calls it row 1, and `seen`
      // stops at "12" because the third row is never entered.
      harness::check_ne(row.value, 2);
    });
    // Not reached, since the row's failure leaves the whole lambda. If the loop went on past that
    // row, "3" would be added to `seen` and the check below would show it.
    harness::check(false, "after the rows");
  });
  harness::check_eq(seen, "12", "a failure nothing records ends the loop, as any check would");
  harness::check_eq(report, std::string_view("assertion `left != right` failed\n  left: 2\n right: 2\n"
                                             "context: the table\ncontext: row 1"));
}

// Announces its life in `log`, so the order of set-up, body and tear-down shows.
std::string fixture_log;

class Logged {
 public:
  Logged() { fixture_log += "set up;"; }
  // With copies and moves deleted, one fixture means exactly one "set up;" and one "torn down;" in
  // the log. A body has to take the fixture by reference.
  Logged(const Logged&) = delete;
  Logged& operator=(const Logged&) = delete;
  Logged(Logged&&) = delete;
  Logged& operator=(Logged&&) = delete;
  ~Logged() { fixture_log += "torn down;"; }

  int value = 1;
};

void passing_body(Logged& fixture) { fixture_log += "body " + std::to_string(fixture.value) + ";"; }

void throwing_body(Logged& /*fixture*/) {
  // Logged before the throw, so the log proves that the body was entered and that tear-down came
  // after it.
  fixture_log += "body;";
  throw std::runtime_error("the body failed");
}

SERVICE_TEST("with_fixture_sets_up_and_tears_down_around_every_ending") {
  // The log is shared by the file and outlives a test, so it is emptied before each part. A second
  // run of this test in the same process then starts from nothing as well. No other test here uses
  // Logged, so tests running beside this one cannot write to it.
  fixture_log.clear();
  harness::with_fixture<Logged, passing_body>();
  harness::check_eq(fixture_log, "set up;body 1;torn down;");
  fixture_log.clear();
  // Unwinding destroys the fixture before the exception reaches check_throws, so the log is
  // complete by the next line.
  harness::check_throws<std::runtime_error>([] { harness::with_fixture<Logged, throwing_body>(); });
  harness::check_eq(fixture_log, "set up;body;torn down;");
}

// Generated cases, each a test named after its values.
constexpr auto SIZES = harness::values(0, 7, 1000);
// Each combination of the three lists is one case, 2 * 2 * 2 = 8, with the last list changing
// fastest. The texts name std::string_view explicitly, since the literals alone would give const
// char*.
constexpr auto GRID =
    harness::product(harness::values(-1, 2), harness::values('x', 'y'), harness::values<std::string_view>("a b", "c"));

SERVICE_TEST_ROWS("generated_size", SIZES, int size) {
  // The test's thread carries the test's full name, table and case joined by a slash, as in
  // "generated_size/7". That lets the body check from inside which name it was registered under.
  harness::check_eq(harness::this_thread_name(), "generated_size/" + std::to_string(size));
}

SERVICE_TEST_ROWS("generated_grid", GRID, const std::tuple<int, char, std::string_view>& row) {
  const auto& [number, letter, text] = row;
  // The name of a combined case is its values joined by commas, such as "generated_grid/-1,x,a b".
  // The expression starts by making a std::string, so the comma and `letter` are appended as
  // characters and not added as numbers.
  harness::check_eq(harness::this_thread_name(),
                    "generated_grid/" + std::to_string(number) + ',' + letter + ',' + std::string(text));
}

SERVICE_TEST("generated_cases_come_in_order_named_after_their_values") {
  struct Expected {
    int number;
    char letter;
    std::string_view text;
    std::string_view name;
  };
  const std::vector<Expected> expected{
      {-1, 'x', "a b", "-1,x,a b"}, {-1, 'x', "c", "-1,x,c"}, {-1, 'y', "a b", "-1,y,a b"}, {-1, 'y', "c", "-1,y,c"},
      {2, 'x', "a b", "2,x,a b"},   {2, 'x', "c", "2,x,c"},   {2, 'y', "a b", "2,y,a b"},   {2, 'y', "c", "2,y,c"},
  };
  // The size is checked first and ends the test on a mismatch, which keeps GRID[index] in range in
  // the loop below.
  harness::check_eq(GRID.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const Expected& want = expected[index];
    harness::check_eq(GRID[index], std::tuple{want.number, want.letter, want.text});
    harness::check_eq(GRID.case_name(index), want.name);
  }
  harness::check_eq(SIZES.case_name(2), "1000");
  constexpr auto EMPTY =
      harness::product(harness::values<std::string_view>("", "a"), harness::values<std::string_view>(""));
  harness::check_eq(EMPTY.case_name(0), ",");
  harness::check_eq(EMPTY.case_name(1), "a,");
  // for_each_row names a failing case after its values too.
  const std::string report =
      failure_of([] { harness::for_each_row(SIZES, [](int size) { harness::check(size != 7); }); });
  // A case that has a name is shown in quotes, row "7", unlike the bare index of an unnamed row.
  // Size 0 passes first; 7 fails and ends the loop, so 1000 is not tried.
  harness::check_eq(report, std::string_view("assertion failed\ncontext: row \"7\""));
}

// Runs `body` as the boundary runs a test, once a path; the paths, as `body` logs them, in order.
template <class Body>
std::vector<std::string> paths_of(Body body) {
  // start_run decides whether another path is left, and the body is then called afresh from its
  // top. The entry is added before the call, so a run that logs nothing or throws still counts as
  // a path, as an empty or partial text.
  std::vector<std::string> paths;
  service::harness::SectionTracker sections;  // this body's, over the test's own
  while (sections.start_run()) {
    paths.emplace_back();
    try {
      body(paths.back());
    } catch (int) {  // a fatal failure, as the body throws it
      // The tracker has to know that this run did not get to its end: sections after the throw
      // were never met, so it cannot take the ones it knows for all there are. Other exception
      // types are not caught and end the test itself.
      sections.run_ended_early();
    }
  }
  return paths;
}

SERVICE_TEST("sections_take_each_leaf_path_once_in_order") {
  struct Case {
    std::string_view name;
    // The lambdas in the table capture nothing, so they convert to this plain pointer although
    // each makes its own body type for paths_of.
    std::vector<std::string> (*paths)();
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"no sections", [] { return paths_of([](std::string& path) { path += "body"; }); }, {"body"}},
      {"siblings",
       [] {
         // One leaf is entered per run and the rest are passed over, while code outside the
         // sections runs each time. That is why "." ends both paths.
         return paths_of([](std::string& path) {
           SERVICE_SECTION("a") { path += "a"; }
           SERVICE_SECTION("b") { path += "b"; }
           path += ".";
         });
       },
       {"a.", "b."}},
      {"nested",
       [] {
         // The body goes from the top for each leaf, so "<" starts all four paths and "a" is
         // repeated in three of them. "b" has to wait until everything under "a" is done.
         return paths_of([](std::string& path) {
           path += "<";
           SERVICE_SECTION("a") {
             path += "a";
             SERVICE_SECTION("1") { path += "1"; }
             SERVICE_SECTION("2") {
               path += "2";
               SERVICE_SECTION("x") { path += "x"; }
               SERVICE_SECTION("y") { path += "y"; }
             }
           }
           SERVICE_SECTION("b") { path += "b"; }
         });
       },
       {"<a1", "<a2x", "<a2y", "<b"}},
      {"a section in a loop is one section",
       [] {
         // The second round meets the same two sections again and does not count them as new. Run
         // 1 takes "once" in one of its rounds and run 2 takes "twice", so there are two paths and
         // not four.
         return paths_of([](std::string& path) {
           for (int round = 0; round < 2; ++round) {
             SERVICE_SECTION("once") { path += "o"; }
             SERVICE_SECTION("twice") { path += "t"; }
           }
         });
       },
       {"o", "t"}},
      {"a fatal failure on a path leaves the later ones to run",
       [] {
         // The throw in "a" hides "b" and "c", which are found on the next run. The run that
         // throws in "c" leaves open whether more follows, so a fourth run is made; it enters
         // nothing, logs an empty path and ends the series.
         return paths_of([](std::string& path) {
           SERVICE_SECTION("a") {
             path += "a";
             throw 1;
           }
           SERVICE_SECTION("b") { path += "b"; }
           SERVICE_SECTION("c") {
             path += "c";
             throw 2;
           }
         });
       },
       {"a", "b", "c", ""}},
      {"a fatal failure inside a section leaves its later sections to run",
       [] {
         // "outer" is not finished while a run through it ended early, so it is entered again and
         // "b" and "c" get their turns. The last run, "<oc", reaches its end, so no empty run is
         // needed to confirm that nothing is left.
         return paths_of([](std::string& path) {
           path += "<";
           SERVICE_SECTION("outer") {
             path += "o";
             SERVICE_SECTION("a") {
               path += "a";
               throw 1;
             }
             SERVICE_SECTION("b") { path += "b"; }
             SERVICE_SECTION("c") { path += "c"; }
           }
         });
       },
       {"<oa", "<ob", "<oc"}},
      {"a fatal failure after a section's sections ends its runs",
       [] {
         // Run 1 throws after the inner section, so "push" might hold more and is entered again.
         // Run 2 finds no new section in it and logs just "p", which finishes "push". As that run
         // also threw, a last empty one follows.
         return paths_of([](std::string& path) {
           SERVICE_SECTION("push") {
             path += "p";
             SERVICE_SECTION("then pop") { path += "o"; }
             throw 1;
           }
         });
       },
       {"po", "p", ""}},
      {"a path it cannot reach again ends the runs",
       [] {
         int run = 0;
         return paths_of([&run](std::string& path) {
           // Run 1 meets "b" without entering it, so a second run is due, but from then on the
           // body returns before any section. A run that enters nothing must end the series, or
           // the wait for "b" would never stop.
           if (++run > 1) {
             return;
           }
           SERVICE_SECTION("a") { path += "a"; }
           SERVICE_SECTION("b") { path += "b"; }
         });
       },
       {"a", ""}},
  };
  for (const Case& item : cases) {
    // Names the case in the report if the comparison below fails, since all these cases share one
    // test.
    const harness::Context context(item.name);
    harness::check_eq(item.paths(), item.expected);
  }
  // Inside for_each_row a section fails its row, which could not run its sections apart.
  const std::string report = failure_of([] {
    // As in the loop case above, a section met once per row would count as one section and run for
    // a single row. It is therefore refused, and the first row, "0", already fails.
    harness::for_each_row(SIZES, [](int /*size*/) {
      SERVICE_SECTION("per row") {}
    });
  });
  harness::check_contains(report, "a section cannot run inside for_each_row");
  harness::check_contains(report, "context: row \"0\"");
  // Sections named anew on every run are never done: the runs stop at the most a test may take.
  service::harness::SectionTracker sections;
  std::size_t runs = 0;
  int named = 0;
  // Each run enters its first section and leaves the second for later, but the counter never gives
  // that name again. There is thus always one section open, and MAX_RUNS is what ends the loop.
  while (sections.start_run()) {
    ++runs;
    SERVICE_SECTION(std::to_string(named++)) {}
    SERVICE_SECTION(std::to_string(named++)) {}  // met, never entered, and new on the next run
  }
  harness::check_eq(runs, service::harness::SectionTracker::MAX_RUNS);
  // start_run returns false both when the sections are done and when the limit is hit; gave_up
  // tells the two apart.
  harness::check(sections.gave_up());
}

}  // namespace

// The test macros register the tests above, so there is no list to keep here. The result of
// run_all becomes the exit code of the process.
int main(int argc, char** argv) { return harness::run_all(argc, argv); }
