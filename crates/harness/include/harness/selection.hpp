#pragma once
// Selection: which registered tests a run covers, in alphabetical order of name. Pure: the
// registry and the options in, the selected tests and the filtered-out count out.

#include <cstddef>
#include <span>
#include <vector>

#include "harness/options.hpp"
#include "harness/test_descriptor.hpp"

namespace harness {

struct SelectedTest {
  const TestDescriptor* test = nullptr;
  bool run = true;  // false: reported as ignored without running

  friend bool operator==(const SelectedTest&, const SelectedTest&) = default;
};

struct Selection {
  std::vector<SelectedTest> tests{};
  std::size_t filtered_out = 0;
};

[[nodiscard]] Selection select_tests(std::span<const TestDescriptor> registry, const Options& options);

}  // namespace harness
