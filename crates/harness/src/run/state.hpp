#pragma once
// RunState: the run as data. Every selected test in start order with how far it got and, once
// finished, its outcome and texts; the counts are computed from it, once. The run loop feeds it
// (under its lock, together with the reports' streaming), and every report writes its closing
// part from it, at a normal end and, through views that read the running tests' records, at a
// premature one.
//
// Views hold only string views and fixed arrays, so the premature-end path builds them without
// allocating.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/run_settings.hpp"
#include "config/selection.hpp"
#include "run/events.hpp"
#include "run/threads/running_test.hpp"
#include "text/failure.hpp"
#include "text/sink_ref.hpp"
#include "text/text.hpp"

namespace service::harness {

enum class Progress : std::uint8_t { NotStarted, Running, Finished };

// A text in a few pieces, joined by whoever writes it.
class Parts {
 public:
  static constexpr std::size_t CAPACITY = 12;

  constexpr Parts() noexcept {}  // NOLINT(modernize-use-equals-default): leaves the room uninitialized
  constexpr Parts(std::initializer_list<std::string_view> parts) noexcept {
    for (const std::string_view part : parts) {
      add(part);
    }
  }

  // Pieces past the capacity are dropped; no caller builds that many.
  constexpr void add(std::string_view part) noexcept {
    if (size_ < CAPACITY && !part.empty()) {
      std::construct_at(&room_.parts[size_++], part);
    }
  }
  // The sink the text module's writers take, so they build a text of views without copying.
  constexpr void append(std::string_view part) noexcept { add(part); }
  constexpr void add(const Parts& other) noexcept {
    for (const std::string_view part : other) {
      add(part);
    }
  }

  [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] constexpr const std::string_view* begin() const noexcept { return room_.parts.data(); }
  [[nodiscard]] constexpr const std::string_view* end() const noexcept { return room_.parts.data() + size_; }
  [[nodiscard]] constexpr std::string_view front() const noexcept {
    return size_ == 0 ? std::string_view{} : room_.parts[0];
  }
  [[nodiscard]] constexpr char last_character() const noexcept {
    return size_ == 0 ? '\0' : room_.parts[size_ - 1].back();
  }

 private:
  // Left uninitialized up to `size_`: every test's view holds one, and most stay empty.
  union Room {
    constexpr Room() noexcept {}  // NOLINT(modernize-use-equals-default): initializes nothing on purpose
    std::array<std::string_view, CAPACITY> parts;
  };
  static_assert(std::is_trivially_copyable_v<std::string_view>);

  Room room_;
  std::size_t size_ = 0;
};

// One selected test as the run knows it.
struct TestRecord {
  const TestDescriptor* test = nullptr;
  bool run = true;  // false: selected to be reported as ignored
  Progress progress = Progress::NotStarted;
  RunningTest* live = nullptr;   // while running
  std::uint64_t started_ns = 0;  // when it started, on the monotonic clock
  std::uint32_t run_number = 1;  // with --repeat: the run it is on
  bool between_tries = false;    // one try or run has ended, and the next has not started
  TestResult result{};           // once finished; its output kept for failed tests, and for passed
                                 // ones when their output is shown
};

// How a premature end came about.
struct Ending {
  FailureKind kind = FailureKind::Stop;  // what the failure of the test it is blamed on is
  std::string_view how{};                // "signal SIGSEGV", "called exit(0)", "stopped by SIGTERM", ...
  std::string_view detail{};             // more text for the culprit's failure: what() of an escaped exception
  const RunningTest* culprit = nullptr;  // the test whose thread it happened on, when known
  bool from_outside = false;             // an outside signal: every running test is stopped alike
};

// One test as a report writes it.
struct TestView {
  const TestDescriptor* test = nullptr;
  Progress progress = Progress::NotStarted;  // Running: stopped by a premature end, and failed
  bool run = true;                           // false: selected to be reported ignored, not run
  Outcome outcome = Outcome::Passed;
  std::uint64_t elapsed_ns = 0;
  text::FailureList failures{};                  // why it failed
  std::string_view output{};                     // what the test wrote
  std::span<const ShownFailure> output_shown{};  // the failures shown among its lines
  text::FailureList output_failures{};           // written after it all, each on lines of its own
  std::string_view message{};
  Parts cause{};  // a stopped test's result-line cause: "signal SIGSEGV"
  std::optional<SourceLocation> where{};
  std::uint32_t tries = 1;
  const std::vector<std::vector<Failure>>* failed_tries = nullptr;  // never null for a finished test
  bool flaky = false;
  std::uint32_t runs = 1;  // with --repeat: the runs made, the failed one last

