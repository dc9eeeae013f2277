#pragma once
// RunningTest: one running test's shared state. The test's thread, any harness::Thread it
// starts, the run loop and the fatal handler all reach it; a spin lock (which a signal handler
// may try without blocking) guards the captured output and the failures.
//
// A failure is recorded where it happens, as a value: the first one opens the test's report and
// later ones follow it, and a test with a recorded failure has failed whatever its function does
// afterwards. A failure the test goes on after is shown in its output at once, so the output
// reads in the order of events; one that ends the test is shown when the test has ended, after
// what its unwinding printed. Once the test's thread has ended (its thread_local objects included) the record
// is sealed: its outcome is final and a failure arriving later belongs to no test.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/events.hpp"
#include "service/harness/source_location.hpp"
#include "service/harness/test_descriptor.hpp"
#include "text/failure.hpp"

namespace service::harness {

class SpinLock {
 public:
  void lock() noexcept;
  // Never blocks; safe in a signal handler.
  [[nodiscard]] bool try_lock() noexcept { return !flag_.test_and_set(std::memory_order_acquire); }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

enum class Phase : std::uint8_t { Running, Finished, Abandoned };

class CompletionQueue;

// When a recorded failure's report joins the test's output: once the test has ended (a failure
// that ends it), or at once (one it goes on after), together with any recorded before it.
enum class Placement : std::uint8_t { AtEnd, AtOnce };

struct RunningTest : std::enable_shared_from_this<RunningTest> {
  RunningTest(const TestDescriptor& descriptor, std::size_t position, bool capturing) noexcept
      : test(&descriptor), index(position), capture(capturing) {}

  const TestDescriptor* test;
  std::size_t index;  // in the selection
  bool capture;       // output goes to `output` rather than through

  SpinLock lock;  // guards the fields from here to `phase`
  CapturedOutput output;
  std::vector<Failure> failures;   // every failure recorded, first to last
  std::size_t failures_shown = 0;  // how many of them are in the output (or on standard error) already
  bool out_of_memory = false;      // a failure could not be recorded: the fixed text stands for all
  bool failed = false;
  bool skipped = false;           // harness::skip() was called
  std::string skip_reason;        // its reason
  bool failure_expected = false;  // the test should fail, and did: it passes
  bool sealed = false;            // the outcome is final; nothing more is recorded

  // Output let through (not captured) ended inside a line, as far as the standard streams saw.
  std::atomic<bool> line_open{false};

  std::atomic<Phase> phase{Phase::Running};
  Outcome outcome = Outcome::Passed;  // final once phase is Finished
  std::chrono::nanoseconds elapsed{0};
  RunningTest* next_finished = nullptr;  // the completion queue's link
  // The death statements reached so far, counted in the order they are reached (death.hpp).
  std::atomic<std::uint64_t> death_statements{0};

  // The test's own thread (thread_executor.cpp) holds this record until it has ended, its thread_local
  // objects' destructors included, and then settles it and says so.
  struct OwnThread {
    std::shared_ptr<RunningTest> hold;
    CompletionQueue* completions = nullptr;  // none when the run loop joins the thread instead
    char* signal_memory = nullptr;           // its alternate signal stack, if any
    std::optional<stack_t> replaced_signal_stack;
    long process = 0;       // the process the test runs in
    bool returned = false;  // the test's function came back; otherwise exit() is ending the process
  };
  OwnThread own_thread;

