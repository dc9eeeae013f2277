#pragma once
// RunScope: the run's life, entered once by every mode (the thread-per-test run, the isolated
// parent and a child of an isolated run), each the same way. While it lives:
// - every signal means what the signal table says: the handlers the run's role names are
//   installed (signals ignored at start stay ignored), and the thread that enters it, and the
//   threads it starts, block the signals a test's thread handles, so that an account never
//   interrupts a half-written report line;
// - this is the process's one active run (active_run()): a check failing on a thread no test
//   owns reaches it, a test that calls the entry point again is refused, and the premature-end
//   handlers write its account;
// - TEST_PREMATURE_EXIT_FILE exists; it goes at a normal end.
// Leaving it puts every disposition back, and a signal that came meanwhile takes effect.
// Scopes do not nest: there is at most one per process.

#include <optional>
#include <string>

#include "ending/fatal.hpp"
#include "platform/signals.hpp"
#include "service/harness/exit_status.hpp"

namespace service::harness {

class RunState;

// The run this process is in, as the premature-end handlers and unowned checks read it. Each
// record is whole before it is published and never changes after: the scope publishes one as
// it is entered, its closed form as the reports close, and the one after a run as it is left.
struct ActiveRun {
  bool entered = false;                  // a scope is entered: another run is refused
  RunState* state = nullptr;             // the run's state, while its reports are open
  FatalAccount* account = nullptr;       // what a premature end writes, while the reports are open
  int fault_status = EXIT_TESTS_FAILED;  // what a premature end by a fault exits with
  long process = 0;                      // the run's process, not a copy a test forked
  bool child_of_isolated_run = false;    // everything its test started ends with the process
  bool reports_closed = false;           // a run's reports were closed in this process
};

// The active run's record; one with nothing set when no run has begun. Async-signal-safe.
[[nodiscard]] const ActiveRun& active_run() noexcept;

// Whether the caller is the process the active run belongs to, not a copy a test forked
// (which must never write the run's account). Async-signal-safe.
[[nodiscard]] bool in_run_process() noexcept;

// What a mode brings to the scope, as data.
struct RunRole {
  platform::SignalHandlers handlers{.fault = ending::on_fault, .raised = ending::on_raised, .stop = ending::on_stop};
  bool child_of_isolated_run = false;
};

class RunScope {
 public:
  // A premature end by a fault exits with `fault_status`. `premature_exit_file`, when given, is
  // created now (a SetupError when it cannot be).
  RunScope(RunState& state, FatalAccount& account, int fault_status, std::optional<std::string> premature_exit_file,
           const RunRole& role = {});
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  RunScope(RunScope&&) = delete;
  RunScope& operator=(RunScope&&) = delete;

  // The run's tests are done and its reports are about to close: the handlers stand down, and
  // TEST_PREMATURE_EXIT_FILE goes unless the run was cut short (`ended_early`).
  void close(bool ended_early) noexcept;

 private:
  ActiveRun open_;
  ActiveRun closed_;
  bool closed_now_ = false;
};

}  // namespace service::harness
