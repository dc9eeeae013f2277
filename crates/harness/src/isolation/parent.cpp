#include "isolation/parent.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "isolation/child.hpp"
#include "isolation/protocol.hpp"
#include "isolation/spawn.hpp"
#include "retries.hpp"
#include "run_feed.hpp"
#include "stops.hpp"
#include "watchdog.hpp"

namespace service::harness::isolation {
namespace {

using Clock = std::chrono::steady_clock;

// Between SIGTERM and SIGKILL for a child that is being stopped.
constexpr std::chrono::seconds KILL_GRACE{1};
// How long a reaped child's pipes may stay open (held by a process it left behind) before the
// parent stops reading them.
constexpr std::chrono::milliseconds DRAIN_GRACE{200};

// File names of failed checks' positions, kept for the run: a test's record points into them.
const std::string& interned(std::string file) {
  static std::set<std::string> files;
  return *files.insert(std::move(file)).first;
}

struct Child {
  std::size_t index = 0;
  pid_t pid = -1;
  int output = -1;  // the read end of its descriptors 1 and 2; -1 once closed, or when inherited
  int result = -1;  // the read end of its record's pipe
  std::string written;
  std::string record;
  Clock::time_point started;
  std::optional<StopReason> stopped;  // why the parent is ending it
  std::optional<Clock::time_point> kill_at;
  std::optional<Ended> ended;
  Clock::time_point drain_until;
};

std::string ended_text(const Ended& ended) {
  return ended.by_signal ? "signal " + signal_name(ended.number)
                         : "exited with status " + std::to_string(ended.number) + " before the test finished";
}

// The test's result, from its record and how its process ended.
TestFinished result_of(Child& child, const TestDescriptor& test, std::optional<std::chrono::nanoseconds> timeout,
                       bool capture) {
  const std::chrono::nanoseconds elapsed = Clock::now() - child.started;
  if (child.stopped) {
    return stopped_test(test, child.index, *child.stopped, timeout, std::move(child.written), elapsed);
  }
  const std::optional<ChildResult> record = read_record(child.record);
  if (!record) {
    const std::string how = child.ended ? ended_text(*child.ended) : "its process could not be waited for";
    return stopped_test(test, child.index, {.stop = Stop::Lost, .detail = how}, timeout, std::move(child.written),
                        elapsed);
  }
  TestFinished event{.test = &test, .index = child.index, .output = std::move(child.written)};
  event.outcome = record->outcome;
  event.failure = record->failure;
  event.message = record->message;
  event.elapsed = std::chrono::nanoseconds(record->elapsed_ns);
  if (record->line) {
    event.where = SourceLocation{.file = interned(record->file), .line = *record->line, .column = record->column};
  }
  if (!record->cause.empty()) {
    event.cause = record->cause;
  }
  // The test passed, but its process then ended badly (a helper thread failing a check at the
  // program's exit, a destructor that crashed): the verdict must not stay a pass.
  if (record->outcome != Outcome::Failed && child.ended && (child.ended->by_signal || child.ended->number != 0)) {
    const std::string how = child.ended->by_signal ? "signal " + signal_name(child.ended->number)
                                                   : "exited with status " + std::to_string(child.ended->number);
    return stopped_test(test, child.index, {.stop = Stop::EndedBadly, .detail = how}, timeout, std::move(event.output),
                        event.elapsed);
  }
  // The report belongs in the output even when the test moved its descriptors away; without
  // capture the child printed it itself.
  if (capture && record->outcome == Outcome::Failed && event.output.find(record->failure) == std::string::npos) {
    event.output += event.output.empty() || event.output.back() == '\n' ? "" : "\n";
    event.output += record->failure + '\n';
  }
  return event;
}

}  // namespace

RunResult run_isolated(const Selection& selection, const RunSettings& settings, const IsolationSettings& isolation,
                       RunState& state, EventSink& sink) {
  const Clock::time_point started = Clock::now();
  const std::vector<SelectedTest>& tests = selection.tests;
  const std::size_t limit = effective_thread_limit(settings.thread_limit, tests.size());
  const bool capture = settings.capture == CaptureMode::Capture;
  Watchdog watchdog({.slow_threshold = settings.slow_threshold, .timeout = settings.timeout, .budget = settings.budget},
                    started);
  RunResult result;
  RunFeed feed(state, sink);
  Retries retries(tests.size(), settings.max_tries, settings.flaky_result);
  const SignalPipe signals;
  feed.emit(RunStarted{.test_count = tests.size(), .thread_limit = limit, .shuffle_seed = settings.shuffle_seed});

  std::vector<Child> running;
  running.reserve(limit);
  std::deque<std::size_t> again;
  std::size_t next = 0;
  bool stopping = false;  // an outside signal or the run's deadline: no test starts any more

  const auto stop = [&](Child& child, StopReason why) {
    watchdog.ended(child.index);
    if (!child.stopped && !child.ended) {
      child.stopped = std::move(why);
      signal_group(child.pid, SIGTERM);
      child.kill_at = Clock::now() + KILL_GRACE;
    }
  };
  std::deque<std::size_t> waiting;  // announced, but the system had no room to start them yet
  // Starts the test's process; false when the system had no room for it while others run, so
  // that it waits for one of them to end (as a thread that cannot start does).
  const auto start = [&](std::size_t index, bool announced) {
    const TestDescriptor& test = *tests[index].test;
    if (!announced) {
      feed.started(index, nullptr, &test);
    }
    Pipe output;
    Pipe record;
    int error = capture ? make_pipe(output) : 0;
    error = error != 0 ? error : make_pipe(record);
    SpawnRequest request{.path = isolation.executable,
                         .arguments = {isolation.program},
                         .environment = isolation.environment,
                         .output = output.write,
                         .result = record.write};
    request.environment.push_back(std::string(CHILD_VARIABLE) + "=" + std::string(CHILD_PROTOCOL));
    request.environment.push_back(std::string(CHILD_TEST_VARIABLE) + "=" + std::string(test.name.text));
    Child child;
    child.index = index;
    child.output = output.read;
    child.result = record.read;
    child.started = Clock::now();
    error = error != 0 ? error : spawn(request, child.pid);
    close_fd(output.write);
    close_fd(record.write);
    if (error != 0) {
      close_fd(child.output);
      close_fd(child.result);
      const bool no_room = error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
      if (no_room && !running.empty()) {
        return false;
      }
      feed.finished(stopped_test(test, index, {.stop = Stop::ProcessRefused, .detail = platform::error_text(error)},
                                 settings.timeout, {}, {}));
      return true;
    }
    watchdog.started(index, child.started);
    running.push_back(std::move(child));
    return true;
  };

  while (!running.empty() || (!stopping && (next < tests.size() || !again.empty() || !waiting.empty()))) {
    while (!stopping && running.size() < limit && (next < tests.size() || !again.empty() || !waiting.empty())) {
      // Those waiting for room first, then retries, then the next test.
      const bool waited = !waiting.empty();
      const bool retry = !waited && !again.empty();
      const std::size_t index = waited ? waiting.front() : retry ? again.front() : next;
      if (waited) {
        waiting.pop_front();
      } else if (retry) {
        again.pop_front();
      } else {
        ++next;
      }
      if (!waited && !retry && !tests[index].run) {
        feed.started(index, nullptr, tests[index].test);
        feed.finished(TestFinished{.test = tests[index].test,
                                   .index = index,
                                   .outcome = Outcome::Ignored,
                                   .message = std::string(tests[index].test->ignore_message)});
        continue;
      }
      if (!start(index, waited || retry)) {
        waiting.push_front(index);
        break;  // again once a running test has ended
      }
    }
    if (running.empty()) {
      continue;
    }

    // Wait for output, a record, a child's end or a signal, but no longer than the next
    // announcement or deadline allows.
    Clock::time_point now = Clock::now();
    Clock::time_point wake = watchdog.next().value_or(Clock::time_point::max());  // max: none
    const auto sooner = [&](std::optional<Clock::time_point> at) {
      if (at && *at < wake) {
        wake = *at;
      }
    };
    std::vector<pollfd> watched{{.fd = signals.fd(), .events = POLLIN, .revents = 0}};
    for (const Child& child : running) {
      for (const int fd : {child.output, child.result}) {
        if (fd >= 0) {
          watched.push_back({.fd = fd, .events = POLLIN, .revents = 0});
        }
      }
      sooner(child.kill_at);
      sooner(child.ended ? std::optional(child.drain_until) : std::nullopt);
    }
    const int timeout_ms = wake == Clock::time_point::max()
                               ? -1
                               : static_cast<int>(std::max<std::int64_t>(
                                     0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
    static_cast<void>(::poll(watched.data(), watched.size(), timeout_ms));
    if (const std::optional<int> outside = signals.drain(); outside && !stopping) {
      stopping = true;  // every child is stopped the same way; the reports are then closed
      result.stopped_by = *outside;
      for (Child& child : running) {
        stop(child, {.stop = Stop::OutsideSignal, .detail = signal_name(*outside)});
      }
    }
    now = Clock::now();
    for (Child& child : running) {
      if (child.output >= 0 && !read_available(child.output, child.written)) {
        close_fd(child.output);
      }
      if (child.result >= 0 && !read_available(child.result, child.record)) {
        close_fd(child.result);
      }
      if (!child.ended) {
        child.ended = reap(child.pid);
        if (child.ended) {
          child.drain_until = now + DRAIN_GRACE;
          signal_group(child.pid, SIGKILL);  // whatever the test left running goes too
        }
      }
      if (child.ended && now >= child.drain_until) {
        close_fd(child.output);
        close_fd(child.result);
      }
    }
    const Watchdog::Due due = watchdog.due(now);
    if (due.run_over && !stopping) {
      stopping = true;
      result.out_of_time = true;
      for (Child& child : running) {
        stop(child, {.stop = Stop::OutOfTime});
      }
      for (; !again.empty(); again.pop_front()) {
        feed.finished(retries.give_up(again.front()));
      }
    }
    for (Child& child : running) {
      if (std::find(due.timed_out.begin(), due.timed_out.end(), child.index) != due.timed_out.end()) {
        stop(child, {.stop = Stop::TimedOut});
      }
      if (std::find(due.slow.begin(), due.slow.end(), child.index) != due.slow.end() && !child.ended) {
        feed.emit(
            TestSlow{.test = tests[child.index].test, .index = child.index, .threshold = settings.slow_threshold});
      }
      if (child.kill_at && now >= *child.kill_at && !child.ended) {
        signal_group(child.pid, SIGKILL);
        child.kill_at.reset();
      }
    }
    // Finished: ended, and its pipes read to their end.
    for (auto child = running.begin(); child != running.end();) {
      if (!child->ended || child->output >= 0 || child->result >= 0) {
        ++child;
        continue;
      }
      TestFinished event = result_of(*child, *tests[child->index].test, settings.timeout, capture);
      watchdog.ended(event.index);
      if (retries.again(event, !stopping)) {
        again.push_back(event.index);
      } else {
        feed.finished(std::move(event));
      }
      child = running.erase(child);
    }
  }

  for (; !again.empty(); again.pop_front()) {
    feed.finished(retries.give_up(again.front()));
  }
  for (; !waiting.empty(); waiting.pop_front()) {  // the run was stopped before they had room
    const std::size_t index = waiting.front();
    feed.finished(stopped_test(*tests[index].test, index,
                               result.stopped_by
                                   ? StopReason{.stop = Stop::OutsideSignal, .detail = signal_name(*result.stopped_by)}
                                   : StopReason{.stop = Stop::OutOfTime},
                               settings.timeout, {}, {}));
  }
  feed.run_finished(Clock::now() - started);
  result.run_failed = state.tally(nullptr).run_failed;
  return result;
}

}  // namespace service::harness::isolation
