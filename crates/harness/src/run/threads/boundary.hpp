#pragma once
// The test's boundary: runs one test function, or a function of a thread the test started, and
// records however it ends in its RunningTest. Nothing escapes it.

#include <functional>

#include "run/threads/running_test.hpp"

namespace service::harness {

// Runs the test of `running_test` on the calling thread, which works for it (see RoleScope), and
// settles its outcome.
void run_at_boundary(RunningTest& running_test) noexcept;

// Runs `body` on the calling thread, which works for a test; whatever escapes it fails that test.
void run_guarded(const std::function<void()>& body) noexcept;

}  // namespace service::harness
