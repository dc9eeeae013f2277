#include "run/processes/child.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "platform/raw_writer.hpp"
#include "platform/signals.hpp"
#include "run/feed.hpp"
#include "run/processes/death_child.hpp"
#include "run/processes/spawn.hpp"
#include "run/state.hpp"
#include "run/threads/boundary.hpp"
#include "run/threads/capture.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/exit_status.hpp"
#include "session/scope.hpp"
#include "text/text.hpp"

namespace service::harness::isolation {
namespace {

constexpr std::size_t REQUEST_LIMIT = std::size_t{64} * 1024 * 1024;  // a test name has no other bound

// The child's only report: the record, written once the test has ended however it ended. A
// process the test forked shares the pipe, but is not this process and writes nothing.
class RecordReport final : public ReportWriter {
 public:
  RecordReport(const RunState& state, std::string_view token) noexcept
      : state_(state),
        token_(token),
        owner_(platform::process_id()),
        standard_error_(platform::identity_of(STDERR_FILENO)) {}

  void on_event(const Event& /*event*/) override {}

  // After the test: the record, naming the processes it left running.
  void write(std::string_view leftover) const {
    std::string record;
    write_record(record, token_, state_.view(0, nullptr), {.leftover = leftover, .shown = showed_failures()});
    static_cast<void>(platform::write_all(record_descriptor(), record));
  }

  [[nodiscard]] int fd() const noexcept override { return record_descriptor(); }

  [[gnu::cold]] void write_early_end(RawWriter& out, const EndView& end) noexcept override {
    if (platform::process_id() != owner_ || state_.records().empty()) {
      return;
    }
    const TestView view = state_.view(0, &end);
    // The child lets output through, so it prints its reports itself (the parent adds them only
    // when none arrived): here what the test had not shown yet, and how its run ended, on lines
    // of their own.
    if (const RunningTest* live = state_.records().front().live; live != nullptr && live->line_open.load()) {
      static_cast<void>(platform::write_all(STDERR_FILENO, "\n"));
    }
    {
      RawWriter to_stderr(STDERR_FILENO);
      view.append_output(to_stderr);
    }
    // After an outside stop signal, the account of it is the last thing printed; the parent,
    // which knows why it stopped the test, replaces it.
    text::CountingSink account;
    if (end.ending().from_outside && !view.output_failures.empty()) {
      text::append_failure(account, view.output_failures.last());
      account.append("\n");
    }
    write_record(out, token_, view, {.shown = showed_failures(), .account = account.bytes});
  }

 private:
  const RunState& state_;
  // Whether the failures the child printed reached the standard error it started with, which
  // the parent reads: a test may have moved it away.
  [[nodiscard]] bool showed_failures() const noexcept {
    return standard_error_.has_value() && platform::identity_of(STDERR_FILENO) == standard_error_;
  }

