// One failing check of each kind, and one runtime skip: the golden report pins what each says.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "service/harness/harness.hpp"

namespace {

namespace harness = service::harness;

// Gives the harness one small function per kind of outcome, listed in TESTS under the names the
// report uses. Each function ends at its first failing check or at the skip, so it contributes a
// single outcome. Changing a value, message or context here changes the report's text.
void not_equal() { harness::check_ne(std::string("same"), "same"); }

void ordered() { harness::check_lt(3, 2); }

// Fails because the comparison is by value; the built-in one would convert -1 to the largest
// unsigned int and hold.
void ordered_across_signedness() { harness::check_ge(-1, 0U, "a negative number is below every unsigned one"); }

void condition() { harness::check(std::string_view("abc").empty(), "the text is empty"); }

void nothing_thrown() {
  // The callable returns normally, so the missing exception is itself the failure.
  static_cast<void>(harness::check_throws<std::overflow_error>([] {}));
}

void other_thrown() {
  static_cast<void>(harness::check_throws<std::overflow_error>([] { throw std::invalid_argument("not a number"); }));
}

void in_a_table_row() {
  const harness::Context table("the interval table");
  for (int row = 0; row < 3; ++row) {
    // Lives for one pass of the loop, so rows 0 and 1 (0 and 10) leave nothing behind and the
    // failure at 20 carries "row 2" under the table's context.
    const harness::Context context("row " + std::to_string(row));
    harness::check_le(row * 10, 15, "the interval stays under the cap");
  }
}

void composite_values() {
  const std::vector<std::pair<int, std::string>> left{{1, "one"}, {2, "two"}};
  const std::vector<std::pair<int, std::string>> right{{1, "one"}, {2, "deux"}};
  harness::check_eq(left, right);
}

void more_composites() {
  // The first elements are equal; the optionals differ in holding a value, and the variants in
  // which alternative they hold.
  const std::tuple<int, std::optional<std::vector<int>>, std::variant<int, std::string>> left{7, std::vector<int>{1, 2},
                                                                                              std::string("text")};
  const std::tuple<int, std::optional<std::vector<int>>, std::variant<int, std::string>> right{7, std::nullopt, 3};
  harness::check_eq(left, right);
}

void skipped_at_run_time() { harness::skip("the remote is not configured here"); }

constexpr harness::TestDescriptor TESTS[] = {
    {.name = "checks_not_equal", .function = not_equal},
    {.name = "checks_ordered", .function = ordered},
    {.name = "checks_ordered_across_signedness", .function = ordered_across_signedness},
    {.name = "checks_condition", .function = condition},
    {.name = "checks_nothing_thrown", .function = nothing_thrown},
    {.name = "checks_other_thrown", .function = other_thrown},
    {.name = "checks_in_a_table_row", .function = in_a_table_row},
    {.name = "checks_composite_values", .function = composite_values},
    {.name = "checks_more_composites", .function = more_composites},
    {.name = "checks_skipped_at_run_time", .function = skipped_at_run_time},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }
