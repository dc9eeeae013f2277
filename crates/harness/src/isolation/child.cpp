#include "isolation/child.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fatal.hpp"
#include "isolation/protocol.hpp"
#include "isolation/spawn.hpp"
#include "platform.hpp"
#include "runner.hpp"
#include "service/harness/exit_status.hpp"
#include "state.hpp"

namespace service::harness::isolation {
namespace {

// The child's only report: the record, written once the test has ended however it ended. A
// process the test forked shares the pipe, but is not this process and writes nothing.
class RecordReport final : public ReportWriter {
 public:
  explicit RecordReport(const RunState& state) noexcept : state_(state), owner_(platform::process_id()) {}

  void on_event(const Event& event) override {
    if (const auto* finished = std::get_if<TestReported>(&event);
        finished != nullptr && platform::process_id() == owner_) {
      const TestView view = state_.view(finished->index, nullptr);
      std::string record;
      write_record(record, view);
      static_cast<void>(platform::write_all(RESULT_FD, record));
    }
  }

  [[nodiscard]] int fd() const noexcept override { return RESULT_FD; }

  void write_early_end(RawWriter& out, const EndView& end) noexcept override {
    if (platform::process_id() != owner_ || state_.records().empty()) {
      return;
    }
    write_record(out, state_.view(0, &end));
  }

 private:
  const RunState& state_;
  long owner_;
};

}  // namespace

std::optional<std::string> take_child_request() {
  const std::optional<std::string> protocol = platform::env_value(CHILD_VARIABLE);
  if (!protocol) {
    return std::nullopt;
  }
  std::optional<std::string> name = platform::env_value(CHILD_TEST_VARIABLE);
  ::unsetenv(CHILD_VARIABLE);  // before any thread starts
  ::unsetenv(CHILD_TEST_VARIABLE);
  if (*protocol != CHILD_PROTOCOL) {
    return std::string();  // a parent of another version: no test of that name
  }
  return name ? name : std::string();
}

int run_child(std::span<const TestDescriptor> registry, const std::string& name) noexcept {
  try {
    // A parent that is killed takes the child, and what its test started, with it.
    const long parent = static_cast<long>(::getppid());
    end_process_group_on_outside_signal();
    if (!platform::terminate_with_parent(parent)) {
      return EXIT_TESTS_FAILED;  // the parent is gone already: nobody would read the result
    }
    // Output reaches the parent in the order it is written, and survives a crash.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const auto test = std::find_if(registry.begin(), registry.end(),
                                   [&](const TestDescriptor& candidate) { return candidate.name.text == name; });
    if (test == registry.end()) {
      std::fprintf(stderr, "error: this executable has no test named '%s'\n", name.c_str());
      return EXIT_TESTS_FAILED;
    }
    const Selection selection{.tests = {{.test = &*test, .run = true}}};
    RunState state(selection, false);
    RecordReport report(state);
    FatalAccount account(state);
    account.add_target(report);
    platform::block_outside_signals();
    set_active_run(&state);
    arm_fatal_account(account, EXIT_TESTS_FAILED, std::nullopt);
    static_cast<void>(run_tests(selection, {.thread_limit = 1, .capture = CaptureMode::Passthrough}, state, report));
    disarm_fatal_account();
    set_active_run(nullptr);
    platform::unblock_outside_signals();
    return EXIT_ALL_PASSED;
  } catch (...) {
    return EXIT_TESTS_FAILED;
  }
}

}  // namespace service::harness::isolation