  std::string_view token_;
  long owner_;
  std::optional<platform::FileIdentity> standard_error_;
};

// Ends what the test left running; "1234 (sleep)" a line for each that was still running.
std::string end_test_processes() {
  std::string named;
  platform::end_children(
      nullptr,
      [](const platform::EndedProcess& process, void* context) {
        auto& text = *static_cast<std::string*>(context);
        text += decimal_text(process.pid) + " (" + std::string(process.name_view()) + ")\n";
      },
      &named);
  return named;
}

std::optional<std::string> read_request_file() {
  struct stat file {};
  if (::fstat(REQUEST_FD, &file) != 0 || !S_ISREG(file.st_mode)) {
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, READ_CHUNK> chunk{};
  for (;;) {
    const ssize_t count = ::pread(REQUEST_FD, chunk.data(), chunk.size(), static_cast<off_t>(bytes.size()));
    if (count < 0) {
      return std::nullopt;
    }
    if (count == 0 || bytes.size() > REQUEST_LIMIT) {
      return bytes;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace

std::variant<std::monostate, ChildRequest, NotAChild> take_child_request() {
  const std::optional<std::string> protocol = platform::env_value(CHILD_VARIABLE);
  if (!protocol) {
    return std::monostate{};
  }
  ::unsetenv(CHILD_VARIABLE);  // before any thread starts
  const std::optional<std::string> bytes = read_request_file();
  int request_fd = REQUEST_FD;
  platform::close_fd(request_fd);
  std::optional<ChildRequest> request = bytes ? read_request(*bytes) : std::nullopt;
  if (*protocol != CHILD_PROTOCOL || !request) {
    return NotAChild{joined({CHILD_VARIABLE, " is set, but this process was not started by the test harness",
                             " as one of its children; unset it to run the tests"})};
  }
  return std::move(*request);
}

namespace {

// What the watcher of the parent's lifeline needs: a poll, and the listing of this process's
// children, in buffers of a few kilobytes.
constexpr std::size_t WATCHER_STACK_BYTES = std::size_t{64} * 1024;

void* watch_the_lifeline(void* /*unused*/) noexcept {
  platform::wait_for_hang_up(LIFELINE_FD);
  platform::end_children(nullptr, nullptr, nullptr);
  platform::end_process_now(EXIT_TESTS_FAILED);
}

// Watches the parent's lifeline on a thread of its own: once the parent is gone, however it
// went, whatever the test did with its signals, everything the test started ends, and so does
// this process. False when no thread could be started for it.
[[nodiscard]] bool watch_the_parent() {
  if (!platform::is_pipe(LIFELINE_FD)) {
    return true;  // an older parent, or none: the parent-death signal alone
  }
  platform::keep_from_children(LIFELINE_FD);
  sigset_t every_signal;
  sigfillset(&every_signal);  // it handles none: they are the test's
  const platform::ThreadStarter starter(every_signal,
                                        {.stack_bytes = WATCHER_STACK_BYTES, .detached = true, .on_this_cpu = true});
  pthread_t watcher{};
  return starter.start(watcher, watch_the_lifeline, nullptr) == 0;
}

// The child's one test, run on its main thread: the process has nothing else to do, and a thread
// of its own would only add its start and its hand-over. The main thread's thread_local objects
// are destroyed as the process exits, so the test is settled (and its record written) by one of
// them made just before the test starts: exit() destroys it after the test's own, and before it
// calls the handlers and destroys the static objects the test registered, which come after the
// test as they do in any run.
class TestOnMainThread {
 public:
  TestOnMainThread(const TestDescriptor& test, RunState& state, RecordReport& report, RunScope& scope)
      : test_(test), report_(report), scope_(scope), feed_(state, report) {}

  [[noreturn]] void run() {
    feed_.emit(RunStarted{.test_count = 1, .thread_limit = 1});
    install_capture();
    context_ = std::make_shared<RunningTest>(test_, 0, false);
    feed_.started(0, context_.get(), &test_);
    signal_memory_.reset(new char[platform::SIGNAL_STACK_BYTES]);  // left unwritten: only a handler touches it
    static_cast<void>(platform::keep_alternate_signal_stack(signal_memory_.get(), platform::SIGNAL_STACK_BYTES));
    platform::name_current_thread(test_.name.text);
    settles_at_exit.test = this;
    // A stop signal or one the test raises is handled here while the test runs, as on a test's thread.
    reports_mask_ = platform::swap_signal_mask(platform::test_thread_mask());
    work_for(context_.get(), test_.name.text);
    const auto started = std::chrono::steady_clock::now();
    run_at_boundary(*context_);
    context_->elapsed = std::chrono::steady_clock::now() - started;
    returned_ = true;
    std::exit(EXIT_ALL_PASSED);
  }

 private:
  struct SettlesAtExit {
    TestOnMainThread* test = nullptr;
    SettlesAtExit() = default;
    SettlesAtExit(const SettlesAtExit&) = delete;
    SettlesAtExit& operator=(const SettlesAtExit&) = delete;
    SettlesAtExit(SettlesAtExit&&) = delete;
    SettlesAtExit& operator=(SettlesAtExit&&) = delete;
    ~SettlesAtExit() {
      if (test != nullptr) {
        test->settle();
      }
    }
  };
  static thread_local SettlesAtExit settles_at_exit;

  void settle() noexcept {
    if (!returned_) {
      return;  // the test called exit(): the run's account says so
    }
    // A copy made by a fork in the test returned into the harness: it ends here, quietly.
    if (platform::process_id() != owner_) {
      platform::end_process_now(0);
    }
    static_cast<void>(platform::swap_signal_mask(reports_mask_));
    context_->seal();
    context_->phase.store(Phase::Finished, std::memory_order_release);
    try {
      feed_.finished({.test = &test_, .index = 0, .result = context_->take_result(false)});
      feed_.run_finished(context_->elapsed, std::nullopt);
      scope_.close(false);
      report_.write(end_test_processes());
    } catch (...) {  // out of memory: no record, and the parent reports the child's end without one
      platform::end_process_now(EXIT_TESTS_FAILED);
    }
  }

  const TestDescriptor& test_;
  RecordReport& report_;
  RunScope& scope_;
  RunFeed feed_;
  std::shared_ptr<RunningTest> context_;
  std::unique_ptr<char[]> signal_memory_;  // the alternate signal stack, kept to the process's end
  sigset_t reports_mask_{};
  long owner_ = platform::process_id();
  bool returned_ = false;
};

thread_local TestOnMainThread::SettlesAtExit TestOnMainThread::settles_at_exit;

}  // namespace

int run_child(std::span<const TestDescriptor> registry, const ChildRequest& request) noexcept {
  try {
    // A parent that is killed takes the child, and what its test started, with it.
    const long parent = static_cast<long>(::getppid());
    if (!platform::terminate_with_parent(parent)) {
      return EXIT_TESTS_FAILED;  // the parent is gone already: nobody would read the result
    }
    // Output reaches the parent in the order it is written, and survives a crash.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const auto test = std::find_if(registry.begin(), registry.end(), [&](const TestDescriptor& candidate) {
      return candidate.name.text == request.test;
    });
    if (test == registry.end()) {
      std::fprintf(stderr, "error: this executable has no test named '%s'\n", request.test.c_str());
      return EXIT_TESTS_FAILED;
    }
    if (request.death_statement) {
      return run_death_child(*test, request);
    }
    keep_record_descriptor();  // no program the test runs can write a record, nor a test's file take it
    if (!watch_the_parent()) {
      return EXIT_TESTS_FAILED;  // nobody would end what the test starts if the parent went
    }
    const Selection selection{.tests = {{.test = &*test, .run = true}}};
    RunState state(selection);
    RecordReport report(state, request.token);
    FatalAccount account(state);
    account.add_target(report, "the result record");
    static_cast<void>(platform::adopt_orphans());  // what the test starts stays in reach, to end with it
    RunScope scope(state, account, EXIT_TESTS_FAILED, std::nullopt, {.child_of_isolated_run = true});
    TestOnMainThread(*test, state, report, scope).run();
  } catch (...) {
    return EXIT_TESTS_FAILED;
  }
}

}  // namespace service::harness::isolation
