/*
 * Chooses the tests of a run from the registry and puts them in name order. A test is kept when it
 * passes the filters, the skips and the ignored mode; the rest are only counted. The result holds
 * pointers into the registry, whose storage must outlive it.
 */
#include "harness/selection.hpp"

#include <algorithm>
#include <string_view>

namespace harness {
namespace {

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  // An empty pattern is found in every name unless `exact` is set.
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

}  // namespace

Selection select_tests(std::span<const TestDescriptor> registry, const Options& options) {
  Selection selection;
  for (const TestDescriptor& test : registry) {
    const std::string_view name = test.name.text;
    const bool wanted = (options.filters.empty() || matches_any(name, options.filters, options.exact)) &&
                        !matches_any(name, options.skips, options.exact) &&
                        (options.ignored != IgnoredMode::RunOnly || test.ignored);
    if (wanted) {
      // The flag is false only for an ignored test in Report mode, which is still selected.
      selection.tests.push_back({&test, !test.ignored || options.ignored != IgnoredMode::Report});
    }
  }
  selection.filtered_out = registry.size() - selection.tests.size();
  // Tests of equal name keep their registry order.
  std::stable_sort(selection.tests.begin(), selection.tests.end(),
                   [](const SelectedTest& a, const SelectedTest& b) { return a.test->name.text < b.test->name.text; });
  return selection;
}

}  // namespace harness
