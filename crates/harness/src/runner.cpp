#include "runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "fatal.hpp"
#include "platform.hpp"
#include "test_boundary.hpp"
#include "test_context.hpp"

namespace service::harness {
namespace {

using Clock = std::chrono::steady_clock;

// Finished tests, handed from their threads to the run loop. Linked through the contexts, so
// a test's end allocates nothing.
class CompletionQueue {
 public:
  void push(TestContext* context) noexcept {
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
  TestContext* pop_until(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return head_ != nullptr; };
    if (!deadline) {
      ready_.wait(lock, ready);
    } else if (!ready_.wait_until(lock, *deadline, ready)) {
      return nullptr;
    }
    TestContext* context = head_;
    head_ = context->next_finished;
    if (head_ == nullptr) {
      tail_ = nullptr;
    }
    return context;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  TestContext* head_ = nullptr;
  TestContext* tail_ = nullptr;
};

void run_on_this_thread(const std::shared_ptr<TestContext>& context, char* signal_memory, CompletionQueue& done) {
  platform::name_current_thread(context->test->name.text);
  std::optional<platform::AlternateSignalStack> signal_stack;
  if (signal_memory != nullptr) {
    signal_stack.emplace(signal_memory, platform::SIGNAL_STACK_BYTES);
  }
  const RoleScope role(context, context->test->name.text);
  const Clock::time_point started = Clock::now();
  run_at_boundary(*context);
  context->elapsed = Clock::now() - started;
  Phase running = Phase::Running;
  // A test the run loop gave up on is reported already; its end goes unheard.
  if (context->phase.compare_exchange_strong(running, Phase::Finished, std::memory_order_acq_rel)) {
    done.push(context.get());
  }
}

// Starts the test's thread. With no other test running, a refusal is retried for a moment:
// the system may still be releasing the thread that just ended.
std::thread start_thread(const std::shared_ptr<TestContext>& context, char* signal_memory, CompletionQueue& done,
                         bool others_running) {
  constexpr int RETRIES = 8;  // 1 + 2 + ... + 128 ms at most
  std::chrono::milliseconds pause{1};
  for (int attempt = 0;; ++attempt) {
    try {
      return std::thread(run_on_this_thread, context, signal_memory, std::ref(done));
    } catch (const std::system_error&) {
      if (others_running || attempt == RETRIES) {
        throw;
      }
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

// A test on its thread; the run loop holds at most `limit` of them.
struct Running {
  std::shared_ptr<TestContext> context;
  std::thread thread;
  std::size_t slot = 0;
  Clock::time_point slow_at;
  std::optional<Clock::time_point> deadline;
  bool announced = false;
};

void count(Summary& summary, Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: ++summary.passed; return;
    case Outcome::Failed: ++summary.failed; return;
    case Outcome::Ignored: ++summary.ignored; return;
  }
}

std::string whole_seconds(std::chrono::nanoseconds span) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + "s";
}

std::string stopped_report(std::string_view name, std::string_view why) {
  return failure_header_of(name, {}) + std::string(why);
}

// Reports events to the sink while keeping the fatal account in step, under its lock.
class Reporter {
 public:
  Reporter(EventSink& sink, FatalAccount* account) noexcept : sink_(sink), account_(account) {}

  void emit(const Event& event) {
    const Guard guard(account_);
    sink_.on_event(event);
  }

  [[nodiscard]] std::size_t started(TestContext* context, const TestDescriptor* test) {
    const Guard guard(account_);
    const std::size_t slot = account_ != nullptr ? account_->claim(context) : 0;
    sink_.on_event(TestStarted{.test = test});
    return slot;
  }

  void finished(std::optional<std::size_t> slot, TestFinished event) {
    const Guard guard(account_);
    const Outcome outcome = event.outcome;
    sink_.on_event(event);
    if (account_ != nullptr) {
      if (slot) {
        account_->release(*slot, outcome);
      } else {
        account_->count(outcome);
      }
    }
  }

 private:
  class Guard {
   public:
    explicit Guard(FatalAccount* account) noexcept : account_(account) {
      if (account_ != nullptr) {
        account_->lock();
      }
    }
    ~Guard() {
      if (account_ != nullptr) {
        account_->unlock();
      }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;

   private:
    FatalAccount* account_;
  };

  EventSink& sink_;
  FatalAccount* account_;
};

}  // namespace

RunResult run_tests(const Selection& selection, const RunSettings& settings, EventSink& sink) {
  const Clock::time_point started = Clock::now();
  const std::vector<SelectedTest>& tests = selection.tests;
  // Never more threads than tests, so a huge limit allocates nothing by itself.
  const std::size_t limit = effective_thread_limit(settings.thread_limit, tests.size());
  const bool capture = settings.capture == CaptureMode::Capture;
  RunResult result{.summary = {.filtered_out = selection.filtered_out}};
  Summary& summary = result.summary;
  const std::optional<Clock::time_point> budget_end =
      settings.budget ? std::optional(started + *settings.budget) : std::nullopt;

  install_capture();
  Reporter reporter(sink, settings.account);
  reporter.emit(RunStarted{.test_count = tests.size(), .thread_limit = limit, .shuffle_seed = settings.shuffle_seed});

  CompletionQueue done;
  std::vector<Running> running;  // in start order
  running.reserve(limit);
  std::size_t next = 0;
  struct Pending {
    std::shared_ptr<TestContext> context;
    std::size_t slot;
  };
  std::optional<Pending> pending;  // announced, its thread not yet started

  // A failure the run loop decides: its report ends the test's output, as a test's own would.
  const auto report_failed = [&](const TestDescriptor* test, std::optional<std::size_t> slot, std::string output,
                                 std::string failure, std::chrono::nanoseconds elapsed) {
    count(summary, Outcome::Failed);
    output += failure + '\n';
    reporter.finished(slot, TestFinished{.test = test,
                                         .outcome = Outcome::Failed,
                                         .output = std::move(output),
                                         .failure = std::move(failure),
                                         .elapsed = elapsed});
  };
  const auto finish = [&](TestContext* context) {
    const auto entry = std::find_if(running.begin(), running.end(),
                                    [&](const Running& candidate) { return candidate.context.get() == context; });
    entry->thread.join();  // gone before another starts: never more alive than the limit
    count(summary, context->outcome);
    std::string failure = context->outcome == Outcome::Failed ? context->failure_text() : std::string();
    std::string output;
    std::string message;
    std::optional<SourceLocation> where;
    {
      const std::lock_guard guard(context->lock);
      if (capture) {
        output = std::move(context->output);
      }
      message = std::move(context->skip_reason);
      where = context->failure_where;
    }
    if (capture && output.empty() && !failure.empty()) {
      output = failure + '\n';  // the test had no memory left to write its report
    }
    reporter.finished(entry->slot, TestFinished{.test = context->test,
                                                .outcome = context->outcome,
                                                .output = std::move(output),
                                                .failure = std::move(failure),
                                                .message = std::move(message),
                                                .where = where,
                                                .elapsed = context->elapsed});
    running.erase(entry);
  };
  // Reports a running test as failed and leaves its thread behind, unless it just finished.
  const auto abandon = [&](std::vector<Running>::iterator entry, std::string_view why) {
    Phase phase = Phase::Running;
    if (!entry->context->phase.compare_exchange_strong(phase, Phase::Abandoned, std::memory_order_acq_rel)) {
      return false;  // it finished meanwhile and is in the queue
    }
    entry->thread.detach();
    result.abandoned_threads = true;
    const std::string_view name = entry->context->test->name.text;
    report_failed(entry->context->test, entry->slot, capture ? entry->context->output_so_far() : std::string(),
                  stopped_report(name, why), Clock::now() - started);
    return true;
  };

  while (next < tests.size() || !running.empty()) {
    while (running.size() < limit && next < tests.size()) {
      const SelectedTest& selected = tests[next];
      if (!selected.run) {
        reporter.emit(TestStarted{.test = selected.test});
        count(summary, Outcome::Ignored);
        reporter.finished(std::nullopt, TestFinished{.test = selected.test,
                                                     .outcome = Outcome::Ignored,
                                                     .message = std::string(selected.test->ignore_message)});
        ++next;
        continue;
      }
      // Announced (and known to the fatal account) before its thread can run a single line.
      if (!pending) {
        auto context = std::make_shared<TestContext>(*selected.test, next, capture);
        const std::size_t slot = reporter.started(context.get(), selected.test);
        pending = Pending{std::move(context), slot};
      }
      std::thread thread;
      try {
        char* signal_memory = settings.account != nullptr ? settings.account->signal_stack(pending->slot) : nullptr;
        thread = start_thread(pending->context, signal_memory, done, !running.empty());
      } catch (const std::system_error& error) {
        if (!running.empty()) {
          break;  // try again once a running test has ended
        }
        report_failed(
            selected.test, pending->slot, {},
            stopped_report(selected.test->name.text, std::string("could not start a thread: ") + error.what()), {});
        pending.reset();
        ++next;
        continue;
      }
      const Clock::time_point now = Clock::now();
      running.push_back({.context = std::move(pending->context),
                         .thread = std::move(thread),
                         .slot = pending->slot,
                         .slow_at = now + settings.slow_threshold,
                         .deadline = settings.timeout ? std::optional(now + *settings.timeout) : std::nullopt});
      pending.reset();
      ++next;
    }
    if (running.empty()) {
      continue;
    }

    // Wait for a completion, but no longer than the next announcement or deadline allows.
    std::optional<Clock::time_point> wake = budget_end;
    for (const Running& entry : running) {
      for (const auto& at : {entry.announced ? std::nullopt : std::optional(entry.slow_at), entry.deadline}) {
        if (at && (!wake || *at < *wake)) {
          wake = at;
        }
      }
    }
    if (TestContext* context = done.pop_until(wake)) {
      finish(context);
      continue;
    }

    const Clock::time_point now = Clock::now();
    if (budget_end && now >= *budget_end) {
      const std::string why = "the run's time budget was about to run out";
      for (auto entry = running.begin(); entry != running.end();) {
        entry = abandon(entry, why) ? running.erase(entry) : std::next(entry);
      }
      for (; next < tests.size(); ++next) {
        std::optional<std::size_t> slot;  // a test announced already keeps its slot
        if (pending) {
          slot = pending->slot;
          pending.reset();
        } else {
          reporter.emit(TestStarted{.test = tests[next].test});
        }
        report_failed(tests[next].test, slot, {}, stopped_report(tests[next].test->name.text, "not started: " + why),
                      {});
      }
      continue;  // what finished meanwhile is still reported
    }
    for (auto entry = running.begin(); entry != running.end();) {
      if (entry->deadline && now >= *entry->deadline &&
          abandon(entry, "timed out after " + whole_seconds(*settings.timeout))) {
        entry = running.erase(entry);
        continue;
      }
      if (!entry->announced && now >= entry->slow_at) {
        entry->announced = true;
        reporter.emit(TestSlow{.test = entry->context->test, .threshold = settings.slow_threshold});
      }
      ++entry;
    }
  }

  summary.elapsed = Clock::now() - started;
  reporter.emit(RunFinished{.summary = summary, .unmatched_filters = selection.unmatched_filters});
  return result;
}

}  // namespace service::harness
