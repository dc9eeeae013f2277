#pragma once
// The last word. When the process ends in the middle of a run (a test calls exit() or
// quick_exit(), std::terminate is called, a fatal signal arrives, a stack overflow included, or
// an outside signal asks the run to stop) every report is finished by its own writer from the
// run state: the tests that were running fail with how the run ended and their output so far,
// the tests not started are listed as not run, and the summary follows. Completed files are
// renamed into place. A fault ends the process with the status the entry chose; an outside
// signal (SIGTERM, SIGINT, SIGHUP) or a terminating signal a test raised (SIGPIPE, SIGALRM, ...)
// ends it by that same signal, so the caller sees how it ended.
//
// The signal handlers allocate nothing: they name the ending in a fixed buffer, the writers work
// over fixed buffers with write(2), and every lock is only tried, patiently. The terminate
// handler alone may allocate, to describe the exception; without memory it reports the ending
// without that detail.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "reports/writer.hpp"
#include "run/state.hpp"

namespace service::harness {

class FatalAccount {
 public:
  static constexpr std::size_t MAX_TARGETS = 3;  // console, log file, XML_OUTPUT_FILE

  explicit FatalAccount(const RunState& state) noexcept : state_(state) {}

  // A report to finish, named as its error line names it ("the console report"), with the path
  // its file must still be at once written (null or empty: none); both must outlive the account.
  void add_target(ReportWriter& writer, std::string_view name, const char* path = nullptr) noexcept;
  // The target's report is written to `from` and renamed to `to` once complete.
  void add_rename(const ReportWriter& writer, const std::string& from, const std::string& to);

  // Writes every report's early end, and renames the files that were written in full; an
  // error line for each report that could not be written or renamed (its partial file is removed).
  [[gnu::cold]] void write(const Ending& ending) noexcept;

 private:
  struct Target {
    ReportWriter* writer = nullptr;
    std::string_view name{};
    const char* path = nullptr;
    std::string from{};  // empty: not renamed
    std::string to{};
  };
  const RunState& state_;
  std::array<Target, MAX_TARGETS> targets_{};
  std::size_t target_count_ = 0;
};

// The handlers a run scope installs: each writes the active run's account (session/scope.hpp).
namespace ending {
void on_fault(int signal);   // a fault: the account, then the run's failure status
void on_raised(int signal);  // a terminating signal a test raised: the account, then death by it
void on_stop(int signal);    // an outside signal: every running test stopped, then death by it
void on_exit_called(int status);
void on_terminate();
// Memory ran out for good in the harness itself: the account, from what the reports hold,
// without allocating, then the run's failure status.
[[noreturn]] void on_memory_gone() noexcept;
// A child of an isolated run ends everything its test started before it goes. Async-signal-safe.
void end_test_processes() noexcept;
}  // namespace ending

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
