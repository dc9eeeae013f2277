#pragma once
// The run loop: the one scheduler of a run, whatever runs its tests. It starts the selected
// tests in order, never more at once than the limit, reports ignored ones at once, announces
// each before it can run a line, and keeps the watchdog's deadlines (the slow notice, a test's
// own timeout or --timeout, the run's budget); a failed try runs again (--retries) and a passed run again (--repeat)
// before any new test; with --fail-fast no test starts once one has failed; what is left when
// the run stops is given up with the tries it had. An Executor runs each try and hands back how
// it ended; the loop decides everything else, once for every mode.
// A try that the executor stops but cannot wait for (a thread) is reported at once and is the
// test's last; one it ends (a child process) is reported when it has ended, and may be retried.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "config/run_settings.hpp"
#include "config/selection.hpp"
#include "run/events.hpp"
#include "run/stops.hpp"
#include "run/watchdog.hpp"

namespace service::harness {

class RunState;
struct RunningTest;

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

// One try of a test that has ended, as its executor hands it back.
struct TryEnded {
  TestFinished event;
  bool last_try = false;  // no try may follow: the executor left it running, or it never started
  // What the run state may still point to (the try's running test), until the try is reported.
  std::shared_ptr<const void> keep{};
};

// How starting a try went.
struct TryStart {
  enum class Outcome : std::uint8_t {
    Running,  // `at` is when it began
    NoRoom,   // the system has no room now, while another try runs: again once one has ended
    Refused,  // it cannot start at all, for `refusal`
  };
  Outcome outcome = Outcome::Running;
  std::chrono::steady_clock::time_point at{};
  StopReason refusal{};
};

// Where an executor hands back each try that has ended: the run loop, which reports it before the
// executor goes on, so that a result is moved once on its way.
class EndedTries {
 public:
  virtual void ended(TryEnded& ended) = 0;

 protected:
  EndedTries() = default;
  ~EndedTries() = default;
  EndedTries(const EndedTries&) = default;
  EndedTries& operator=(const EndedTries&) = default;
  EndedTries(EndedTries&&) = default;
  EndedTries& operator=(EndedTries&&) = default;
};

// What runs the tries the loop starts: on a thread of this process, or in a child process. The
// loop calls prepare() and then start() for each try, and while any runs: wait_until(), then
// outside_signal(), then take_ended(); stop() when the loop ends a try itself.
class Executor {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Executor() = default;
  virtual ~Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  Executor(Executor&&) = delete;
  Executor& operator=(Executor&&) = delete;

  // Readies a try of test `index` before it is announced: the running test the run state
  // follows, or null when the test runs elsewhere.
  virtual RunningTest* prepare(std::size_t index) = 0;
  // Starts the try prepared last; after NoRoom it is started again, unprepared.
  virtual TryStart start(std::size_t index) = 0;
  // Waits until a try may have ended, or until `deadline` (none: as long as it takes).
  virtual void wait_until(std::optional<TimePoint> deadline) = 0;
  // The outside stop signal that came since the last call, if one did.
  virtual std::optional<int> outside_signal() = 0;
  // Appends the tries that have ended since the last call.
  virtual void take_ended(EndedTries& ended) = 0;
  // Ends the running try of test `index` for `why`: what it could not wait for is reported at
  // once, here; otherwise the try comes back through take_ended() once it has ended.
  virtual std::optional<TryEnded> stop(std::size_t index, const StopReason& why) = 0;
  // The run is over: nothing it started is left to wait for.
  virtual void finish() {}
  // Whether the try of test `index` has ended but is not handed back yet (a child process whose
  // output still drains): no deadline or notice applies to it any more.
  [[nodiscard]] virtual bool ended_unreported(std::size_t /*index*/) const noexcept { return false; }
  // Whether a try was left running when it was stopped (a thread that cannot be ended).
  [[nodiscard]] virtual bool left_tries_running() const noexcept { return false; }
};

[[nodiscard]] RunResult run_loop(const Selection& selection, const RunSettings& settings, RunState& state,
                                 EventSink& sink, Executor& executor);

}  // namespace service::harness
