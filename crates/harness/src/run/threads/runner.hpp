#pragma once
// The run loop: starts the selected tests in order, each on a thread of its own named after
// the test, with never more test threads alive than the limit; captures their output; feeds the
// run state and reports everything to a sink as events. A test is finished once its thread has
// ended, its thread_local objects included. A test that outlives its deadline, or the run's, is
// reported failed and left behind, and tests not started by the run's deadline do not run: the
// summary says so, and the process must then end without waiting for what was left behind.
// With fail_fast, no test starts once one has failed (its retries spent): the running ones finish,
// and the rest do not run, as after the run's deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/selection.hpp"
#include "run/events.hpp"
#include "run/watchdog.hpp"

namespace service::harness {

class RunState;

enum class CaptureMode : std::uint8_t { Capture, Passthrough };

struct RunSettings {
  std::size_t thread_limit = 1;  // at least 1
  CaptureMode capture = CaptureMode::Capture;
  std::optional<std::uint64_t> shuffle_seed{};  // passed on in RunStarted
  Deadlines deadlines{};                        // the slow notice, --timeout and TEST_TIMEOUT
  std::uint32_t max_tries = 1;                  // a failed test runs again until this many
  std::uint32_t runs = 1;                       // a passed test runs again until this many
  FlakyResult flaky_result = FlakyResult::Pass;
  bool fail_fast = false;           // no test starts after one has failed
  bool keep_passed_output = false;  // --show-output: passed tests' output is kept for the reports
};

struct RunResult {
  bool run_failed = false;
  bool abandoned_threads = false;   // a timed-out test's thread is still running
  std::optional<int> stopped_by{};  // the outside signal that stopped an isolated run, or came as it closed
  bool out_of_time = false;         // the run's budget ended it
};

// The number of test threads a run uses: the limit, but never more than there are tests.
[[nodiscard]] constexpr std::size_t effective_thread_limit(std::size_t requested, std::size_t tests) noexcept {
  const std::size_t limit = requested < tests ? requested : tests;
  return limit == 0 ? 1 : limit;
}

RunResult run_tests(const Selection& selection, const RunSettings& settings, RunState& state, EventSink& sink);

}  // namespace service::harness
