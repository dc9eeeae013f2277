// The run loop over a scripted executor: what it asks of the executor and what it reports, for
// a try with no room, one refused, one stopped and left running or ended, retries, repeats,
// --fail-fast and ignored tests, whatever runs the tries.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/selection.hpp"
#include "run/loop.hpp"
#include "run/state.hpp"
#include "run/stops.hpp"
#include "service/harness/harness.hpp"

namespace {

namespace harness = service::harness;
using harness::check_eq;
using Clock = std::chrono::steady_clock;

void noop() {}

constexpr harness::TestDescriptor TESTS[] = {
    {.name = "first", .function = noop},
    {.name = "second", .function = noop},
    {.name = "third", .function = noop},
};

// How one try goes; a test's last entry stands for all its later tries.
enum class Try : std::uint8_t {
  Passes,
  Fails,
  Hangs,       // runs until it is stopped
  NoRoomOnce,  // no room the first time while another runs, then passes
  Refused,     // cannot start at all
  Drains,      // passes at once, but is handed back only after a wait: a child whose pipes still drain
};

// Runs the tries as the script says, in no time, and logs what the loop asks of it.
class ScriptedExecutor final : public harness::Executor {
 public:
  ScriptedExecutor(std::vector<std::vector<Try>> script, bool leaves_stopped_running, std::vector<std::string>& log)
      : script_(std::move(script)), made_(script_.size()), leaves_stopped_running_(leaves_stopped_running), log_(log) {}

  harness::RunningTest* prepare(std::size_t index) override {
    log_.push_back("prepare " + std::to_string(index));
    return nullptr;
  }

  harness::TryStart start(std::size_t index) override {
    const Try plan = next_try(index);
    if (plan == Try::NoRoomOnce && !refused_room_ && !running_.empty()) {
      refused_room_ = true;
      log_.push_back("no room " + std::to_string(index));
      return {.outcome = harness::TryStart::Outcome::NoRoom};
    }
    if (plan == Try::Refused) {
      return {.outcome = harness::TryStart::Outcome::Refused,
              .refusal = {.stop = harness::Stop::ProcessRefused, .detail = "scripted"}};
    }
    log_.push_back("start " + std::to_string(index));
    running_.push_back({.index = index, .plan = plan});
    ++made_.at(index);
    return {.outcome = harness::TryStart::Outcome::Running, .at = Clock::now()};
  }

  void wait_until(std::optional<TimePoint> deadline) override {
    const bool one_ends = !stopped_.empty() || std::any_of(running_.begin(), running_.end(), [](const Running& run) {
      return run.plan != Try::Hangs && run.plan != Try::Drains;
    });
    if (!one_ends) {
      const bool draining =
          std::any_of(running_.begin(), running_.end(), [](const Running& run) { return run.plan == Try::Drains; });
      if (draining && waits_++ > 0) {
        drained_ = true;  // handed back on the look after the first deadline
        return;
      }
      check_eq(deadline.has_value(), true, "only hanging tries run, and nothing would stop them");
      std::this_thread::sleep_until(*deadline);
    }
  }

  [[nodiscard]] bool ended_unreported(std::size_t index) const noexcept override {
    return std::any_of(running_.begin(), running_.end(),
                       [&](const Running& run) { return run.index == index && run.plan == Try::Drains; });
  }

  std::optional<int> outside_signal() override { return std::nullopt; }

  void take_ended(harness::EndedTries& ended) override {
    std::vector<harness::TryEnded> stopped = std::move(stopped_);
    stopped_.clear();
    for (harness::TryEnded& each : stopped) {
      ended.ended(each);
    }
    for (auto run = running_.begin(); run != running_.end();) {
      if (run->plan == Try::Hangs || (run->plan == Try::Drains && !drained_)) {
        ++run;
        continue;
      }
      harness::TestResult result;
      if (run->plan == Try::Fails) {
        result.outcome = harness::Outcome::Failed;
        result.failures.push_back({.statement = "failed on purpose"});
      }
      harness::TryEnded try_ended{
          .event = {.test = &TESTS[run->index], .index = run->index, .result = std::move(result)}};
      run = running_.erase(run);
      ended.ended(try_ended);
    }
  }

  std::optional<harness::TryEnded> stop(std::size_t index, const harness::StopReason& why) override {
    log_.push_back("stop " + std::to_string(index) + ": " + harness::stop_text(why));
    std::erase_if(running_, [&](const Running& run) { return run.index == index; });
    harness::TryEnded ended{.event = harness::stopped_test(TESTS[index], index, why, {}, {}),
                            .last_try = leaves_stopped_running_};
    if (leaves_stopped_running_) {
      left_running_ = true;
      return ended;
    }
    stopped_.push_back(std::move(ended));  // handed back once it has ended
    return std::nullopt;
  }

  [[nodiscard]] bool left_tries_running() const noexcept override { return left_running_; }

 private:
  struct Running {
    std::size_t index;
    Try plan;
  };

  [[nodiscard]] Try next_try(std::size_t index) const {
    const std::vector<Try>& tries = script_.at(index);
    return tries.at(std::min(made_.at(index), tries.size() - 1));
  }

  std::vector<std::vector<Try>> script_;
  std::vector<std::size_t> made_;  // tries started, per test
  bool leaves_stopped_running_;
  std::vector<std::string>& log_;
  std::vector<Running> running_;
  std::vector<harness::TryEnded> stopped_;
  bool refused_room_ = false;
  bool left_running_ = false;
  bool drained_ = false;
  int waits_ = 0;  // while a try drains
};

// What the reports are told, in the same log.
class Recorder final : public harness::EventSink {
 public:
  Recorder(const harness::RunState& state, std::vector<std::string>& log) : state_(state), log_(log) {}

