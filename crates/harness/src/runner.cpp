#include "harness/runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "platform.hpp"
#include "test_boundary.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

struct Completion {
  std::size_t index = 0;
  Outcome outcome = Outcome::Passed;
  std::string output{};
  std::string failure{};
  std::chrono::nanoseconds elapsed{0};
};

// Finished tests, handed from their threads to the run loop.
class CompletionQueue {
 public:
  void push(Completion completion) {
    {
      const std::lock_guard lock(mutex_);
      completions_.push_back(std::move(completion));
    }
    ready_.notify_one();
  }

  Completion pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !completions_.empty(); });
    return take(lock);
  }

  // Waits until `deadline` at most; nothing when no test finished by then.
  std::optional<Completion> pop_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !completions_.empty(); })) {
      return std::nullopt;
    }
    return take(lock);
  }

 private:
  Completion take(std::unique_lock<std::mutex>& /*held*/) {
    Completion completion = std::move(completions_.front());
    completions_.pop_front();
    return completion;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Completion> completions_;
};

void run_on_this_thread(const TestDescriptor& test, std::size_t index, CaptureMode capture, CompletionQueue& done) {
  platform::name_current_thread(test.name.text);
  Completion completion{.index = index};
  const Clock::time_point started = Clock::now();
  BoundaryResult result;
  if (capture == CaptureMode::Capture) {
    CaptureScope scope;
    result = run_at_boundary(test);
    completion.output = scope.take();
  } else {
    result = run_at_boundary(test);
  }
  completion.outcome = result.outcome;
  completion.failure = std::move(result.failure);
  completion.elapsed = Clock::now() - started;
  done.push(std::move(completion));
}

// A test on its thread; the run loop holds at most `limit` of them.
struct Running {
  std::size_t index = 0;
  std::thread thread;
  Clock::time_point slow_at;
  bool announced = false;
};

void count(Summary& summary, Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: ++summary.passed; return;
    case Outcome::Failed: ++summary.failed; return;
    case Outcome::Ignored: ++summary.ignored; return;
  }
}

}  // namespace

Summary run_tests(const Selection& selection, const RunSettings& settings, EventSink& sink) {
  const Clock::time_point started = Clock::now();
  const std::vector<SelectedTest>& tests = selection.tests;
  const std::size_t limit = settings.thread_limit == 0 ? 1 : settings.thread_limit;
  Summary summary{.filtered_out = selection.filtered_out};

  sink.on_event(RunStarted{.test_count = tests.size(), .thread_limit = limit, .shuffle_seed = settings.shuffle_seed});
  std::optional<StreamRedirect> redirect;
  if (settings.capture == CaptureMode::Capture) {
    redirect.emplace();
  }

  CompletionQueue done;
  std::vector<Running> running;  // in start order
  running.reserve(limit);
  std::size_t next = 0;
  const auto join = [&](std::size_t index) {
    const auto entry = std::find_if(running.begin(), running.end(), [&](const Running& r) { return r.index == index; });
    entry->thread.join();  // gone before another starts: never more alive than the limit
    running.erase(entry);
  };
  const auto finish = [&](Completion completion) {
    join(completion.index);
    count(summary, completion.outcome);
    sink.on_event(TestFinished{.test = tests[completion.index].test,
                               .outcome = completion.outcome,
                               .output = std::move(completion.output),
                               .failure = std::move(completion.failure),
                               .elapsed = completion.elapsed});
  };

  try {
    while (next < tests.size() || !running.empty()) {
      while (running.size() < limit && next < tests.size()) {
        const SelectedTest& selected = tests[next];
        sink.on_event(TestStarted{.test = selected.test});
        if (!selected.run) {
          count(summary, Outcome::Ignored);
          sink.on_event(TestFinished{.test = selected.test, .outcome = Outcome::Ignored});
        } else {
          running.push_back({.index = next,
                             .thread = std::thread(run_on_this_thread, std::cref(*selected.test), next,
                                                   settings.capture, std::ref(done)),
                             .slow_at = Clock::now() + settings.slow_threshold});
        }
        ++next;
      }
      if (running.empty()) {
        continue;
      }
      // Wait for a completion, but no longer than the earliest unannounced slow test allows.
      const auto first_slow =
          std::find_if(running.begin(), running.end(), [](const Running& entry) { return !entry.announced; });
      if (first_slow == running.end()) {
        finish(done.pop());
      } else if (std::optional<Completion> completion = done.pop_until(first_slow->slow_at)) {
        finish(std::move(*completion));
      } else {
        first_slow->announced = true;
        sink.on_event(TestSlow{.test = tests[first_slow->index].test, .threshold = settings.slow_threshold});
      }
    }
  } catch (...) {
    // Never leave a joinable thread behind: wait for the running tests, then give up.
    while (!running.empty()) {
      join(done.pop().index);
    }
    throw;
  }

  redirect.reset();
  summary.elapsed = Clock::now() - started;
  sink.on_event(RunFinished{summary});
  return summary;
}

}  // namespace harness
