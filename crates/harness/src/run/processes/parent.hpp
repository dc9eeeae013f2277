#pragma once
// The parent side of a process per test: the run loop (run/loop.hpp) with the executor in
// child processes. Each try runs in a child process of this executable (child.hpp); the parent
// reads what it writes to its descriptors 1 and 2 as its output and its result record from a
// pipe of its own, as the same events as the run with a thread per test. A child that crashes,
// exits, aborts or is killed fails only its test, with the cause; a child that ends without a
// record fails as lost. --timeout, TEST_TIMEOUT and an outside signal end children with
// SIGTERM, then SIGKILL after a grace, and a test stopped by --timeout may be tried again, its
// process being gone; nothing is left running: each child ends what its test started, and what
// a killed child could not end comes to this process, which ends it.

#include <string>
#include <vector>

#include "run/loop.hpp"
#include "run/processes/parent_signals.hpp"

namespace service::harness::isolation {

struct IsolationSettings {
  std::string executable;                  // this executable's path, to start again
  std::string program;                     // argv[0] as the child sees it
  std::vector<std::string> environment{};  // NAME=VALUE, passed to every child
};

// `signals` listen for the run: their pipe wakes the loop.
[[nodiscard]] RunResult run_isolated(const Selection& selection, const RunSettings& settings,
                                     const IsolationSettings& isolation, RunState& state, EventSink& sink,
                                     const ParentSignals& signals);

}  // namespace service::harness::isolation
