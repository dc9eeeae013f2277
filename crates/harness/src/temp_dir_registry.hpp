#pragma once
// The per-test directories handed out by temp_dir(), settled at the test's end.

#include "test_context.hpp"

namespace service::harness {

// Removes the directory of `test`, if it has one; with `keep`, leaves it and adds its path to
// the test's failure report instead.
void finish_temp_dir(TestContext& test, bool keep) noexcept;

}  // namespace service::harness
