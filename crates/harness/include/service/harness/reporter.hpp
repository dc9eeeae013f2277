#pragma once
// Reporter: a report format of a project's own, written as one class and selected with
// `--format NAME` like a built-in one once one line registers it:
//
//   class CsvReporter final : public service::harness::Reporter {
//     void on_test_end(const service::harness::TestEnd& test) override { out() << ...; }
//   };
//   const bool CSV_REGISTERED = service::harness::register_reporter<CsvReporter>("csv");
//
// Every hook does nothing unless overridden. The harness makes one reporter per destination
// (standard output, and the --logfile when one is given) and calls its hooks one at a time, from
// one thread, in this order: on_run_start once; on_test_start as each test starts, in start
// order, and on_test_end as each ends, in the order they end (an ignored test starts and ends at
// once), so a report in start order sorts its rows by the plan; on_run_end once. A reporter
// writes to out(), which reaches its destination after each hook; standard output belongs to it
// alone, as to the built-in JSON, JUnit and TAP formats. What a test prints is captured and
// handed over in TestEnd::output; with --nocapture it goes to standard error as it is written.
// The descriptors (RunPlan::tests, TestEnd::test, on_test_start's) belong to the registry, which
// lives for the whole run: a reporter may keep them until on_run_end. The other texts a view
// points to live only for the hook's call: copy what is kept. --list with a user's format prints
// the plain list, and --format excludes -q.
//
// At a premature end the rule is whether user code can still run safely:
// - on threads, a crash, exit, std::terminate or an outside signal ends the process while its
//   state may be broken: the reporter is told nothing more (what it wrote before is out), one
//   line on standard error says how it ended ("error: the run ended early: test 'NAME': signal
//   SIGSEGV; the report format 'csv' was told nothing more"), and the process ends as the
//   built-in reports say;
// - with --isolate the parent is healthy: every test that started ends (one that crashed or
//   exited fails with its cause), and on_run_end says how the run ended early (an outside signal);
// - the run's time budget (TEST_TIMEOUT) and --fail-fast end the run through its loop in both
//   modes: the running tests end, and on_run_end counts the tests that never started.
// A hook that throws, or fails a check, is not called again; the run then fails with one error
// line for each destination whose reporter did, naming the format and the destination.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "service/harness/detail/reporter_registry.hpp"
#include "service/harness/failure.hpp"
#include "service/harness/outcome.hpp"
#include "service/harness/source_location.hpp"
#include "service/harness/test_descriptor.hpp"

namespace service::harness {

// What the run is about to do.
struct RunPlan {
  std::span<const TestDescriptor* const> tests;  // every selected test, in start order (ignored ones too);
                                                 // the pointers stay valid for the whole run
  std::size_t thread_limit = 1;                  // at most this many tests run at once
  std::optional<std::uint64_t> shuffle_seed{};   // set when the order is shuffled

  [[nodiscard]] bool shuffled() const noexcept { return shuffle_seed.has_value(); }
};

// One test's result, read-only.
struct TestEnd {
  const TestDescriptor& test;  // valid for the whole run
  TestOutcome outcome = TestOutcome::Passed;
  std::chrono::nanoseconds elapsed{0};  // with --repeat, of all its runs
  std::string_view output{};            // what it wrote, its failure report included; kept for a
                                        // failed test, and for a passed one with --show-output;
                                        // empty with --nocapture, where it went to standard error
  std::string_view message{};           // why it was ignored; empty if no reason was given
  std::string_view cause{};             // what its result line adds in parentheses: an outside
                                        // signal ("stopped by SIGTERM"), with --isolate its process's
                                        // end ("signal SIGSEGV", "called exit(0)"), a report descriptor
                                        // it closed; empty for a failed check, an escaped exception, a
                                        // timeout or the run's time budget, which its Failure says
  std::uint32_t tries = 1;              // with --retries: the try that decided the outcome
  bool flaky = false;                   // failed, then passed on a retry
  std::uint32_t runs = 1;               // with --repeat: the runs made, a failed one last
  std::span<const Failure> failures{};  // why it failed, first to last; empty unless it failed
  std::span<const std::vector<Failure>> failed_tries{};  // with --retries: each earlier try's failures

  [[nodiscard]] bool failed() const noexcept { return outcome == TestOutcome::Failed; }
  // The failure that decided it, the first one recorded; null unless it failed.
  [[nodiscard]] const Failure* first_failure() const noexcept { return failures.empty() ? nullptr : &failures.front(); }
};

// How the run ended. Every selected test is passed, failed, ignored or not run.
struct RunEnd {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t not_run = 0;       // selected, but the run ended (early, or by --fail-fast) first
  std::size_t filtered_out = 0;  // left out by the filters, skips or shard
  std::chrono::nanoseconds elapsed{0};
  std::string_view early_end{};  // how the run was cut short ("stopped by SIGTERM"); empty if it was not

  [[nodiscard]] bool ended_early() const noexcept { return !early_end.empty(); }
};

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  Reporter(Reporter&&) = delete;
  Reporter& operator=(Reporter&&) = delete;
  virtual ~Reporter() = default;

  virtual void on_run_start(const RunPlan& /*plan*/) {}
  virtual void on_test_start(const TestDescriptor& /*test*/) {}
  virtual void on_test_end(const TestEnd& /*test*/) {}
  virtual void on_run_end(const RunEnd& /*run*/) {}

 protected:
  // Where the report goes; set before the first hook is called.
  [[nodiscard]] std::ostream& out() const noexcept { return *out_; }

 private:
  friend void detail::bind_stream(Reporter& reporter, std::ostream& out) noexcept;
  std::ostream* out_ = nullptr;
};

// Makes `--format NAME` select REPORTER, a default-constructible Reporter. Call it once, from the
// initialiser of a namespace-scope constant in the test executable. True when the format was
// added; a name already used, by a built-in format or another reporter, even in another ASCII
// case ("JSON" beside "json": --format tells them apart, a reader would not), or one that is empty
// or holds other characters than letters, digits, '_' and '-', is refused, and the run then stops
// before any test with an error line naming it, `where`, and the taken name's registration.
template <class REPORTER>
bool register_reporter(std::string_view name, SourceLocation where = SourceLocation::current()) {
  static_assert(std::is_base_of_v<Reporter, REPORTER>, "a reporter derives from service::harness::Reporter");
  return detail::add_reporter(name, where, []() -> std::unique_ptr<Reporter> { return std::make_unique<REPORTER>(); });
}

namespace detail {
inline void bind_stream(Reporter& reporter, std::ostream& out) noexcept { reporter.out_ = &out; }
}  // namespace detail

}  // namespace service::harness
