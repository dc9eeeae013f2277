// Checks that name their expressions, read from outside: the report's statement, and the
// non-fatal forms going on.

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

}  // namespace

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
