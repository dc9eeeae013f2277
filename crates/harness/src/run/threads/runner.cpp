#include "run/threads/runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "run/run_feed.hpp"
#include "run/state.hpp"
#include "run/stops.hpp"
#include "run/threads/capture.hpp"
#include "run/threads/running_test.hpp"
#include "run/threads/test_run.hpp"
#include "run/tries.hpp"
#include "run/watchdog.hpp"

namespace service::harness {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Finished tests, handed from their threads to the run loop when several run at once. Linked
// through the running tests, so that a test's end allocates nothing.
class CompletionQueue {
 public:
  void push(RunningTest* context) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (tail_ == nullptr) {
        head_ = context;
      } else {
        tail_->next_finished = context;
      }
      tail_ = context;
    }
    ready_.notify_one();
  }

  // Waits until `deadline` at most; nothing when no test finished by then.
  RunningTest* pop_until(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return head_ != nullptr; };
    if (!deadline) {
      ready_.wait(lock, ready);
    } else if (!ready_.wait_until(lock, *deadline, ready)) {
      return nullptr;
    }
    RunningTest* context = head_;
    head_ = context->next_finished;
    if (head_ == nullptr) {
      tail_ = nullptr;
    }
    return context;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  RunningTest* head_ = nullptr;
  RunningTest* tail_ = nullptr;
};

