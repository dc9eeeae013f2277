// Checks that name their expressions, and tests registered once per type of a list, read from
// outside: the report's statements, the typed tests' names in the listing, filters and CTest.

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/harness/harness.hpp"

// A name the check quotes as written, not as it expands.
#define EXPECTED_TOKENS 4U

namespace {

namespace harness = service::harness;

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    tokens.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return tokens;
}

SERVICE_TEST("named_checks_go_on") {
  const std::vector<std::string> tokens = tokenize("a b c");
  const std::size_t limit = 2;
  const bool held = SERVICE_EXPECT_EQ(tokens.size(), 4U);
  std::cout << "went on, the check returned " << (held ? "true" : "false") << '\n';
  SERVICE_EXPECT_EQ(tokens.size(), EXPECTED_TOKENS, "a macro is quoted as written");
  SERVICE_EXPECT_NE(tokens.front(), "a");
  SERVICE_EXPECT_LT(limit, tokens.size() - 1);
  SERVICE_EXPECT_LE(tokens.size(), limit);
  SERVICE_EXPECT_GT(tokens.back().size(), 1U);
  SERVICE_EXPECT_GE(limit, (std::pair<int, int>{3, 1}.first));
  SERVICE_EXPECT_EQ(tokens.size(), 3U);
}

SERVICE_TEST("named_check_stops_the_test") {
  const std::vector<std::string> tokens = tokenize("key = value");
  SERVICE_CHECK_EQ(tokens[1], "==");
  std::cout << "never written\n";
}

SERVICE_TEST("named_checks_that_hold") {
  const std::vector<std::string> tokens = tokenize("x y");
  SERVICE_CHECK_EQ(tokens.size(), 2U);
  SERVICE_CHECK_NE(tokens[0], tokens[1]);
  SERVICE_CHECK_LT(-1, tokens.size());  // by value across signedness, as check_lt
  SERVICE_CHECK_LE(tokens.size(), 2);
  SERVICE_CHECK_GT(tokens[1], "x");
  SERVICE_CHECK_GE(tokens.size(), 1U, "not empty");
}

template <class T>
T sum(std::initializer_list<T> values) {
  T total{};
  for (const T& value : values) {
    total = static_cast<T>(total + value);
  }
  return total;
}

SERVICE_TEST_TYPES("sum", T, int, double, long) { harness::check_eq(sum<T>({1, 2}), T{3}); }

// One list for several typed tests; a Named entry gives its test a name of the author's.
using Bytes = harness::Types<std::int8_t, harness::Named<std::uint8_t, "byte">>;

SERVICE_TEST_TYPES("sum_of_bytes", Number, Bytes) {
  harness::check_eq(sum<Number>({Number{100}, Number{27}}), Number{127});
}

SERVICE_TEST_TYPES("halves_exactly", T, Bytes, int, double) { harness::check_eq(T(3) / T(2) * T(2), T(3)); }

SERVICE_TEST_TYPES("defaults_compare_equal", T,
                   harness::Types<std::pair<int, long>, harness::Named<std::string, "string">>) {
  harness::check_eq(T{}, T{});
}

SERVICE_TEST("after_the_typed_tests") { harness::check_eq(sum<int>({}), 0); }

}  // namespace

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
