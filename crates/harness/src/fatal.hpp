#pragma once
// The last word. When the process ends in the middle of a run (a test calls exit() or
// quick_exit(), std::terminate is called, a fatal signal arrives, a stack overflow included, or
// an outside signal asks the run to stop) every report is finished by its own writer from the
// run state: the tests that were running fail with how the run ended and their output so far,
// the tests not started are listed as not run, and the summary follows. Completed files are
// renamed into place. A fault ends the process with the status the entry chose; an outside
// signal (SIGTERM, SIGINT, SIGHUP) ends it by that same signal, so the caller sees how it ended.
//
// The signal handlers allocate nothing: they name the ending in a fixed buffer, the writers work
// over fixed buffers with write(2), and every lock is only tried, patiently. The terminate
// handler alone may allocate, to describe the exception; without memory it reports the ending
// without that detail.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "reports/writer.hpp"
#include "state.hpp"

namespace service::harness {

class FatalAccount {
 public:
  static constexpr std::size_t MAX_TARGETS = 3;  // console, log file, XML_OUTPUT_FILE

  explicit FatalAccount(const RunState& state) noexcept : state_(state) {}

  void add_target(ReportWriter& writer) noexcept;
  // A report written to `from` and renamed to `to` once complete, at whichever end.
  void add_rename(const std::string& from, const std::string& to);

  // Writes every report's early end and renames the completed files.
  void write(const Ending& ending) noexcept;

 private:
  const RunState& state_;
  std::array<ReportWriter*, MAX_TARGETS> targets_{};
  std::size_t target_count_ = 0;
  struct Rename {
    std::string from;
    std::string to;
  };
  std::array<Rename, MAX_TARGETS> renames_{};
  std::size_t rename_count_ = 0;
};

// Installs the handlers and makes `account` the one they write; a premature end by a fault exits
// with `status`. `premature_exit_file`, when given, must exist already; disarm() removes it.
void arm_fatal_account(FatalAccount& account, int status, std::optional<std::string> premature_exit_file);
// An outside signal then also ends the caller's whole process group: for a child of an isolated
// run, whose group is its own and holds whatever its test started.
void end_process_group_on_outside_signal() noexcept;

// The run ended: the handlers stand down, and TEST_PREMATURE_EXIT_FILE goes unless the run was
// cut short (`ended_early`).
void disarm_fatal_account(bool ended_early = false) noexcept;

// Held (with the state's lock) by the thread that feeds the state and the reports. Once a
// premature end has begun, taking it waits for the process to end.
class ReportingScope {
 public:
  explicit ReportingScope(SpinLock& lock) noexcept;
  ~ReportingScope();
  ReportingScope(const ReportingScope&) = delete;
  ReportingScope& operator=(const ReportingScope&) = delete;
  ReportingScope(ReportingScope&&) = delete;
  ReportingScope& operator=(ReportingScope&&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace service::harness