namespace {

// Settles a test once its thread has ended: the system calls this after the test's own
// thread_local objects' destructors, so that a failure in one of them still counts and one that
// blocks keeps the test running (and its deadline in force). The thread allocates and frees
// nothing on the way, so that the allocator never sets up (and tears down) a cache for it.
void thread_ended(void* argument) noexcept {
  auto& context = *static_cast<RunningTest*>(argument);
  RunningTest::OwnThread& own = context.own_thread;
  // A copy made by a fork in the test returned into the harness: it ends here, quietly,
  // and touches nothing the test's own process shares with it.
  if (platform::process_id() != own.process) {
    platform::end_process_now(0);
  }
  std::shared_ptr<RunningTest> hold = std::move(own.hold);
  if (own.replaced_signal_stack) {
    platform::put_back_signal_stack(*own.replaced_signal_stack);  // its owner frees it as the thread ends
  }
  if (!own.returned) {
    return;  // exit() on this thread: its handlers write the account
  }
  context.seal();
  Phase running = Phase::Running;
  // A test the run loop gave up on is reported already; its end goes unheard.
  if (context.phase.compare_exchange_strong(running, Phase::Finished, std::memory_order_acq_rel)) {
    hold.reset();  // the run loop's is the last: the record is freed there
    if (own.completions != nullptr) {
      own.completions->push(&context);
    }
  }
}

const platform::ThreadEndSlot& thread_end_slot() noexcept {
  static const platform::ThreadEndSlot SLOT(thread_ended);
  return SLOT;
}

void* run_on_this_thread(void* argument) noexcept {
  auto& context = *static_cast<RunningTest*>(argument);
  RunningTest::OwnThread& own = context.own_thread;
  platform::name_current_thread(context.test->name.text);
  if (own.signal_memory != nullptr) {
    // Never taken off: the memory is handed to another test only once this thread is joined.
    own.replaced_signal_stack = platform::keep_alternate_signal_stack(own.signal_memory, platform::SIGNAL_STACK_BYTES);
  }
  const bool told = thread_end_slot().set(&context);
  work_for(&context, context.test->name.text);
  const Clock::time_point started = Clock::now();
  run_at_boundary(context);
  context.elapsed = Clock::now() - started;
  own.returned = true;
  if (!told) {
    thread_ended(&context);  // without a slot, settled before the thread_local objects' destructors
  }
  return nullptr;
}

// Starts the test's thread, the Stop and Raised signals unblocked on it from its first
// instruction: a stop signal or one the test raises is handled there, never where reports are
// written. With no other test running, a refusal is retried for a moment: the system may still
// be releasing the thread that just ended. 0, or the errno of the refusal.
int start_thread(pthread_t& thread, RunningTest& context, const platform::ThreadStarter& starter, bool others_running) {
  constexpr int RETRIES = 8;  // 1 + 2 + ... + 128 ms at most
  std::chrono::milliseconds pause{1};
  for (int attempt = 0;; ++attempt) {
    const int error = starter.start(thread, run_on_this_thread, &context);
    if (error == 0 || others_running || attempt == RETRIES) {
      return error;
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

// A test on its thread; the run loop holds at most `limit` of them.
struct Running {
  std::shared_ptr<RunningTest> context;
  pthread_t thread{};
  bool joined = false;
  std::optional<std::size_t> slot;  // of the signal stacks
  Clock::time_point started;
};

// Alternate signal stacks, one per running test, reserved once, so that a stack overflow's
// account can be written. A slot whose test was left behind is never handed out again.
class SignalStacks {
 public:
  explicit SignalStacks(std::size_t slots) : memory_(new char[slots * platform::SIGNAL_STACK_BYTES]) {
    // Left uninitialised: large blocks are mapped lazily, so unused stacks cost no memory.
    free_.reserve(slots);
    for (std::size_t i = slots; i-- > 0;) {
      free_.push_back(i);
    }
  }

  [[nodiscard]] std::optional<std::size_t> claim() noexcept {
    if (free_.empty()) {
      return std::nullopt;
    }
    const std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  void release(std::optional<std::size_t> slot) noexcept {
    if (slot) {
      free_.push_back(*slot);  // never beyond the capacity reserved at construction
    }
  }
  [[nodiscard]] char* memory(std::optional<std::size_t> slot) noexcept {
    return slot ? memory_.get() + *slot * platform::SIGNAL_STACK_BYTES : nullptr;
  }

 private:
  std::unique_ptr<char[]> memory_;  // raw stack memory
  std::vector<std::size_t> free_;
};

// One run in the thread mode: the selected tests in order on at most `limit_` threads, failed
// tries again before any new test, and the watchdog's deadlines. run() is the scheduling; each
// of its steps is a member below.
class ThreadRun {
 public:
  ThreadRun(const Selection& selection, const RunSettings& settings, RunState& state, EventSink& sink)
      : tests_(selection.tests),
        settings_(settings),
        state_(state),
        limit_(effective_thread_limit(settings.thread_limit, tests_.size())),
        capture_(settings.capture == CaptureMode::Capture),
        watchdog_(settings.deadlines, started_),
        feed_(state, sink),
        stacks_(limit_),
        tries_(tests_.size(), settings.max_tries, settings.runs, settings.flaky_result) {
    running_.reserve(limit_);
    ended_.reserve(limit_);
  }

  RunResult run() {
    feed_.emit(RunStarted{.test_count = tests_.size(), .thread_limit = limit_, .shuffle_seed = settings_.shuffle_seed});
    while (more_to_start() || !running_.empty()) {
      start_tests();
      if (running_.empty()) {
        continue;
      }
      // Wait for a completion, but no longer than the next announcement or deadline allows.
      if (RunningTest* context = next_finished()) {
        finish(context);
        continue;
      }
      const Watchdog::Due due = watchdog_.due(Clock::now());
      if (due.run_over) {
        run_out_of_time();
        continue;  // what finished meanwhile is still reported
      }
      for (const std::size_t index : due.timed_out) {
        const auto entry = std::find_if(running_.begin(), running_.end(),
                                        [&](const Running& candidate) { return candidate.context->index == index; });
        if (entry != running_.end() &&
            abandon(entry,
                    {.stop = Stop::TimedOut, .limit = settings_.deadlines.timeout.value_or(Clock::duration{})})) {
          running_.erase(entry);
        }
      }
      for (const std::size_t index : due.slow) {
        feed_.emit(
            TestSlow{.test = tests_[index].test, .index = index, .threshold = settings_.deadlines.slow_threshold});
      }
    }
    for (; !again_.empty(); again_.pop_front()) {  // left by --fail-fast: reported with the tries they had
      feed_.finished(tries_.give_up(*tests_[again_.front()].test, again_.front()));
    }
    join_ended();
    feed_.run_finished(Clock::now() - started_,
                       out_of_time_ ? std::optional(StopReason{.stop = Stop::OutOfTime}) : std::nullopt);
    result_.run_failed = state_.tally(nullptr).run_failed;
    return result_;
  }

 private:
  // A test announced but whose thread has not started yet.
  struct Pending {
    std::shared_ptr<RunningTest> context;
    bool retry = false;
  };

  // Nothing starts once the run is out of time; after a failure with --fail-fast only a test
  // announced already does.
  [[nodiscard]] bool more_to_start() const noexcept {
    return !out_of_time_ && (pending_ || (!failing_fast() && (next_ < tests_.size() || !again_.empty())));
  }

  [[nodiscard]] bool failing_fast() const noexcept { return settings_.fail_fast && feed_.a_test_failed(); }

  // Starts tests until the limit is reached or none is left; ignored tests are reported at once.
  void start_tests() {
    while (running_.size() < limit_ && more_to_start()) {
      // A test announced already keeps its turn; then retries go first.
      const bool retry = pending_ ? pending_->retry : !again_.empty();
      const std::size_t index = pending_ ? pending_->context->index : retry ? again_.front() : next_;
      const SelectedTest& selected = tests_[index];
      if (!retry && !selected.run) {
        feed_.ignored(next_, selected.test);
        ++next_;
        continue;
      }
      // Announced (and known to the run state) before its thread can run a single line.
      if (!pending_) {
        install_capture();  // again: a test may have replaced a stream's buffer
        auto context = std::make_shared<RunningTest>(*selected.test, index, capture_);
        if (retry) {
          feed_.restarted(index, context.get(), tries_.current_run(index));
        } else {
          feed_.started(index, context.get(), selected.test);
        }
        pending_ = Pending{std::move(context), retry};
      }
      join_ended();
      const std::optional<std::size_t> slot = stacks_.claim();
      RunningTest& context = *pending_->context;
      context.own_thread = {.hold = pending_->context,
                            .completions = joins_ ? nullptr : &done_,
                            .signal_memory = stacks_.memory(slot),
                            .replaced_signal_stack = std::nullopt,
                            .process = process_,
                            .returned = false};
      pthread_t thread{};
      if (const int error = start_thread(thread, context, starter_, !running_.empty()); error != 0) {
        context.own_thread.hold.reset();
        stacks_.release(slot);
        if (!running_.empty()) {
          break;  // try again once a running test has ended
        }
        stop(context, {.stop = Stop::ThreadRefused, .detail = std::system_category().message(error)}, {}, {});
        pending_.reset();
        advance(retry);
        continue;
      }
      const Clock::time_point now = Clock::now();
      watchdog_.started(index, now);
      running_.push_back({.context = std::move(pending_->context), .thread = thread, .slot = slot, .started = now});
      pending_.reset();
      advance(retry);
    }
  }

  // The next test to finish, waited for until the watchdog's next deadline at most. With one
  // test at a time its thread is joined: the join is the only hand-over.
  RunningTest* next_finished() {
    if (!joins_) {
      return done_.pop_until(watchdog_.next());
    }
    Running& only = running_.front();
    if (!platform::join_thread_until(only.thread, watchdog_.next())) {
      return nullptr;
    }
    only.joined = true;
    return only.context.get();
  }

  void advance(bool retry) {
    if (retry) {
      again_.pop_front();
    } else {
      ++next_;
    }
  }

  // A test the run loop stops itself: the reason is named here, its report made in stops.hpp.
  void stop(const RunningTest& context, const StopReason& reason, CapturedOutput output,
            std::chrono::nanoseconds elapsed) {
    TestFinished event = stopped_test(*context.test, context.index, reason, std::move(output), elapsed);
    static_cast<void>(tries_.again(event, false));  // a stopped try is the test's last: it counts its tries and runs
    feed_.finished(std::move(event));
  }

  void finish(RunningTest* context) {
    const auto entry = std::find_if(running_.begin(), running_.end(),
                                    [&](const Running& candidate) { return candidate.context.get() == context; });
    watchdog_.ended(context->index);
    TestFinished event{.test = context->test, .index = context->index, .result = context->take_result(capture_)};
    if (tries_.again(event, !failing_fast())) {
      feed_.between_tries(event.index);  // its running test goes with the entry below
      again_.push_back(event.index);
    } else {
      feed_.finished(std::move(event));
    }
    if (entry->joined) {
      stacks_.release(entry->slot);
    } else {
      ended_.push_back({.thread = entry->thread, .slot = entry->slot});
      if (!more_to_start()) {
        join_ended();  // no test waits for its slot: no thread is left unjoined while others run
      }
    }
    running_.erase(entry);
  }

  // Joins the threads whose tests have finished: before another starts, so that never more
  // are alive than the limit, and once none is left to start. By then a thread has usually
  // ended, so the join waits for nothing, where joining it as its test finished would wait for
  // its end.
  void join_ended() noexcept {
    for (const Ended& thread : ended_) {
      static_cast<void>(platform::join_thread_until(thread.thread, std::nullopt));
      stacks_.release(thread.slot);
    }
    ended_.clear();
  }

  // Reports a running test as failed and leaves its thread behind, unless it just finished.
  bool abandon(std::vector<Running>::iterator entry, const StopReason& why) {
    Phase phase = Phase::Running;
    if (!entry->context->phase.compare_exchange_strong(phase, Phase::Abandoned, std::memory_order_acq_rel)) {
      return false;  // it finished meanwhile and is in the queue
    }
    platform::detach_thread(entry->thread);
    result_.abandoned_threads = true;
    const RunningTest& context = *entry->context;
    watchdog_.ended(context.index);
    stop(context, why, capture_ ? entry->context->output_so_far() : std::string(), Clock::now() - entry->started);
    return true;
  }

  // The run's budget is spent: running tests fail and are left behind, and what has not started
  // does not run.
  void run_out_of_time() {
    out_of_time_ = true;
    result_.out_of_time = true;
    const StopReason why{.stop = Stop::OutOfTime};
    for (auto entry = running_.begin(); entry != running_.end();) {
      entry = abandon(entry, why) ? running_.erase(entry) : std::next(entry);
    }
    if (pending_) {
      if (pending_->retry) {
        again_.pop_front();
        feed_.finished(tries_.give_up(*pending_->context->test, pending_->context->index, &why));
      } else {
        stop(*pending_->context, why, {}, {});
      }
      pending_.reset();
    }
    for (; !again_.empty(); again_.pop_front()) {
      feed_.finished(tries_.give_up(*tests_[again_.front()].test, again_.front(), &why));
    }
  }

  const std::vector<SelectedTest>& tests_;
  const RunSettings& settings_;
  RunState& state_;
  const Clock::time_point started_ = Clock::now();
  const std::size_t limit_;         // never more threads than tests, so a huge limit allocates nothing by itself
  const bool joins_ = limit_ == 1;  // one test at a time: the run loop joins it rather than waits on the queue
  const platform::ThreadStarter starter_{platform::test_thread_mask()};
  const long process_ = platform::process_id();
  const bool capture_;
  RunResult result_;
  Watchdog watchdog_;
  RunFeed feed_;
  CompletionQueue done_;
  SignalStacks stacks_;
  std::vector<Running> running_;  // in start order
  // A finished test's thread, joined before another starts.
  struct Ended {
    pthread_t thread;
    std::optional<std::size_t> slot;
  };
  std::vector<Ended> ended_;
  std::size_t next_ = 0;
  std::optional<Pending> pending_;  // announced, its thread not yet started
  Tries tries_;
  std::deque<std::size_t> again_;  // failed tests to try once more, before any new one
  bool out_of_time_ = false;
};

}  // namespace

RunResult run_tests(const Selection& selection, const RunSettings& settings, RunState& state, EventSink& sink) {
  return ThreadRun(selection, settings, state, sink).run();
}

}  // namespace service::harness
