#pragma once
// The per-test directories handed out by temp_dir(), settled at the test's end.

#include <optional>
#include <string>

#include "running_test.hpp"

namespace service::harness {

// The directory the per-test directories go in: TEST_TMPDIR made absolute at the run's start
// (a test that changes directory moves nothing), or the system's temporary directory.
void set_temp_base(std::optional<std::string> absolute_path);

// Removes the directory of `test`, if it has one; with `keep`, leaves it and adds its path to
// the test's failure report instead.
void finish_temp_dir(RunningTest& test, bool keep) noexcept;

}  // namespace service::harness
