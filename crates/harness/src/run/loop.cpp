#include "run/loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/signals.hpp"
#include "run/feed.hpp"
#include "run/state.hpp"
#include "run/stops.hpp"
#include "run/tries.hpp"
#include "run/watchdog.hpp"

namespace service::harness {
namespace {

using Clock = std::chrono::steady_clock;

// One run: the selected tests in order on at most `limit_` tries at once, failed tries again
// before any new test, the watchdog's deadlines and outside signals. run() is the scheduling;
// each of its steps is a member below.
class RunLoop final : private EndedTries {
 public:
  RunLoop(const Selection& selection, const RunSettings& settings, RunState& state, EventSink& sink, Executor& executor)
      : tests_(selection.tests),
        shuffle_seed_(selection.shuffle_seed),
        settings_(settings),
        state_(state),
        executor_(executor),
        limit_(effective_thread_limit(settings.thread_limit, tests_.size())),
        watchdog_(settings.deadlines, started_),
        feed_(state, sink),
        tries_(tests_.size(), settings.max_tries, settings.runs, settings.flaky_result, settings.keep_passed_output) {
    running_.reserve(limit_);
  }

  RunResult run() {
    feed_.emit(RunStarted{.test_count = tests_.size(), .thread_limit = limit_, .shuffle_seed = shuffle_seed_});
    while (more_to_start() || !running_.empty()) {
      start_tests();
      if (running_.empty()) {
        continue;
      }
      // Wait for an end, but no longer than the next announcement or deadline allows.
      const std::optional<Clock::time_point> soonest = watchdog_.next();
      executor_.wait_until(soonest);
      // The first outside signal ends the run by it once the reports are closed, even one that
      // comes while the run is stopping already; only a run not yet stopping stops its tests for it.
      if (const std::optional<int> outside = executor_.outside_signal(); outside && !result_.stopped_by) {
        result_.stopped_by = *outside;
        if (!stopping_) {
          stop_run({.stop = Stop::OutsideSignal, .detail = signal_name_text(*outside)});
        }
      }
      executor_.take_ended(*this);
      // The deadlines are looked at once the soonest has come, whatever ended meanwhile.
      if (const Clock::time_point now = Clock::now(); soonest && now >= *soonest) {
        apply_deadlines(watchdog_.due(now));
      }
    }
    give_up_waiting();  // left by --fail-fast or an outside signal
    executor_.finish();
    feed_.run_finished(Clock::now() - started_, stop_reason());
    result_.abandoned_threads = executor_.left_tries_running();
    result_.run_failed = state_.tally(nullptr).run_failed;
    return result_;
  }

 private:
  // A test announced but whose try has not started yet.
  struct Pending {
    std::size_t index = 0;
    bool retry = false;
  };

  static std::string signal_name_text(int signal) {
    std::string name;
    platform::append_signal_name(name, signal);
    return name;
  }

  // Nothing starts once the run is stopped; after a failure with --fail-fast only a test
  // announced already does.
  [[nodiscard]] bool more_to_start() const noexcept {
    return !stopping_ && (pending_ || (!failing_fast() && (next_ < tests_.size() || !again_.empty())));
  }

  [[nodiscard]] bool failing_fast() const noexcept { return settings_.fail_fast && feed_.a_test_failed(); }

  // Starts tests until the limit is reached, none is left, or the system has no room for one
  // more; ignored tests are reported at once.
  void start_tests() {
    while (running_.size() < limit_ && more_to_start()) {
      // A test announced already keeps its turn; then retries go first.
      const bool retry = pending_ ? pending_->retry : !again_.empty();
      const std::size_t index = pending_ ? pending_->index : retry ? again_.front() : next_;
      const SelectedTest& selected = tests_[index];
      if (!retry && !selected.run) {
        feed_.ignored(index, selected.test);
        ++next_;
        continue;
      }
      // Announced (and known to the run state) before its try can run a single line.
      if (!pending_) {
        RunningTest* running_test = executor_.prepare(index);
        if (retry) {
          feed_.restarted(index, running_test, tries_.current_run(index));
        } else {
          feed_.started(index, running_test, selected.test);
        }
        pending_ = Pending{.index = index, .retry = retry};
      }
      const TryStart begun = executor_.start(index);
      if (begun.outcome == TryStart::Outcome::NoRoom) {
        break;  // again once a running test has ended
      }
      pending_.reset();
      advance(retry);
      if (begun.outcome == TryStart::Outcome::Refused) {
        report(index, stopped_test(*selected.test, index, begun.refusal, {}, {}), false);
        continue;
      }
      watchdog_.started(index, begun.at, selected.test->timeout_seconds);
      running_.push_back(index);
    }
  }

