#include "run/processes/parent.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/temp_dir_registry.hpp"
#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "run/processes/child.hpp"
#include "run/processes/protocol.hpp"
#include "run/processes/spawn.hpp"
#include "run/run_feed.hpp"
#include "run/stops.hpp"
#include "run/tries.hpp"
#include "run/watchdog.hpp"
#include "session/run_scope.hpp"

namespace service::harness::isolation {
namespace {

using Clock = std::chrono::steady_clock;

// Between SIGTERM and SIGKILL for a child that is being stopped.
constexpr std::chrono::seconds KILL_GRACE{1};
// How long a reaped child's pipes may stay open (held by a process it left behind) before the
// parent stops reading them.
constexpr std::chrono::milliseconds DRAIN_GRACE{200};
// Reads of an ended child's record pipe before its directories are judged: the record is whole
// after one, unless a process the test left outside its group goes on writing.
constexpr int MOST_RECORD_PASSES = 8;

// Before the processes a test left running, which its child ended, in the test's output.
constexpr std::string_view LEFT_RUNNING = "note: the test left processes running; they were ended:\n";

// File names of failed checks' positions, kept for the run: a test's record points into them.
const std::string& interned(std::string file) {
  static std::set<std::string> files;
  return *files.insert(std::move(file)).first;
}

struct Child {
  std::size_t index = 0;
  pid_t pid = -1;
  std::string token;  // the request's, which its record must carry
  int output = -1;    // the read end of its descriptors 1 and 2; -1 once closed, or when inherited
  int result = -1;    // the read end of its record's pipe
  std::string written;
  std::string record;
  Clock::time_point started;
  std::int64_t files_since = 0;       // platform::file_stamp_now() before it started
  std::optional<StopReason> stopped;  // why the parent is ending it
  std::optional<Clock::time_point> kill_at;
  std::optional<Ended> ended;
  Clock::time_point drain_until;
};

std::string signal_name_text(int signal) {
  std::string name;
  platform::append_signal_name(name, signal);
  return name;
}

// "signal SIGKILL" or "exited with status 3": how a test's process ended.
std::string ended_text(const Ended& ended) {
  return ended.by_signal ? signal_text(ended.number) : "exited with status " + std::to_string(ended.number);
}

// A child that a stop signal reached (the parent's, or the same one from outside) printed its own
// account of it last, and its record says how many bytes that took: the parent's report, which
// says why the child was stopped, replaces it.
void drop_own_stop_account(Child& child) {
  const std::optional<ChildRecord> record = read_record(child.record, child.token);
  if (!record || !record->shown || record->account > child.written.size()) {
    return;
  }
  child.written.resize(child.written.size() - record->account);
}

// The test's result, from its record and how its process ended.
TestFinished result_of(Child& child, const TestDescriptor& test, bool capture) {
  const std::chrono::nanoseconds elapsed = Clock::now() - child.started;
  if (child.stopped) {
    drop_own_stop_account(child);
    return stopped_test(test, child.index, *child.stopped, std::move(child.written), elapsed);
  }
  std::optional<ChildRecord> record = read_record(child.record, child.token);
  if (!record) {
    // Bytes that are no record (a test wrote to the pipe, or a program it ran did) are said
    // to be so, rather than that the process ended too soon; a record of another version says so.
    const std::optional<std::string> refused = version_refusal(child.record);
    const std::string how = !child.ended             ? "its process could not be waited for"
                            : refused                ? "what it sent is " + *refused + "; " + ended_text(*child.ended)
                            : !child.record.empty()  ? "what it sent is not a result; " + ended_text(*child.ended)
                            : child.ended->by_signal ? ended_text(*child.ended)
                                                     : ended_text(*child.ended) + " before the test finished";
    return stopped_test(test, child.index, {.stop = Stop::Lost, .detail = how}, std::move(child.written), elapsed);
  }
  TestFinished event{.test = &test, .index = child.index, .result = std::move(record->result)};
  TestResult& result = event.result;
  result.output = std::move(child.written);
  for (std::size_t index = 0; index < result.failures.size(); ++index) {
    if (std::optional<SourceLocation>& where = result.failures[index].where) {
      where->file = interned(std::move(record->files.at(index)));
    }
  }
  // The test passed, but its process then ended badly (a helper thread failing a check at the
  // program's exit, a destructor that crashed): the verdict must not stay a pass.
  if (result.outcome != Outcome::Failed && child.ended && (child.ended->by_signal || child.ended->number != 0)) {
    return stopped_test(test, child.index, {.stop = Stop::EndedBadly, .detail = ended_text(*child.ended)},
                        std::move(result.output), result.elapsed);
  }
  // The failures belong in the output even when the test moved its descriptors away; without
  // capture the child printed them itself. The child printed each one as it was shown, and
  // says whether they reached the output this process reads.
  if (capture && result.outcome == Outcome::Failed && !record->shown) {
    append_failures(result.output, result.failures);
  }
  if (!record->leftover.empty()) {
    append_report(result.output, std::string(LEFT_RUNNING) + record->leftover);
  }
  return event;
}

// One run in the isolated mode: each selected test in a child process of its own, at most
// `limit_` at a time, failed tries again, the watchdog's deadlines and outside signals. run() is
// the scheduling; each of its steps is a member below.
class IsolatedRun {
 public:
  IsolatedRun(const Selection& selection, const RunSettings& settings, const IsolationSettings& isolation,
              RunState& state, EventSink& sink, const RunScope& scope)
      : scope_(scope),
        tests_(selection.tests),
        settings_(settings),
        isolation_(isolation),
        state_(state),
        limit_(effective_thread_limit(settings.thread_limit, tests_.size())),
        capture_(settings.capture == CaptureMode::Capture),
        watchdog_(settings.deadlines, started_),
        feed_(state, sink),
        tries_(tests_.size(), settings.max_tries, settings.runs, settings.flaky_result) {
    running_.reserve(limit_);
  }

