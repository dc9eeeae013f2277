#include "run/processes/death_child.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "run/processes/spawn.hpp"
#include "run/state.hpp"
#include "run/threads/thread_executor.hpp"
#include "service/harness/exit_status.hpp"
#include "session/scope.hpp"
#include "text/exception_text.hpp"

namespace service::harness::isolation {
namespace {

// The child's status when its callable came back; the record, not the status, tells the parent.
constexpr int DID_NOT_DIE_STATUS = EXIT_TESTS_FAILED;

constexpr std::string_view REACHED = "reached\n";
constexpr std::string_view RETURNED = "returned\n";
constexpr std::string_view THREW = "threw\n";
constexpr std::string_view ENDED = "ended\n";

// What the child was started for, set before its test starts.
struct Target {
  std::uint64_t statement = 0;
  std::string_view token;
  int saved_stderr = -1;  // the parent's pipe, while descriptor 2 goes nowhere
  RunScope* scope = nullptr;
};

std::atomic<Target*> active_target{nullptr};

// The child reports nothing: its test's events go nowhere.
class Discarded final : public EventSink {
 public:
  void on_event(const Event& /*event*/) override {}
};

void send(std::string_view token, std::string_view fields) {
  std::string record(DEATH_RECORD_HEADER);
  record += "token ";
  record += token;
  record += '\n';
  record += fields;
  static_cast<void>(platform::write_all(record_descriptor(), record));
}

}  // namespace

DeathRecord read_death_record(std::string_view bytes, std::string_view token) {
  const auto take = [&](std::string_view part) {
    if (!bytes.starts_with(part)) {
      return false;
    }
    bytes.remove_prefix(part.size());
    return true;
  };
  if (!take(DEATH_RECORD_HEADER) || !take("token ") || !take(token) || !take("\n")) {
    return {};
  }
  if (take(ENDED)) {
    return {.stage = DeathStage::NotReached, .detail = std::string(bytes)};
  }
  if (!take(REACHED)) {
    return {};
  }
  if (bytes.empty()) {
    return {.stage = DeathStage::Reached};
  }
  if (bytes == RETURNED) {
    return {.stage = DeathStage::Returned};
  }
  if (take(THREW)) {
    return {.stage = DeathStage::Threw, .detail = std::string(bytes)};
  }
  return {};
}

std::optional<std::uint64_t> death_target() noexcept {
  const Target* target = active_target.load();
  return target != nullptr ? std::optional(target->statement) : std::nullopt;
}

void die_here(void (*call)(void*), void* callable) noexcept {
  Target& target = *active_target.load();
  target.scope->close(true);
  // The run kept these for the harness's own threads; the callable's are its own again.
  platform::unblock_test_signals();
  static_cast<void>(platform::redirect_fd(target.saved_stderr, STDERR_FILENO));
  platform::close_fd(target.saved_stderr);
  std::string_view said = RETURNED;
  std::string thrown(THREW);
  send(target.token, REACHED);
  try {
    call(callable);
  } catch (...) {
    said = THREW;
    try {
      thrown += describe_current_exception();
      said = thrown;
    } catch (...) {  // NOLINT(bugprone-empty-catch): without memory the record says only that it threw
    }
  }
  std::fflush(nullptr);
  static_cast<void>(platform::write_all(record_descriptor(), said));
  platform::end_process_now(DID_NOT_DIE_STATUS);
}

int run_death_child(const TestDescriptor& test, const ChildRequest& request) noexcept {
  try {
    keep_record_descriptor();
    // What the test writes before its statement is no part of the result.
    Target target{.statement = *request.death_statement,
                  .token = request.token,
                  .saved_stderr = platform::duplicate_fd(STDERR_FILENO)};
    int nowhere = platform::open_for_writing("/dev/null");
    static_cast<void>(platform::redirect_fd(nowhere, STDOUT_FILENO));
    static_cast<void>(platform::redirect_fd(nowhere, STDERR_FILENO));
    platform::close_fd(nowhere);
    const Selection selection{.tests = {{.test = &test, .run = true}}};
    RunState state(selection);
    Discarded events;
    FatalAccount account(state);
    static_cast<void>(platform::adopt_orphans());  // what the statement starts stays in reach, to end with it
    RunScope scope(state, account, EXIT_TESTS_FAILED, std::nullopt, {.child_of_isolated_run = true});
    target.scope = &scope;
    active_target.store(&target);
    static_cast<void>(run_tests(selection, {.thread_limit = 1, .capture = CaptureMode::Passthrough}, state, events));
    active_target.store(nullptr);
    scope.close(false);
    // The test took another path here than in its parent: say how it ended.
    std::string ended(ENDED);
    const TestView view = state.view(0, nullptr);
    ended += to_string(view.outcome);
    if (view.outcome == Outcome::Failed) {
      ended += ":\n";
      text::append_failures(ended, view.failures);
    } else if (!view.message.empty()) {
      ended += ": ";
      ended += view.message;
    }
    send(request.token, ended);
    platform::end_children(nullptr, nullptr, nullptr);
    return EXIT_ALL_PASSED;
  } catch (...) {
    return EXIT_TESTS_FAILED;
  }
}

}  // namespace service::harness::isolation
