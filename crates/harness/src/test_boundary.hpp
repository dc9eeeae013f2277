#pragma once
// The test's boundary: runs one test function and turns however it ends into an outcome.
// A failure's report is written to std::cerr, so it joins the test's captured output (or
// appears at once when output is not captured).

#include <string>

#include "harness/events.hpp"
#include "harness/test_descriptor.hpp"

namespace harness {

struct BoundaryResult {
  Outcome outcome = Outcome::Passed;
  std::string failure{};  // the failure report, also written to std::cerr; empty when it passed
};

[[nodiscard]] BoundaryResult run_at_boundary(const TestDescriptor& test);

}  // namespace harness
