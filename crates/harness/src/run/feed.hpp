#pragma once
// RunFeed: what the run loop (and an isolated child, for its one test) uses to feed the run
// state and hand each event to the reports, under the state's lock, so a premature end never
// writes in the middle of one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "run/events.hpp"
#include "run/state.hpp"
#include "run/stops.hpp"
#include "run/threads/running_test.hpp"
#include "text/text.hpp"

namespace service::harness {

// Feeds the run state and reports each event, under the state's lock.
class RunFeed {
 public:
  RunFeed(RunState& state, EventSink& sink) noexcept : state_(state), sink_(sink) {}

  void emit(const Event& event) {
    const ReportingScope scope(state_.lock());
    sink_.on_event(event);
  }

  void started(std::size_t index, RunningTest* running_test, const TestDescriptor* test) {
    const ReportingScope scope(state_.lock());
    state_.started(index, running_test);
    sink_.on_event(TestStarted{.test = test, .index = index});
  }

  // A retry or another run: the state follows the new try; the reports saw the test start already.
  void restarted(std::size_t index, RunningTest* running_test, std::uint32_t run) {
    const ReportingScope scope(state_.lock());
    state_.started(index, running_test, run);
  }

  // A try or run has ended and the test runs again: until it does, nothing of it is live.
  void between_tries(std::size_t index) {
    const ReportingScope scope(state_.lock());
    state_.between_tries(index);
  }

  // A selected test that does not run: announced and reported ignored at once.
  void ignored(std::size_t index, const TestDescriptor* test) {
    started(index, nullptr, test);
    finished(TestFinished{.test = test,
                          .index = index,
                          .result = {.outcome = Outcome::Ignored, .message = std::string(test->ignore_message)}});
  }

  // Whether a test's result so far is a failure: what --fail-fast stops at.
  [[nodiscard]] bool a_test_failed() const noexcept { return a_test_failed_; }

  void finished(TestFinished&& event) {
    // A test that ends, alone, with a report's descriptor closed or replaced took it: that report
    // cannot be written while it is so. With others running, nobody is blamed; the report's
    // error line says it at the end if the descriptor never came back.
    if (const std::optional<int> taken = platform::replaced_descriptor();
        taken && !descriptor_blamed_ && state_.running_count() == 1) {
      descriptor_blamed_ = true;
      event = stopped_test(*event.test, event.index, {.stop = Stop::TookDescriptor, .detail = decimal_text(*taken)},
                           std::move(event.result.output), event.result.elapsed);
    }
    a_test_failed_ = a_test_failed_ || event.result.outcome == Outcome::Failed;
    const ReportingScope scope(state_.lock());
    const TestReported reported{.test = event.test, .index = event.index};
    state_.finished(event.index, std::move(event));
    sink_.on_event(reported);
  }

  // `cut_short`: why the run loop ended the run early itself, when it did.
  void run_finished(std::chrono::nanoseconds elapsed, const std::optional<StopReason>& cut_short) {
    state_.close_unowned();
    const ReportingScope scope(state_.lock());
    state_.set_elapsed(elapsed);
    sink_.on_event(RunFinished{.summary = state_.tally(nullptr).summary,
                               .ended_early = cut_short ? stop_text(*cut_short) : std::string()});
  }

 private:
  RunState& state_;
  EventSink& sink_;
  bool descriptor_blamed_ = false;  // on the first test that ends with one taken
  bool a_test_failed_ = false;
};

}  // namespace service::harness