  [[nodiscard]] bool ran() const noexcept { return progress != Progress::NotStarted; }
  [[nodiscard]] bool has_output() const noexcept {
    return !output.empty() || !output_shown.empty() || !output_failures.empty();
  }
  [[nodiscard]] char output_last_character() const noexcept {
    return output_failures.empty() ? captured_last_character() : '\n';
  }
  // What the test wrote with the failures shown among its lines, then the failures written
  // after it all, each on lines of its own.
  void append_output(text::SinkRef out) const;

  // The last character of the output with its shown failures; '\0' when it is empty.
  [[nodiscard]] char captured_last_character() const noexcept {
    if (!output_shown.empty() && output_shown.back().at == output.size()) {
      return '\n';
    }
    return output.empty() ? '\0' : output.back();
  }

  // `text` with each shown failure composed at its place, on lines of its own.
  static void append_captured(text::SinkRef out, std::string_view text, std::span<const ShownFailure> shown);
};

// Counts for the summary, including the tests that did not run.
struct Tally {
  Summary summary;
  std::size_t not_run = 0;
  std::size_t selected = 0;
  bool run_failed = false;  // a test failed, the run ended early, or a check failed outside any test
};

// The running tests as a premature end reads them: each lock taken (or given up on)
// once, and never released, since the process ends after the account.
class EndView;

class RunState {
 public:
  // Counts tries and runs, and keeps passed tests' output, by the settings the run loop is given.
  explicit RunState(const Selection& selection, const RunSettings& settings = {});

  // The lock the run loop holds while it feeds the state and the reports; a premature end
  // takes it too, so it never writes in the middle of an event.
  SpinLock& lock() noexcept { return lock_; }

  void started(std::size_t index, RunningTest* live, std::uint32_t run = 1) noexcept;
  // A try or run of the test has ended and another is to start: nothing of it is live now.
  void between_tries(std::size_t index) noexcept;
  void finished(std::size_t index, TestFinished&& event);
  void set_elapsed(std::chrono::nanoseconds elapsed) noexcept { elapsed_ = elapsed; }

  [[nodiscard]] const std::vector<TestRecord>& records() const noexcept { return records_; }
  // How many tests are running now.
  [[nodiscard]] std::size_t running_count() const noexcept;
  // Indices of the records in the order of their names.
  [[nodiscard]] const std::vector<std::size_t>& by_name() const noexcept { return by_name_; }
  [[nodiscard]] std::size_t filtered_out() const noexcept { return filtered_out_; }
  [[nodiscard]] const std::vector<std::string>& unmatched_filters() const noexcept { return unmatched_; }
  [[nodiscard]] std::chrono::nanoseconds elapsed() const noexcept { return elapsed_; }
  [[nodiscard]] std::uint32_t max_tries() const noexcept { return max_tries_; }
  // With --repeat: how many times each test is to run.
  [[nodiscard]] std::uint32_t runs() const noexcept { return runs_; }

  // The view of a record at a normal end (`end` null) or a premature one.
  [[nodiscard]] TestView view(std::size_t index, const EndView* end) const noexcept;
  [[nodiscard]] Tally tally(const EndView* end) const noexcept;
  // False when record `index` certainly has another outcome than `outcome` (or did not run): a
  // cheap test before building its view.
  [[nodiscard]] bool may_be(std::size_t index, Outcome outcome, const EndView* end) const noexcept {
    const TestRecord& record = records_[index];
    if (record.progress == Progress::Finished) {
      return record.result.outcome == outcome;
    }
    return end != nullptr && record.progress == Progress::Running && record.live != nullptr;
  }
  // Calls visit(view) for each test that ran and has `outcome`, in the order of their names.
  template <class Visit>
  void each_with(Outcome outcome, const EndView* end, Visit visit) const {
    for (const std::size_t index : by_name_) {
      if (!may_be(index, outcome, end)) {
        continue;
      }
      if (const TestView view = this->view(index, end); view.ran() && view.outcome == outcome) {
        visit(view);
      }
    }
  }
  // Calls visit(index, view) for each test whose result a premature end writes (stopped, or
  // finished but not yet reported), in start order.
  template <class Visit>
  void each_unreported(const EndView& end, Visit visit) const noexcept {
    for (std::size_t index = 0; index < records_.size(); ++index) {
      if (const TestView found = view(index, &end); found.progress == Progress::Running) {
        visit(index, found);
      }
    }
  }

