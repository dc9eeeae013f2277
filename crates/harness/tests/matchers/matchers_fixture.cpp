// Failed matcher checks, as a test author meets them: the golden report pins what each says,
// where the test goes on after an expect_that, and where a check_that ends it.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "is_even.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/matchers.hpp"

namespace {

namespace harness = service::harness;

using service::matcher_tests::IsEven;

SERVICE_TEST("matchers_go_on_after_expect_that") {
  const std::vector<std::string> tokens{"let", "x", "1"};
  harness::check(!harness::expect_that(tokens, harness::elements_are("let", "x", "=", "1")),
                 "a failed expect_that returns false");
  harness::expect_that(tokens, harness::each(harness::not_(harness::is_empty())));  // passes
  harness::expect_that(tokens[2], harness::matches_regex("[a-z]+"), "an identifier");
}

SERVICE_TEST("matchers_end_at_check_that") {
  const harness::Context table("the delay table");
  const std::vector<int> delays{10, 20, 40, 30};
  harness::check_that(delays, harness::each(harness::le(30)), "every delay stays under the cap");
  std::cout << "not reached\n";
}

SERVICE_TEST("matchers_of_ones_own") {
  harness::expect_that(std::vector<int>{2, 4, 7}, harness::each(IsEven{}));
  harness::expect_that(3, harness::any_of(IsEven{}, harness::gt(5)));
}

SERVICE_TEST("matchers_that_pass") {
  harness::check_that(std::vector<int>{3, 1, 2}, harness::unordered_elements_are(1, 2, harness::ge(3)));
  harness::check_that(std::string_view("took 12 ms"), harness::contains_regex("[0-9]+ ms$"));
  harness::check_that(0.1 + 0.2, harness::near(0.3, 1e-15));
}

}  // namespace

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
