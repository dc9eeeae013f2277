#pragma once
// The per-test directories handed out by temp_dir(), settled at the test's end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/threads/running_test.hpp"

namespace service::harness {

// The directory the per-test directories go in: TEST_TMPDIR made absolute at the run's start
// (a test that changes directory moves nothing), or the system's temporary directory.
void set_temp_base(std::optional<std::string> absolute_path);

// Removes the directory of `test`, if it has one; with `keep`, leaves it and adds its path to
// the test's failure report instead.
void finish_temp_dir(RunningTest& test, bool keep) noexcept;

// The run ends early: removes the directories of the tests still running, which no test's end
// will settle. Async-signal-safe (see platform::remove_tree).
void remove_unsettled_temp_dirs() noexcept;

// An isolated test's process ended without settling its directory: removes the directories
// that process `pid`, started at `started` (platform::file_stamp_now), made for `test_name`.
// One that changed before the start is another process's of the same number, kept from an
// earlier run (a failed test's), and stays.
void remove_temp_dirs_of(std::string_view test_name, long pid, std::int64_t started) noexcept;

}  // namespace service::harness
