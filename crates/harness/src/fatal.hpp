#pragma once
// The last word. When the process ends in the middle of a run (a test calls exit() or
// quick_exit(), std::terminate is called, or a fatal signal arrives, a stack overflow included)
// the armed account is written to every report: each test that was running is failed with how
// the process ended and its output so far, finished results not yet reported keep their outcome,
// the summary follows, and the process ends with the status the entry chose.
//
// The account is written from state handed to it beforehand, with write(2) into fixed buffers:
// the signal path allocates nothing and takes no lock it could wait on forever.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "test_context.hpp"

namespace service::harness {

// A report the account is written to.
struct FatalTarget {
  int fd = -1;
  OutputFormat format = OutputFormat::Pretty;
  const std::string* junit_cases = nullptr;  // Junit: the test cases rendered so far
  std::string_view suite{};                  // Junit: the suite's name
};

class FatalAccount {
 public:
  static constexpr std::size_t MAX_TARGETS = 3;  // console, log file, XML_OUTPUT_FILE

  void add_target(const FatalTarget& target) noexcept;
  // Room for `slots` tests at once; `one_line_per_test` when the console names each test as it
  // starts (one thread, pretty).
  void prepare(std::size_t slots, std::size_t filtered_out, bool one_line_per_test);

  // Held while the run loop reports an event and updates the account, so the account is never
  // written in the middle of one.
  void lock() noexcept { lock_.lock(); }
  void unlock() noexcept { lock_.unlock(); }

  // The alternate signal stack of the test thread in `slot`: a stack overflow's account is
  // written on it. Reserved once at prepare, and touched only by a signal handler.
  [[nodiscard]] char* signal_stack(std::size_t slot) noexcept {
    return signal_stacks_.get() + slot * SIGNAL_STACK_SIZE;
  }

  // Under the lock: a test started, or was reported finished.
  [[nodiscard]] std::size_t claim(TestContext* context) noexcept;
  void release(std::size_t slot, Outcome outcome) noexcept;
  void count(Outcome outcome) noexcept;

  // What ended the process. `culprit` is the test whose thread it happened on, when known.
  struct Ending {
    std::string_view how;     // "signal SIGSEGV", "called exit(0)", ...
    std::string_view detail;  // more text for the culprit's failure: a check's report, what()
    const TestContext* culprit = nullptr;
  };
  void write(const Ending& ending) noexcept;

 private:
  void write_console(const FatalTarget& target, const Ending& ending) noexcept;
  void write_json(const FatalTarget& target, const Ending& ending) noexcept;
  void write_junit(const FatalTarget& target, const Ending& ending) noexcept;

  SpinLock lock_;
  std::array<FatalTarget, MAX_TARGETS> targets_{};
  std::size_t target_count_ = 0;
  static constexpr std::size_t SIGNAL_STACK_SIZE = platform::SIGNAL_STACK_BYTES;
  std::unique_ptr<std::atomic<TestContext*>[]> slots_;  // NOLINT(modernize-avoid-c-arrays): fixed at prepare
  std::unique_ptr<char[]> signal_stacks_;               // NOLINT(modernize-avoid-c-arrays): raw stack memory
  std::size_t slot_count_ = 0;
  std::vector<std::size_t> free_slots_;
  std::uint64_t started_ns_ = 0;
  bool one_line_per_test_ = false;
  std::size_t passed_ = 0;
  std::size_t failed_ = 0;
  std::size_t ignored_ = 0;
  std::size_t filtered_out_ = 0;
};

// Installs the handlers and makes `account` the one they write; a premature end exits with
// `status`. `premature_exit_file`, when given, is created now and removed by disarm().
void arm_fatal_account(FatalAccount& account, int status, std::optional<std::string> premature_exit_file);
// The run ended normally: the handlers stand down.
void disarm_fatal_account() noexcept;

}  // namespace service::harness
