#pragma once
// The child side of a process per test: a parent starts the test executable again with the
// name of one test in its environment and a pipe at RESULT_FD; the child runs that test on a
// thread of its own named after it, its output going straight to its descriptors 1 and 2 (which
// the parent reads), and sends one result record (protocol.hpp) through the pipe, even when the
// test ends the process early.

#include <optional>
#include <span>
#include <string>

#include "service/harness/test_descriptor.hpp"

namespace service::harness::isolation {

// The variables by which a parent tells a child what to run: the protocol's version, and the
// test's name.
inline constexpr const char* CHILD_VARIABLE = "SERVICE_HARNESS_CHILD";
inline constexpr const char* CHILD_TEST_VARIABLE = "SERVICE_HARNESS_CHILD_TEST";
inline constexpr std::string_view CHILD_PROTOCOL = "1";

// The test this process was started to run, when it is such a child. The variables are removed
// at once, so that a process the test starts is not taken for a child in its turn.
[[nodiscard]] std::optional<std::string> take_child_request();

// Runs the named test and writes its record; the process's exit status.
[[nodiscard]] int run_child(std::span<const TestDescriptor> registry, const std::string& name) noexcept;

}  // namespace service::harness::isolation
