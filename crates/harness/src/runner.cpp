#include "harness/runner.hpp"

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
    Completion completion = std::move(completions_.front());
    completions_.pop_front();
    return completion;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Completion> completions_;
};

void run_on_this_thread(const TestDescriptor& test, std::size_t index, CaptureMode capture, CompletionQueue& done) {
  platform::name_current_thread(test.name.text);
  Completion completion{.index = index};
  const Clock::time_point started = Clock::now();
  if (capture == CaptureMode::Capture) {
    CaptureScope scope;
    completion.outcome = run_at_boundary(test);
    completion.output = scope.take();
  } else {
    completion.outcome = run_at_boundary(test);
  }
  completion.elapsed = Clock::now() - started;
  done.push(std::move(completion));
}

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

  sink.on_event(RunStarted{.test_count = tests.size(), .thread_limit = limit});
  std::optional<StreamRedirect> redirect;
  if (settings.capture == CaptureMode::Capture) {
    redirect.emplace();
  }

  CompletionQueue done;
  std::vector<std::thread> threads(tests.size());
  std::size_t next = 0;
  std::size_t running = 0;
  const auto finish = [&](Completion completion) {
    threads[completion.index].join();  // gone before another starts: never more alive than the limit
    --running;
    count(summary, completion.outcome);
    sink.on_event(TestFinished{.test = tests[completion.index].test,
                               .outcome = completion.outcome,
                               .output = std::move(completion.output),
                               .elapsed = completion.elapsed});
  };

  try {
    while (next < tests.size() || running > 0) {
      while (running < limit && next < tests.size()) {
        const SelectedTest& selected = tests[next];
        sink.on_event(TestStarted{.test = selected.test});
        if (!selected.run) {
          count(summary, Outcome::Ignored);
          sink.on_event(TestFinished{.test = selected.test, .outcome = Outcome::Ignored});
        } else {
          threads[next] =
              std::thread(run_on_this_thread, std::cref(*selected.test), next, settings.capture, std::ref(done));
          ++running;
        }
        ++next;
      }
      if (running > 0) {
        finish(done.pop());
      }
    }
  } catch (...) {
    // Never leave a joinable thread behind: wait for the running tests, then give up.
    while (running > 0) {
      Completion completion = done.pop();
      threads[completion.index].join();
      --running;
    }
    throw;
  }

  redirect.reset();
  summary.elapsed = Clock::now() - started;
  sink.on_event(RunFinished{summary});
  return summary;
}

}  // namespace harness