  RunResult run() {
    feed_.emit(RunStarted{.test_count = tests_.size(), .thread_limit = limit_, .shuffle_seed = settings_.shuffle_seed});
    while (!running_.empty() || more_to_start()) {
      start_tests();
      if (running_.empty()) {
        continue;
      }
      wait_for_activity();
      if (const std::optional<int> outside = scope_.drain_signals(); outside && !stopping_) {
        stopping_ = true;  // every child is stopped the same way; the reports are then closed
        result_.stopped_by = *outside;
        for (Child& child : running_) {
          stop(child, {.stop = Stop::OutsideSignal, .detail = signal_name_text(*outside)});
        }
      }
      const Clock::time_point now = Clock::now();
      if (read_children(now)) {
        end_orphans();
      }
      apply_deadlines(watchdog_.due(now), now);
      collect_finished();
    }
    close();
    feed_.run_finished(Clock::now() - started_, stop_reason());
    result_.run_failed = state_.tally(nullptr).run_failed;
    return result_;
  }

 private:
  // Nothing starts once the run is stopped; after a failure with --fail-fast only the tests
  // announced already do.
  [[nodiscard]] bool more_to_start() const noexcept {
    return !stopping_ && (!waiting_.empty() || (!failing_fast() && (next_ < tests_.size() || !again_.empty())));
  }

  [[nodiscard]] bool failing_fast() const noexcept { return settings_.fail_fast && feed_.a_test_failed(); }

  // Starts tests until the limit is reached, none is left, or the system has no room for one more.
  void start_tests() {
    while (running_.size() < limit_ && more_to_start()) {
      // Those waiting for room first, then retries, then the next test.
      const bool waited = !waiting_.empty();
      const bool retry = !waited && !again_.empty();
      const std::size_t index = waited ? waiting_.front() : retry ? again_.front() : next_;
      if (waited) {
        waiting_.pop_front();
      } else if (retry) {
        again_.pop_front();
      } else {
        ++next_;
      }
      if (!waited && !retry && !tests_[index].run) {
        feed_.ignored(index, tests_[index].test);
        continue;
      }
      if (retry) {
        feed_.restarted(index, nullptr, tries_.current_run(index));
      }
      if (!start(index, waited || retry)) {
        waiting_.push_front(index);
        break;  // again once a running test has ended
      }
    }
  }

