#pragma once
// The run with a thread per test: the run loop (run/loop.hpp) with the executor on threads.
// Each try runs on a thread of its own named after the test, its output captured; a test is
// finished once its thread has ended, its thread_local objects included. A test that outlives
// its deadline, or the run's, is reported failed at once and left behind: no try of it follows,
// and the process must then end without waiting for what was left behind.

#include "config/selection.hpp"
#include "run/events.hpp"
#include "run/loop.hpp"

namespace service::harness {

class RunState;

RunResult run_tests(const Selection& selection, const RunSettings& settings, RunState& state, EventSink& sink);

}  // namespace service::harness
