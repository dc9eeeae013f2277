#include "run/threads/thread_executor.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "run/stops.hpp"
#include "run/threads/boundary.hpp"
#include "run/threads/capture.hpp"
#include "run/threads/running_test.hpp"

namespace service::harness {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Finished tests, handed from their threads to the run loop when several run at once. Linked
// through the running tests, so that a test's end allocates nothing.
class CompletionQueue {
 public:
  void push(RunningTest* running_test) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (tail_ == nullptr) {
        head_ = running_test;
      } else {
        tail_->next_finished = running_test;
      }
      tail_ = running_test;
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
    RunningTest* running_test = head_;
    head_ = running_test->next_finished;
    if (head_ == nullptr) {
      tail_ = nullptr;
    }
    return running_test;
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
  auto& running_test = *static_cast<RunningTest*>(argument);
  RunningTest::OwnThread& own = running_test.own_thread;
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
  running_test.seal();
  Phase running = Phase::Running;
  // A test the run loop gave up on is reported already; its end goes unheard.
  if (running_test.phase.compare_exchange_strong(running, Phase::Finished, std::memory_order_acq_rel)) {
    hold.reset();  // the run loop's is the last: the record is freed there
    if (own.completions != nullptr) {
      own.completions->push(&running_test);
    }
  }
}

const platform::ThreadEndSlot& thread_end_slot() noexcept {
  static const platform::ThreadEndSlot SLOT(thread_ended);
  return SLOT;
}

void* run_on_this_thread(void* argument) noexcept {
  auto& running_test = *static_cast<RunningTest*>(argument);
  RunningTest::OwnThread& own = running_test.own_thread;
  platform::name_current_thread(running_test.test->name.text);
  if (own.signal_memory != nullptr) {
    // Never taken off: the memory is handed to another test only once this thread is joined.
    own.replaced_signal_stack = platform::keep_alternate_signal_stack(own.signal_memory, platform::SIGNAL_STACK_BYTES);
  }
  const bool told = thread_end_slot().set(&running_test);
  work_for(&running_test, running_test.test->name.text);
  const Clock::time_point started = Clock::now();
  run_at_boundary(running_test);
  running_test.elapsed = Clock::now() - started;
  own.returned = true;
  if (!told) {
    thread_ended(&running_test);  // without a slot, settled before the thread_local objects' destructors
  }
  return nullptr;
}

// Starts the test's thread, the Stop and Raised signals unblocked on it from its first
// instruction: a stop signal or one the test raises is handled there, never where reports are
// written. With no other test running, a refusal is retried for a moment: the system may still
// be releasing the thread that just ended. 0, or the errno of the refusal.
int start_thread(pthread_t& thread, RunningTest& running_test, const platform::ThreadStarter& starter,
                 bool others_running) {
  constexpr int RETRIES = 8;  // 1 + 2 + ... + 128 ms at most
  std::chrono::milliseconds pause{1};
  for (int attempt = 0;; ++attempt) {
    const int error = starter.start(thread, run_on_this_thread, &running_test);
    if (error == 0 || others_running || attempt == RETRIES) {
      return error;
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

// A test on its thread; the run loop holds at most `limit` of them.
struct Running {
  std::shared_ptr<RunningTest> running_test;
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

// The executor on threads: each try on a thread of its own named after the test, with an
// alternate signal stack; a try that is stopped is left running and reported at once.
class ThreadExecutor final : public Executor {
 public:
  ThreadExecutor(const std::vector<SelectedTest>& tests, std::size_t limit, bool capture)
      : tests_(tests), joins_(limit == 1), capture_(capture), stacks_(limit) {
    running_.reserve(limit);
    ended_.reserve(limit);
  }

  RunningTest* prepare(std::size_t index) override {
    install_capture();  // again: a test may have replaced a stream's buffer
    // A refused try's running test stays until here: the run state pointed to it until it was reported.
    prepared_ = std::make_shared<RunningTest>(*tests_[index].test, index, capture_);
    return prepared_.get();
  }

  TryStart start(std::size_t /*index*/) override {
    join_ended();
    const std::optional<std::size_t> slot = stacks_.claim();
    RunningTest& running_test = *prepared_;
    running_test.own_thread = {.hold = prepared_,
                               .completions = joins_ ? nullptr : &done_,
                               .signal_memory = stacks_.memory(slot),
                               .replaced_signal_stack = std::nullopt,
                               .process = process_,
                               .returned = false};
    pthread_t thread{};
    if (const int error = start_thread(thread, running_test, starter_, !running_.empty()); error != 0) {
      running_test.own_thread.hold.reset();
      stacks_.release(slot);
      if (!running_.empty()) {
        return {.outcome = TryStart::Outcome::NoRoom};
      }
      return {.outcome = TryStart::Outcome::Refused,
              .refusal = {.stop = Stop::ThreadRefused, .detail = platform::error_text(error)}};
    }
    const Clock::time_point now = Clock::now();
    running_.push_back({.running_test = std::move(prepared_), .thread = thread, .slot = slot, .started = now});
    return {.outcome = TryStart::Outcome::Running, .at = now};
  }

  // The next test to finish, waited for until `deadline` at most. With one test at a time its
  // thread is joined: the join is the only hand-over.
  void wait_until(std::optional<Clock::time_point> deadline) override {
    join_ended();  // no test waits for its slot: no thread is left unjoined while others run
    if (!joins_) {
      finished_ = done_.pop_until(deadline);
      return;
    }
    Running& only = running_.front();
    if (platform::join_thread_until(only.thread, deadline)) {
      only.joined = true;
      finished_ = only.running_test.get();
    }
  }

  std::optional<int> outside_signal() override { return std::nullopt; }  // handled on the test's thread

  void take_ended(EndedTries& ended) override {
    RunningTest* running_test = std::exchange(finished_, nullptr);
    if (running_test == nullptr) {
      return;
    }
    const auto entry = std::find_if(running_.begin(), running_.end(), [&](const Running& candidate) {
      return candidate.running_test.get() == running_test;
    });
    TryEnded try_ended{.event = {.test = running_test->test,
                                 .index = running_test->index,
                                 .result = running_test->take_result(capture_)},
                       .keep = std::move(entry->running_test)};
    if (entry->joined) {
      stacks_.release(entry->slot);
    } else {
      ended_.push_back({.thread = entry->thread, .slot = entry->slot});
    }
    running_.erase(entry);
    ended.ended(try_ended);
  }

  // Reports a running test as failed and leaves its thread behind, unless it just finished.
  std::optional<TryEnded> stop(std::size_t index, const StopReason& why) override {
    const auto entry = std::find_if(running_.begin(), running_.end(),
                                    [&](const Running& candidate) { return candidate.running_test->index == index; });
    if (entry == running_.end()) {
      return std::nullopt;
    }
    Phase phase = Phase::Running;
    if (!entry->running_test->phase.compare_exchange_strong(phase, Phase::Abandoned, std::memory_order_acq_rel)) {
      return std::nullopt;  // it finished meanwhile: its end is handed back by take_ended()
    }
    platform::detach_thread(entry->thread);
    left_running_ = true;
    RunningTest& running_test = *entry->running_test;
    TryEnded ended{
        .event = stopped_test(*running_test.test, index, why, capture_ ? running_test.output_so_far() : std::string(),
                              Clock::now() - entry->started),
        .last_try = true,  // its thread still runs it
        .keep = entry->running_test};
    running_.erase(entry);
    return ended;
  }

  void finish() override { join_ended(); }

  [[nodiscard]] bool left_tries_running() const noexcept override { return left_running_; }

 private:
  // Joins the threads whose tests have finished: before another starts, so that never more
  // are alive than the limit, and before the executor waits. By then a thread has usually
  // ended, so the join waits for nothing, where joining it as its test finished would wait for
  // its end.
  void join_ended() noexcept {
    for (const Ended& thread : ended_) {
      static_cast<void>(platform::join_thread_until(thread.thread, std::nullopt));
      stacks_.release(thread.slot);
    }
    ended_.clear();
  }

  const std::vector<SelectedTest>& tests_;
  const bool joins_;  // one test at a time: its thread is joined rather than waited for on the queue
  const platform::ThreadStarter starter_{platform::test_thread_mask()};
  const long process_ = platform::process_id();
  const bool capture_;
  CompletionQueue done_;
  SignalStacks stacks_;
  std::shared_ptr<RunningTest> prepared_;  // announced, its thread not yet started
  std::vector<Running> running_;           // in start order
  RunningTest* finished_ = nullptr;        // waited for, not yet taken
  // A finished test's thread, joined before another starts.
  struct Ended {
    pthread_t thread;
    std::optional<std::size_t> slot;
  };
  std::vector<Ended> ended_;
  bool left_running_ = false;
};

}  // namespace

RunResult run_tests(const Selection& selection, const RunSettings& settings, RunState& state, EventSink& sink) {
  ThreadExecutor executor(selection.tests, effective_thread_limit(settings.thread_limit, selection.tests.size()),
                          settings.capture == CaptureMode::Capture);
  return run_loop(selection, settings, state, sink, executor);
}

}  // namespace service::harness