  // Starts the test's process; false when the system had no room for it while others run, so
  // that it waits for one of them to end (as a thread that cannot start does).
  bool start(std::size_t index, bool announced) {
    const TestDescriptor& test = *tests_[index].test;
    if (!announced) {
      feed_.started(index, nullptr, &test);
    }
    Child child;
    child.index = index;
    child.token = new_token();
    std::string said;
    write_request(said, {.token = child.token, .test = std::string(test.name.text)});
    Pipe output;
    Pipe record;
    int asked = make_memory_file(said);
    int error = asked < 0 ? -asked : 0;
    error = error != 0 ? error : capture_ ? make_pipe(output) : 0;
    error = error != 0 ? error : make_pipe(record);
    SpawnRequest request{.path = isolation_.executable,
                         .arguments = {isolation_.program},
                         .environment = isolation_.environment,
                         .output = output.write,
                         .result = record.write,
                         .request = asked,
                         .lifeline = scope_.lifeline_fd()};
    request.environment.push_back(std::string(CHILD_VARIABLE) + "=" + std::string(CHILD_PROTOCOL));
    child.output = output.read;
    child.result = record.read;
    child.started = Clock::now();
    child.files_since = platform::file_stamp_now();
    error = error != 0 ? error : spawn(request, child.pid);
    platform::close_fd(output.write);
    platform::close_fd(record.write);
    platform::close_fd(asked);
    if (error != 0) {
      platform::close_fd(child.output);
      platform::close_fd(child.result);
      const bool no_room = error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
      if (no_room && !running_.empty()) {
        return false;
      }
      TestFinished event =
          stopped_test(test, index, {.stop = Stop::ProcessRefused, .detail = platform::error_text(error)}, {}, {});
      static_cast<void>(tries_.again(event, false));  // its last try: it counts its tries and runs
      feed_.finished(std::move(event));
      return true;
    }
    watchdog_.started(index, child.started);
    running_.push_back(std::move(child));
    return true;
  }

  void stop(Child& child, StopReason why) {
    watchdog_.ended(child.index);
    if (!child.stopped && !child.ended) {
      child.stopped = std::move(why);
      signal_child(child.pid, SIGTERM);
      child.kill_at = Clock::now() + KILL_GRACE;
    }
  }

