#pragma once
// RunScope: the run's life, entered once by every mode (the thread-per-test run, the isolated
// parent and a child of an isolated run). While it lives:
// - every signal means what the signal table says: the handlers are installed (signals
//   ignored at start stay ignored), and the harness's own threads block the signals a test's
//   thread handles, so that an account never interrupts a half-written report line;
// - this is the process's one active run: a check failing on a thread no test owns reaches
//   it, a test that calls the entry point again is refused, and the premature-end handlers
//   write its account;
// - TEST_PREMATURE_EXIT_FILE exists; it goes at a normal end.
// Leaving it puts every disposition back, and a signal that came meanwhile takes effect.
// Scopes do not nest: there is at most one per process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service::harness {

class FatalAccount;
class RunState;

enum class RunMode : std::uint8_t {
  Threads,         // tests on threads of this process
  IsolatedParent,  // tests in child processes; this process only schedules and reports
  IsolatedChild,   // one test of an isolated run, whose whole process tree ends with it
};

class RunScope {
 public:
  // A premature end by a fault exits with `fault_status`. `premature_exit_file`, when given, is
  // created now (a SetupError when it cannot be).
  RunScope(RunMode mode, RunState& state, FatalAccount& account, int fault_status,
           std::optional<std::string> premature_exit_file);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  RunScope(RunScope&&) = delete;
  RunScope& operator=(RunScope&&) = delete;

  // The run's tests are done and its reports are about to close: the handlers stand down, and
  // TEST_PREMATURE_EXIT_FILE goes unless the run was cut short (`ended_early`).
  void close(bool ended_early) noexcept;

  // The isolated parent's wake-up: SIGCHLD and the stop signals each write a byte to this
  // pipe, which poll() can watch; -1 in the other modes.
  [[nodiscard]] int signal_fd() const noexcept { return signal_read_; }
  // Empties that pipe; the stop signal that arrived, if one did.
  [[nodiscard]] std::optional<int> drain_signals() const noexcept;

  // The read end of the lifeline the isolated parent hands each child: the write end is this
  // process's alone, so a child sees end-of-file once the parent is gone. -1 in the other modes.
  [[nodiscard]] int lifeline_fd() const noexcept { return lifeline_read_; }

  // Whether `pid` is a child this process had before the run began (started by the program
  // itself, not by a test): the isolated parent never ends those.
  [[nodiscard]] bool had_before(long pid) const noexcept;

  // The mode of the active run; nothing when no run is active.
  [[nodiscard]] static std::optional<RunMode> active_mode() noexcept;
  // The active run's state; null when none is active.
  [[nodiscard]] static RunState* active_state() noexcept;
  // The active run's account, which the premature-end handlers write; null when none.
  [[nodiscard]] static FatalAccount* active_account() noexcept;
  // The status a premature end by a fault exits with.
  [[nodiscard]] static int fault_status() noexcept;
  // Whether the caller is the process the active run belongs to, not a copy a test forked
  // (which must never write the run's account). Async-signal-safe.
  [[nodiscard]] static bool in_run_process() noexcept;
  // True once a run's reports were closed in this process.
  [[nodiscard]] static bool a_run_ended() noexcept;

 private:
  RunMode mode_;
  bool closed_ = false;
  int signal_read_ = -1;
  int lifeline_read_ = -1;
  int lifeline_write_ = -1;
  std::vector<long> children_before_;
};

}  // namespace service::harness