  void advance(bool retry) {
    if (retry) {
      again_.pop_front();
    } else {
      ++next_;
    }
  }

  void ended(TryEnded& ended) override { report_ended(ended); }

  // A try has ended; `ended.keep` goes only once it is reported.
  void report_ended(TryEnded& ended) {
    const std::size_t index = ended.event.index;
    std::erase(running_, index);
    watchdog_.ended(index);
    report(index, std::move(ended.event), !ended.last_try && !stopping_ && !failing_fast());
  }

  // The try's end goes to the book of tries: the test runs again, or is reported.
  void report(std::size_t index, TestFinished&& event, bool may_run_again) {
    if (tries_.again(event, may_run_again)) {
      feed_.between_tries(index);
      again_.push_back(index);
    } else {
      feed_.finished(std::move(event));
    }
  }

  // Ends a running try for `why`; what its executor cannot wait for is reported now.
  void stop(std::size_t index, const StopReason& why) {
    watchdog_.ended(index);
    if (std::optional<TryEnded> ended = executor_.stop(index, why)) {
      report_ended(*ended);
    }
  }

  // Nothing starts any more, and every running try is ended for `why`.
  void stop_run(const StopReason& why) {
    stopping_ = true;
    const std::vector<std::size_t> running = running_;
    for (const std::size_t index : running) {
      stop(index, why);
    }
  }

  void apply_deadlines(const Watchdog::Due& due) {
    if (due.run_over && !stopping_) {
      // The run's budget is spent: running tests fail, and what has not started does not run.
      result_.out_of_time = true;
      stop_run({.stop = Stop::OutOfTime});
      give_up_waiting();
      return;
    }
    for (const std::size_t index : due.timed_out) {
      if (std::find(running_.begin(), running_.end(), index) != running_.end()) {
        const std::uint32_t own_timeout = tests_[index].test->timeout_seconds;
        stop(index, {.stop = Stop::TimedOut, .limit = watchdog_.timeout_for(own_timeout).value_or(Clock::duration{})});
      }
    }
    for (const std::size_t index : due.slow) {
      if (executor_.ended_unreported(index)) {
        continue;
      }
      feed_.emit(TestSlow{.test = tests_[index].test, .index = index, .threshold = settings_.deadlines.slow_threshold});
    }
  }

  // Tests announced or waiting for another try or run, once no test starts any more: reported
  // with the tries they had, or, between two runs, stopped as the run was (after --fail-fast,
  // as their last run ended).
  void give_up_waiting() {
    const std::optional<StopReason> why = stop_reason();
    if (pending_ && why) {
      const std::size_t index = pending_->index;
      if (pending_->retry) {
        again_.pop_front();
        feed_.finished(tries_.give_up(*tests_[index].test, index, &*why));
      } else {
        report(index, stopped_test(*tests_[index].test, index, *why, {}, {}), false);
      }
      pending_.reset();
    }
    for (; !again_.empty(); again_.pop_front()) {
      feed_.finished(tries_.give_up(*tests_[again_.front()].test, again_.front(), why ? &*why : nullptr));
    }
  }

  // Why the run stopped starting tests, when it was stopped: an outside signal or its budget.
  [[nodiscard]] std::optional<StopReason> stop_reason() const {
    if (result_.stopped_by) {
      return StopReason{.stop = Stop::OutsideSignal, .detail = signal_name_text(*result_.stopped_by)};
    }
    if (result_.out_of_time) {
      return StopReason{.stop = Stop::OutOfTime};
    }
    return std::nullopt;
  }

  const std::vector<SelectedTest>& tests_;
  const std::optional<std::uint64_t> shuffle_seed_;
  const RunSettings& settings_;
  RunState& state_;
  Executor& executor_;
  const Clock::time_point started_ = Clock::now();
  const std::size_t limit_;  // never more tries at once than tests
  RunResult result_;
  Watchdog watchdog_;
  RunFeed feed_;
  Tries tries_;
  std::vector<std::size_t> running_;  // the tests whose tries run, in start order
  std::size_t next_ = 0;
  std::optional<Pending> pending_;  // announced, its try not yet started
  std::deque<std::size_t> again_;   // failed tests to try once more, before any new one
  bool stopping_ = false;           // an outside signal or the run's budget: no test starts any more
};

}  // namespace

RunResult run_loop(const Selection& selection, const RunSettings& settings, RunState& state, EventSink& sink,
                   Executor& executor) {
  return RunLoop(selection, settings, state, sink, executor).run();
}

}  // namespace service::harness
