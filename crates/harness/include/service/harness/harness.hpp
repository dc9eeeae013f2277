#pragma once
// What a test file includes: the checks, self-registration (registration.hpp), descriptors, and
// the entry that runs the registered tests or a table of them.
//
//   SERVICE_TEST("adds_up") { harness::check_eq(1 + 1, 2); }
//   int main(int argc, char** argv) { return harness::run_all(argc, argv); }
//
// or, with an explicit constant table:
//
//   void adds_up() { harness::check_eq(1 + 1, 2); }
//   constexpr harness::TestDescriptor TESTS[] = {{.name = "adds_up", .function = adds_up}};
//   int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }

#include <cstddef>

#include "service/harness/check.hpp"
#include "service/harness/exit_status.hpp"
#include "service/harness/registration.hpp"
#include "service/harness/test_descriptor.hpp"

namespace service::harness {

// Parses the command line, selects, runs and reports the `count` tests of `registry`, and
// returns the process exit status: EXIT_ALL_PASSED, EXIT_TESTS_FAILED or EXIT_INVALID_ARGUMENTS.
[[nodiscard]] int run_all(const TestDescriptor* registry, std::size_t count, int argc,
                          const char* const* argv) noexcept;

template <std::size_t COUNT>
[[nodiscard]] int run_all(const TestDescriptor (&registry)[COUNT], int argc, const char* const* argv) noexcept {
  return run_all(registry, COUNT, argc, argv);
}

}  // namespace service::harness
