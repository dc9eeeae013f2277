#pragma once
// The child side of a process per test: a parent starts the test executable again with
// SERVICE_HARNESS_CHILD in its environment, a request file at REQUEST_FD (the test's name and a
// token, protocol.hpp) and a pipe at RESULT_FD; the child runs that test on its main thread,
// named after it, its output going straight to its descriptors 1 and 2 (which the parent
// reads), and sends one result record with the token through the pipe, even when the test ends
// the process early. Whatever the test started ends with it. A request that names a death
// statement is run as death_child.hpp says instead.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "run/processes/protocol.hpp"
#include "service/harness/test_descriptor.hpp"

namespace service::harness::isolation {

// The variable by which a parent tells a child to read its request: the protocol's version.
inline constexpr const char* CHILD_VARIABLE = "SERVICE_HARNESS_CHILD";
inline constexpr std::string_view CHILD_PROTOCOL = "2";

// The variable is set, but this process was not started by a harness as its child (the
// variable was copied from a child's environment, say): nothing may run.
struct NotAChild {
  std::string reason;
};

// The request this process was started for, when it is such a child. The variable and the
// request's descriptor are gone at once, so that a process the test starts is not taken for a
// child in its turn, and the test cannot read the token.
[[nodiscard]] std::variant<std::monostate, ChildRequest, NotAChild> take_child_request();

// Runs the requested test and writes its record; the process's exit status.
[[nodiscard]] int run_child(std::span<const TestDescriptor> registry, const ChildRequest& request) noexcept;

}  // namespace service::harness::isolation
