#pragma once
// The process exit statuses of a test executable.

namespace service::harness {

inline constexpr int EXIT_ALL_PASSED = 0;           // also after --help and --list
inline constexpr int EXIT_TESTS_FAILED = 101;       // a selected test failed
inline constexpr int EXIT_INVALID_ARGUMENTS = 101;  // after one "error: " line on stderr

}  // namespace service::harness
