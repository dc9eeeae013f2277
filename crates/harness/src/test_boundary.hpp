#pragma once
// The test's boundary: runs one test function and turns however it ends into an outcome.
// A failure's report is written to std::cerr, so it joins the test's captured output (or
// appears at once when output is not captured).

#include "harness/events.hpp"
#include "harness/test_descriptor.hpp"

namespace harness {

[[nodiscard]] Outcome run_at_boundary(const TestDescriptor& test);

}  // namespace harness
