#include "run/processes/parent.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/temp_dir_registry.hpp"
#include "platform/platform.hpp"
#include "run/loop.hpp"
#include "run/processes/child.hpp"
#include "run/processes/parent_signals.hpp"
#include "run/processes/protocol.hpp"
#include "run/processes/spawn.hpp"
#include "run/stops.hpp"
#include "text/text.hpp"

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

// "signal SIGKILL" or "exited with status 3": how a test's process ended.
std::string ended_text(const Ended& ended) {
  return ended.by_signal ? signal_text(ended.number) : "exited with status " + decimal_text(ended.number);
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
    show_failures(result.output, result.failures);
  }
  if (!record->leftover.empty()) {
    append_report(result.output, std::string(LEFT_RUNNING) + record->leftover);
  }
  return event;
}

// The executor in child processes: each try in a child process of this executable, its
// output and record read from pipes; a try that is stopped gets SIGTERM, then SIGKILL after a
// grace, and is reported once its process has ended. Outside signals come through the parent's
// signal pipe (parent_signals.hpp), which wakes the wait.
class ProcessExecutor final : public Executor {
 public:
  ProcessExecutor(const std::vector<SelectedTest>& tests, std::size_t limit, bool capture,
                  const IsolationSettings& isolation, const ParentSignals& signals)
      : signals_(signals), tests_(tests), isolation_(isolation), capture_(capture) {
    running_.reserve(limit);
  }

  RunningTest* prepare(std::size_t /*index*/) override { return nullptr; }  // the child has its own

  // Starts the test's process; NoRoom when the system had no room for it while others run, so
  // that it waits for one of them to end (as a thread that cannot start does).
  TryStart start(std::size_t index) override {
    const TestDescriptor& test = *tests_[index].test;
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
                         .lifeline = signals_.lifeline_fd()};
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
        return {.outcome = TryStart::Outcome::NoRoom};
      }
      return {.outcome = TryStart::Outcome::Refused,
              .refusal = {.stop = Stop::ProcessRefused, .detail = platform::error_text(error)}};
    }
    const Clock::time_point started = child.started;
    running_.push_back(std::move(child));
    return {.outcome = TryStart::Outcome::Running, .at = started};
  }

  // Waits for output, a record, a child's end or a signal, but no longer than `deadline`, a
  // stopped child's grace or an ended one's draining allows.
  void wait_until(std::optional<Clock::time_point> deadline) override {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = deadline.value_or(Clock::time_point::max());  // max: none
    const auto sooner = [&](std::optional<Clock::time_point> at) {
      if (at && *at < wake) {
        wake = *at;
      }
    };
    std::vector<pollfd> watched{{.fd = signals_.signal_fd(), .events = POLLIN, .revents = 0}};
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

  std::optional<int> outside_signal() override { return signals_.drain_signals(); }

  // Reads what each child wrote, reaps those that ended, kills those past their grace, and
  // hands back the tries whose process has ended and whose pipes are read to their end.
  void take_ended(EndedTries& ended) override {
    const Clock::time_point now = Clock::now();
    if (read_children(now)) {
      end_orphans();
    }
    for (auto child = running_.begin(); child != running_.end();) {
      if (child->kill_at && now >= *child->kill_at && !child->ended) {
        signal_child(child->pid, SIGKILL);
        child->kill_at.reset();
      }
      if (!child->ended || child->output >= 0 || child->result >= 0) {
        ++child;
        continue;
      }
      TryEnded try_ended{.event = result_of(*child, *tests_[child->index].test, capture_)};
      child = running_.erase(child);
      ended.ended(try_ended);
    }
  }

  [[nodiscard]] bool ended_unreported(std::size_t index) const noexcept override {
    return std::any_of(running_.begin(), running_.end(),
                       [&](const Child& child) { return child.index == index && child.ended.has_value(); });
  }

  std::optional<TryEnded> stop(std::size_t index, const StopReason& why) override {
    const auto child = std::find_if(running_.begin(), running_.end(),
                                    [&](const Child& candidate) { return candidate.index == index; });
    if (child != running_.end() && !child->stopped && !child->ended) {
      child->stopped = why;
      signal_child(child->pid, SIGTERM);
      child->kill_at = Clock::now() + KILL_GRACE;
    }
    return std::nullopt;  // reported once it has ended
  }

 private:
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
          const auto& executor = *static_cast<const ProcessExecutor*>(context);
          return executor.signals_.had_before(pid) ||
                 std::any_of(executor.running_.begin(), executor.running_.end(),
                             [&](const Child& child) { return static_cast<long>(child.pid) == pid; });
        },
        nullptr, this);
  }

  const ParentSignals& signals_;
  const std::vector<SelectedTest>& tests_;
  const IsolationSettings& isolation_;
  const bool capture_;
  std::vector<Child> running_;
};

}  // namespace

RunResult run_isolated(const Selection& selection, const RunSettings& settings, const IsolationSettings& isolation,
                       RunState& state, EventSink& sink, const ParentSignals& signals) {
  ProcessExecutor executor(selection.tests, effective_thread_limit(settings.thread_limit, selection.tests.size()),
                           settings.capture == CaptureMode::Capture, isolation, signals);
  return run_loop(selection, settings, state, sink, executor);
}

}  // namespace service::harness::isolation
