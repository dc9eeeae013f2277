#pragma once
// The per-test directories handed out by temp_dir(), settled at the test's end.

#include "running_test.hpp"

namespace service::harness {

// Removes the directory of `test`, if it has one; with `keep`, leaves it and adds its path to
// the test's failure report instead.
void finish_temp_dir(RunningTest& test, bool keep) noexcept;

}  // namespace service::harness
