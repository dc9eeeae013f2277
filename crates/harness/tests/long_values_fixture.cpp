// Checks that fail on values too long to show whole: each report carries their head and tail,
// the same in every format.

#include <string>

#include "service/harness/harness.hpp"
#include "service/harness/matchers.hpp"

namespace {

namespace harness = service::harness;

constexpr std::size_t HUGE_TEXT_BYTES = std::size_t{4} << 20U;  // 4 MiB, a thousand times the bound
constexpr int LINES = 100'000;
constexpr int CHANGED_LINE = 50'000;

void huge_text_lacks_a_substring() { harness::check_that(std::string(HUGE_TEXT_BYTES, 'a'), harness::has_substr("b")); }

void long_texts_differ_in_one_line() {
  std::string left;
  std::string right;
  for (int line = 1; line <= LINES; ++line) {
    left += "line " + std::to_string(line) + "\n";
    right += (line == CHANGED_LINE ? std::string("changed") : "line " + std::to_string(line)) + "\n";
  }
  harness::check_eq(left, right);
}

constexpr harness::TestDescriptor TESTS[] = {
    {.name = "huge_text_lacks_a_substring", .function = huge_text_lacks_a_substring},
    {.name = "long_texts_differ_in_one_line", .function = long_texts_differ_in_one_line},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }
