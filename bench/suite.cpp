// A suite of TEST_COUNT trivial tests on the harness, for timing the harness itself. The
// registry is built at start-up (names "test_0000042") so that large suites compile quickly.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "service/harness/harness.hpp"

namespace {

void trivial() {}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  names.reserve(TEST_COUNT);
  std::vector<service::harness::TestDescriptor> registry;
  registry.reserve(TEST_COUNT);
  for (std::size_t i = 0; i < TEST_COUNT; ++i) {
    std::string digits = std::to_string(i);
    names.push_back("test_" + std::string(7 - digits.size(), '0') + digits);
    registry.push_back({.name = names.back().c_str(), .function = trivial});
  }
  return service::harness::run_all(registry.data(), registry.size(), argc, argv);
}