  void on_event(const harness::Event& event) override {
    std::visit(
        [&](const auto& value) {
          using Type = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Type, harness::TestStarted>) {
            log_.push_back("announce " + std::to_string(value.index));
          } else if constexpr (std::is_same_v<Type, harness::TestSlow>) {
            log_.push_back("slow " + std::to_string(value.index));
          } else if constexpr (std::is_same_v<Type, harness::TestReported>) {
            const harness::TestView view = state_.view(value.index, nullptr);
            log_.push_back("report " + std::to_string(value.index) + " " + std::string(to_string(view.outcome)) +
                           ", try " + std::to_string(view.tries) + ", run " + std::to_string(view.runs));
          } else if constexpr (std::is_same_v<Type, harness::RunFinished>) {
            log_.push_back("finish" + (value.ended_early.empty() ? std::string() : ": " + value.ended_early));
          }
        },
        event);
  }

 private:
  const harness::RunState& state_;
  std::vector<std::string>& log_;
};

struct Case {
  const char* what;
  std::vector<std::vector<Try>> script;  // one entry per test, in order
  harness::RunSettings settings;
  bool leaves_stopped_running = false;
  std::vector<std::string> expected;
  bool left_running = false;
  std::vector<bool> runs{};  // per test; empty: every test runs
};

void the_loop_asks_the_executor_and_reports_once_for_every_mode() {
  using enum Try;
  constexpr std::chrono::milliseconds TIMEOUT{30};
  const std::vector<Case> cases{
      {.what = "no room: the test keeps its announcement and its turn until a running try ends",
       .script = {{Passes}, {NoRoomOnce}, {Passes}},
       .settings = {.thread_limit = 2},
       .expected = {"prepare 0", "announce 0", "start 0", "prepare 1", "announce 1", "no room 1",
                    "report 0 passed, try 1, run 1", "start 1", "prepare 2", "announce 2", "start 2",
                    "report 1 passed, try 1, run 1", "report 2 passed, try 1, run 1", "finish"}},
      {.what = "refused: reported at once with its one try, never tried again",
       .script = {{Refused}, {Passes}},
       .settings = {.max_tries = 2},
       .expected = {"prepare 0", "announce 0", "report 0 failed, try 1, run 1", "prepare 1", "announce 1", "start 1",
                    "report 1 passed, try 1, run 1", "finish"}},
      {.what = "timed out and left running: reported at once, and its last try",
       .script = {{Hangs}},
       .settings = {.deadlines = {.timeout = TIMEOUT}, .max_tries = 2},
       .leaves_stopped_running = true,
       .expected = {"prepare 0", "announce 0", "start 0", "stop 0: timed out after 0s", "report 0 failed, try 1, run 1",
                    "finish"},
       .left_running = true},
      {.what = "timed out and ended: tried again",
       .script = {{Hangs, Passes}},
       .settings = {.deadlines = {.timeout = TIMEOUT}, .max_tries = 2},
       .expected = {"prepare 0", "announce 0", "start 0", "stop 0: timed out after 0s", "prepare 0", "start 0",
                    "report 0 passed, try 2, run 1", "finish"}},
      {.what = "fail-fast: the failing test's retries are made, and no other test starts",
       .script = {{Fails}, {Passes}},
       .settings = {.max_tries = 2, .fail_fast = true},
       .expected = {"prepare 0", "announce 0", "start 0", "prepare 0", "start 0", "report 0 failed, try 2, run 1",
                    "finish"}},
      {.what = "repeats: each run prepared and started, reported once; ignored tests at once",
       .script = {{Passes}, {Passes}, {Passes}},
       .settings = {.runs = 2},
       .expected = {"announce 0", "report 0 ignored, try 1, run 1", "prepare 1", "announce 1", "start 1", "prepare 1",
                    "start 1", "report 1 passed, try 1, run 2", "announce 2", "report 2 ignored, try 1, run 1",
                    "finish"},
       .runs = {false, true, false}},
      {.what = "slow notice: none for a try that has ended while it is handed back",
       .script = {{Drains}},
       .settings = {.deadlines = {.slow_threshold = TIMEOUT}},
       .expected = {"prepare 0", "announce 0", "start 0", "report 0 passed, try 1, run 1", "finish"}},
  };
  for (const Case& row : cases) {
    harness::Selection selection;
    for (std::size_t i = 0; i < row.script.size(); ++i) {
      selection.tests.push_back({.test = &TESTS[i], .run = row.runs.empty() || row.runs[i]});
    }
    std::vector<std::string> log;
    harness::RunState state(selection, row.settings);
    Recorder recorder(state, log);
    ScriptedExecutor executor(row.script, row.leaves_stopped_running, log);
    const harness::RunResult result = harness::run_loop(selection, row.settings, state, recorder, executor);
    check_eq(log, row.expected, row.what);
    check_eq(result.abandoned_threads, row.left_running, row.what);
  }
}

constexpr harness::TestDescriptor LOOP_TESTS[] = {
    {.name = "loop_asks_the_executor_and_reports_once_for_every_mode",
     .function = the_loop_asks_the_executor_and_reports_once_for_every_mode},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(LOOP_TESTS, argc, argv); }