  // Waits for output, a record, a child's end or a signal, but no longer than the next
  // announcement or deadline allows.
  void wait_for_activity() {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = watchdog_.next().value_or(Clock::time_point::max());  // max: none
    const auto sooner = [&](std::optional<Clock::time_point> at) {
      if (at && *at < wake) {
        wake = *at;
      }
    };
    std::vector<pollfd> watched{{.fd = scope_.signal_fd(), .events = POLLIN, .revents = 0}};
    for (const Child& child : running_) {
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
  }

  // Reads what each child wrote and reaps those that ended; true when one did.
  bool read_children(Clock::time_point now) {
    bool reaped = false;
    for (Child& child : running_) {
      if (child.output >= 0 && !read_available(child.output, child.written)) {
        platform::close_fd(child.output);
      }
      if (child.result >= 0 && !read_available(child.result, child.record)) {
        platform::close_fd(child.result);
      }
      if (!child.ended && has_ended(child.pid)) {  // seen ended first: its number stays its own until reaped
        // Whatever the test left running goes first, so that nothing writes into its directories
        // while they are removed; unreaped, the child still holds its group's number.
        signal_group(child.pid, SIGKILL);
        remove_unsettled_directories(child);
        child.ended = reap(child.pid);
        if (child.ended) {
          reaped = true;
          child.drain_until = now + DRAIN_GRACE;
        }
      }
      if (child.ended && now >= child.drain_until) {
        platform::close_fd(child.output);
        platform::close_fd(child.result);
      }
    }
    return reaped;
  }

  // A child that ended without a result (killed, or crashed past its handlers) never settled
  // its test's directories: they go, while its process number is not yet free for another.
  void remove_unsettled_directories(Child& child) {
    // What it wrote before it ended is all in the pipe now; a process outside its group that
    // kept the pipe open may still write, so the reading stops after a few passes.
    std::size_t before = 0;
    int passes = 0;
    do {
      before = child.record.size();
      if (child.result >= 0 && !read_available(child.result, child.record)) {
        platform::close_fd(child.result);
      }
    } while (child.result >= 0 && child.record.size() > before && ++passes < MOST_RECORD_PASSES);
    if (!read_record(child.record, child.token)) {
      remove_temp_dirs_of(tests_[child.index].test->name.text, child.pid, child.files_since);
    }
  }

  // A child killed before it could end what its test started leaves those processes to this
  // one, which adopted them: they end now. The running children stay, and so do the children
  // the program had before the run.
  void end_orphans() noexcept {
    platform::end_children(
        [](long pid, void* context) {
          const auto& run = *static_cast<const IsolatedRun*>(context);
          return run.scope_.had_before(pid) ||
                 std::any_of(run.running_.begin(), run.running_.end(),
                             [&](const Child& child) { return static_cast<long>(child.pid) == pid; });
        },
        nullptr, this);
  }

  void apply_deadlines(const Watchdog::Due& due, Clock::time_point now) {
    if (due.run_over && !stopping_) {
      stopping_ = true;
      result_.out_of_time = true;
      for (Child& child : running_) {
        stop(child, {.stop = Stop::OutOfTime});
      }
      give_up_tries();
    }
    for (Child& child : running_) {
      if (std::find(due.timed_out.begin(), due.timed_out.end(), child.index) != due.timed_out.end()) {
        stop(child, {.stop = Stop::TimedOut, .limit = settings_.deadlines.timeout.value_or(Clock::duration{})});
      }
      if (std::find(due.slow.begin(), due.slow.end(), child.index) != due.slow.end() && !child.ended) {
        feed_.emit(TestSlow{
            .test = tests_[child.index].test, .index = child.index, .threshold = settings_.deadlines.slow_threshold});
      }
      if (child.kill_at && now >= *child.kill_at && !child.ended) {
        signal_child(child.pid, SIGKILL);
        child.kill_at.reset();
      }
    }
  }

  // Finished: ended, and its pipes read to their end.
  void collect_finished() {
    for (auto child = running_.begin(); child != running_.end();) {
      if (!child->ended || child->output >= 0 || child->result >= 0) {
        ++child;
        continue;
      }
      TestFinished event = result_of(*child, *tests_[child->index].test, capture_);
      watchdog_.ended(event.index);
      if (tries_.again(event, !stopping_ && !failing_fast())) {
        feed_.between_tries(event.index);
        again_.push_back(event.index);
      } else {
        feed_.finished(std::move(event));
      }
      child = running_.erase(child);
    }
  }

  // Tests waiting for another try or run, once the run stops: reported with the tries they had,
  // or, between two runs, stopped as the run was (after --fail-fast, as their last run ended).
  void give_up_tries() {
    const std::optional<StopReason> why = stop_reason();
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

  // What the run leaves when it was stopped: tries not made, tests that never had room.
  void close() {
    give_up_tries();
    for (; !waiting_.empty(); waiting_.pop_front()) {  // the run was stopped before they had room
      const std::size_t index = waiting_.front();
      feed_.finished(stopped_test(*tests_[index].test, index,
                                  stop_reason().value_or(StopReason{.stop = Stop::OutOfTime}), {}, {}));
    }
  }

  const RunScope& scope_;
  const std::vector<SelectedTest>& tests_;
  const RunSettings& settings_;
  const IsolationSettings& isolation_;
  RunState& state_;
  const Clock::time_point started_ = Clock::now();
  const std::size_t limit_;
  const bool capture_;
  Watchdog watchdog_;
  RunResult result_;
  RunFeed feed_;
  Tries tries_;
  std::vector<Child> running_;
  std::deque<std::size_t> again_;
  std::deque<std::size_t> waiting_;  // announced, but the system had no room to start them yet
  std::size_t next_ = 0;
  bool stopping_ = false;  // an outside signal or the run's deadline: no test starts any more
};

}  // namespace

RunResult run_isolated(const Selection& selection, const RunSettings& settings, const IsolationSettings& isolation,
                       RunState& state, EventSink& sink, const RunScope& scope) {
  return IsolatedRun(selection, settings, isolation, state, sink, scope).run();
}

}  // namespace service::harness::isolation
