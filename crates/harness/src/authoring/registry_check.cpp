/*
 * Rejects a set of registered tests at its first problem by throwing a SetupError that says where
 * the test was registered. One pass checks each test alone, in registration order; a second sorts
 * indexes and compares neighbours to find a repeated name. A duplicate is therefore reported only
 * once every test has passed its own checks.
 */
#include "authoring/registry_check.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/options.hpp"
#include "config/selection.hpp"
#include "config/setup.hpp"
#include "config/tags.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

// Quoted for an error line: one line of valid UTF-8, whatever the name holds.
std::string quoted(std::string_view text) { return quoted_text(text, '"', text::InvalidUtf8::Escape); }

// Gives the position as file:line, such as a.cpp:12.
std::string where(const TestName& name) { return std::string(name.file) + ':' + decimal_text(name.line); }

}  // namespace

void check_registry(std::span<const TestDescriptor> registry) {
  std::vector<const TestDescriptor*> tests;
  tests.reserve(registry.size());
  for (const TestDescriptor& test : registry) {
    const std::string_view name = test.name.text;
    if (name.empty()) {
      throw SetupError{joined({"the test registered at ", where(test.name), " has an empty name"})};
    }
    const bool control = std::any_of(name.begin(), name.end(), [](char character) {
      return text::is_control(static_cast<unsigned char>(character));
    });
    // A name with both faults is reported for its control character.
    if (control || !text::is_valid_utf8(name)) {
      throw SetupError{joined({"the test name ", quoted(name), " (", where(test.name), ") ",
                               control ? "contains a control character" : "is not valid UTF-8"})};
    }
    // Having no tags is allowed, so tags_problem() sees only non-empty text.
    if (!test.tags.empty()) {
      if (const std::optional<std::string> problem = tags_problem(test.tags)) {
        throw SetupError{joined(
            {"the tags ", quoted(test.tags), " of the test ", quoted(name), " (", where(test.name), ") ", *problem})};
      }
    }
    // A timeout of exactly MAX_TIMEOUT passes.
    if (test.timeout_seconds > static_cast<std::uint64_t>(MAX_TIMEOUT.count())) {
      throw SetupError{joined({"the test ", quoted(name), " (", where(test.name), ") has a timeout of ",
                               decimal_text(test.timeout_seconds), " seconds, over the longest, ",
                               decimal_text(MAX_TIMEOUT.count())})};
    }
    tests.push_back(&test);
  }
  // Indexes are sorted instead of the tests, so `tests` stays in registration order and each index
  // still leads to its position.
  std::vector<std::size_t> by_name(tests.size());
  for (std::size_t index = 0; index < by_name.size(); ++index) {
    by_name[index] = index;
  }
  sort_tests(by_name, {.tests = tests});
  // Relies on the sort placing equal names side by side: for b, a, b the indexes 0 and 2 become
  // neighbours.
  const auto twice = std::adjacent_find(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) {
    return tests[a]->name.text == tests[b]->name.text;
  });
  // Only the first repeated pair is reported; adjacent_find returns its first member, so the next
  // entry exists.
  if (twice != by_name.end()) {
    const TestName& first = tests[*twice]->name;
    const TestName& second = tests[*std::next(twice)]->name;
    throw SetupError{joined(
        {"the test name ", quoted(first.text), " is registered twice (", where(first), " and ", where(second), ")"})};
  }
}

}  // namespace service::harness
