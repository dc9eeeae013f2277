#pragma once
// Output capture. Once installed, std::cout, std::cerr and std::clog write through a
// dispatching buffer for the rest of the process: on a thread that works for a capturing test
// (see running_test.hpp) the text joins that test's output; on any other thread it goes to the
// stream's original buffer and is flushed at once, so it keeps its place among report lines (and
// a test whose output goes through notes whether it left a line open).
// The dispatchers are never destroyed, so a thread that writes late never meets freed memory.

namespace service::harness {

// Installs the dispatchers, and again on any stream whose buffer a test replaced (as
// std::ios_base::sync_with_stdio(false) does); call before each test starts.
void install_capture() noexcept;

// While set, what reaches std::cout outside a capturing test goes to standard error, keeping a
// machine-readable report on standard output intact.
void send_uncaptured_output_to_stderr(bool enabled) noexcept;

}  // namespace service::harness