  // Calls visit(view) for each selected test that never ran (the run ended before it started),
  // in start order: every report lists them, each in its own words.
  template <class Visit>
  void each_not_run(const EndView* end, Visit visit) const {
    for (std::size_t index = 0; index < records_.size(); ++index) {
      if (const TestView found = view(index, end); !found.ran()) {
        visit(found);
      }
    }
  }

  // Failures of checks on threads that no running test owns: a leaked helper, std::async.
  // Read at the end under lock(); appended from any thread.
  [[nodiscard]] const std::vector<Failure>& unowned_failures() const noexcept { return unowned_; }
  bool add_unowned_failure(const Failure& failure) noexcept;
  // The run's reports are being closed: later unowned failures are refused.
  void close_unowned() noexcept;

 private:
  SpinLock lock_;
  std::vector<TestRecord> records_;
  std::vector<std::size_t> by_name_;
  std::size_t filtered_out_ = 0;
  std::vector<std::string> unmatched_;
  std::chrono::nanoseconds elapsed_{0};
  std::uint64_t started_ns_ = 0;
  bool keep_passed_output_ = false;
  std::uint32_t max_tries_ = 1;
  std::uint32_t runs_ = 1;
  std::mutex unowned_mutex_;
  std::vector<Failure> unowned_;
  bool unowned_closed_ = false;
};

class EndView {
 public:
  // Takes the lock of every running test (patiently); call under the state's lock.
  EndView(const RunState& state, const Ending& ending) noexcept;

  [[nodiscard]] const Ending& ending() const noexcept { return ending_; }
  [[nodiscard]] std::uint64_t now_ns() const noexcept { return now_ns_; }
  // The test the ending is blamed on: the culprit, or the only running test when the ending
  // came from a thread no test owns; null when there is none.
  [[nodiscard]] const RunningTest* blamed() const noexcept { return blamed_; }
  // An ending from inside the run that no test is blamed for: each report lists it with the
  // failures outside any test.
  [[nodiscard]] bool unblamed() const noexcept { return blamed_ == nullptr && !ending_.from_outside; }
  // "stopped: the run ended because 'NAME' failed (HOW)": what the other running tests show.
  [[nodiscard]] std::string_view bystander_cause() const noexcept { return cause_.view(); }
  [[nodiscard]] bool readable(const RunningTest* running_test) const noexcept;

 private:
  const Ending& ending_;
  std::uint64_t now_ns_;
  const RunningTest* blamed_ = nullptr;
  static constexpr std::size_t CAUSE_ROOM = 640;
  text::FixedText<CAUSE_ROOM> cause_{};
  static constexpr std::size_t MAX_UNREADABLE = 64;
  std::array<const RunningTest*, MAX_UNREADABLE> unreadable_{};
  std::size_t unreadable_count_ = 0;
};

// Records a failure from a thread that no running test owns, in the active run: on the running
// test when exactly one runs, otherwise under the run's own heading. False when no run is active.
bool record_unowned_failure(const Failure& failure) noexcept;

// Unowned failures go to the active run (session/scope.hpp). Once a run has ended, a check failing
// on a thread no test owns ends the process with a failure status and its report on standard
// error: the reports are written, but the verdict must not stay a pass.
// A check failed while the reports were being closed, too late to be in them.
[[nodiscard]] bool failed_after_the_reports() noexcept;

// Waits for `lock` while whoever holds it makes progress writing a report; false when it gives up.
[[nodiscard]] bool lock_patiently(SpinLock& lock) noexcept;

}  // namespace service::harness