  // Appends to the captured output.
  void append(std::string_view text);
  // Records `failure` after any recorded before it; false, recording nothing, once the test is
  // sealed. Never throws: without memory it records the fixed text.
  bool record_failure(Failure failure, Placement placement = Placement::AtEnd) noexcept;
  // Records that memory ran out while a failure was being built.
  bool record_out_of_memory() noexcept;
  // Settles the outcome once the test's thread has ended: the failures not shown yet join the
  // end of the captured output (or standard error when output is not captured), and nothing
  // more is recorded after this.
  void seal() noexcept;
  // The failures recorded, and of them those not yet shown in the output; call under `lock`.
  [[nodiscard]] text::FailureList recorded_failures() const noexcept;
  [[nodiscard]] text::FailureList unshown_failures() const noexcept;
  // Records `message` as a failure this thread's test has, without a position: one the harness
  // itself found. Without memory it records the fixed text.
  bool record_harness_failure(std::string_view message) noexcept;
  // Shows the failures recorded so far where the output stands now: between two runs of a test
  // with sections, so that a failed path's failure follows that path's output.
  void show_failures_so_far() noexcept;
  // Records a runtime skip, unless one is recorded already.
  void record_skip(std::string_view reason) noexcept;
  // A copy of the output so far.
  [[nodiscard]] CapturedOutput output_so_far();
  // The sealed test's result, its texts moved out; the output only when it was captured.
  [[nodiscard]] TestResult take_result(bool captured);

 private:
  // Shows the failures not shown yet in the captured output; call under `lock`.
  void show_unshown();
};

// The running test the calling thread works for, and the calling thread's own name in failure
// reports; both empty outside a test. Whoever makes a thread work for a test keeps the test
// alive meanwhile; a thread's role has no destructor, so that a thread which never allocates
// registers nothing to run as it ends.
struct ThreadRole {
  RunningTest* test = nullptr;
  std::string_view thread_name;
};

[[nodiscard]] const ThreadRole& current_role() noexcept;

// Makes the calling thread work for a test until the thread ends, its thread_local objects'
// destructors included.
void work_for(RunningTest* running_test, std::string_view thread_name) noexcept;

// Makes the calling thread work for a test while it lives, and keeps the test alive meanwhile.
class RoleScope {
 public:
  RoleScope(std::shared_ptr<RunningTest> running_test, std::string_view thread_name) noexcept;
  ~RoleScope();
  RoleScope(const RoleScope&) = delete;
  RoleScope& operator=(const RoleScope&) = delete;
  RoleScope(RoleScope&&) = delete;
  RoleScope& operator=(RoleScope&&) = delete;

 private:
  std::shared_ptr<RunningTest> held_;
  ThreadRole previous_;
};

// While it lives, failed checks on the calling thread throw without failing the test, so the
// harness's own tests can inspect a CheckFailure.
class UnrecordedChecks {
 public:
  UnrecordedChecks() noexcept;
  ~UnrecordedChecks();
  UnrecordedChecks(const UnrecordedChecks&) = delete;
  UnrecordedChecks& operator=(const UnrecordedChecks&) = delete;
  UnrecordedChecks(UnrecordedChecks&&) = delete;
  UnrecordedChecks& operator=(UnrecordedChecks&&) = delete;

 private:
  bool previous_;
};

[[nodiscard]] bool checks_recorded() noexcept;

// How a failure names a thread that works for no test.
inline constexpr std::string_view UNNAMED_THREAD = "<unnamed>";

// The calling thread's name in a failure.
[[nodiscard]] std::string_view this_thread_name() noexcept;

// A failure the harness found on the calling thread, without a position.
[[nodiscard]] Failure harness_failure(FailureKind kind, std::string statement);

// A C string from outside (an exception's what()), or "(null)" for a null pointer.
[[nodiscard]] constexpr std::string_view text_of(const char* text) noexcept {
  return text != nullptr ? std::string_view(text) : std::string_view("(null)");
}

// What a test reports when memory ran out while the harness built its failure report.
inline constexpr std::string_view OUT_OF_MEMORY_FAILURE =
    "test failed: memory ran out (std::bad_alloc), and its failure report could not be built";
inline constexpr text::FailureView OUT_OF_MEMORY_VIEW{.kind = FailureKind::Memory, .statement = OUT_OF_MEMORY_FAILURE};

}  // namespace service::harness
