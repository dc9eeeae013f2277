#include "session/run_scope.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "config/setup.hpp"
#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "run/processes/spawn.hpp"
#include "service/harness/exit_status.hpp"

namespace service::harness {
namespace {

constexpr int NO_RUN = -1;

std::atomic<int> active_mode_value{NO_RUN};
std::atomic<RunState*> active_state_value{nullptr};
std::atomic<FatalAccount*> active_account_value{nullptr};
std::atomic<int> fault_status_value{EXIT_TESTS_FAILED};
std::atomic<bool> run_ended{false};
std::atomic<long> run_process{0};
std::string premature_exit_path;  // set before any test starts, cleared after every test ended
std::terminate_handler previous_terminate = nullptr;

// The isolated parent's wake-up pipe, written by its signal handler.
std::atomic<int> wake_write{-1};
std::atomic<int> stops_seen{0};

void on_parent_signal(int signal) {
  if (signal == SIGPIPE) {
    return;  // the parent's own write to a reader that has gone: that write's error tells it
  }
  // A second stop signal ends the parent at once; its children end with it.
  if (signal != SIGCHLD && stops_seen.fetch_add(1) > 0) {
    platform::die_by_signal(signal);
  }
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  static_cast<void>(::write(wake_write.load(), &byte, 1));
  errno = saved;
}

}  // namespace

RunScope::RunScope(RunMode mode, RunState& state, FatalAccount& account, int fault_status,
                   std::optional<std::string> premature_exit_file)
    : mode_(mode) {
  if (active_mode_value.load() != NO_RUN) {
    throw std::logic_error("a run is in progress in this process already");
  }
  // Created now and removed at a normal end; one that cannot be created is an error, as a build
  // system would otherwise miss an early end.
  create_empty_file(premature_exit_file, "premature exit file");
  if (premature_exit_file) {
    premature_exit_path = std::move(*premature_exit_file);
  }
  platform::SignalHandlers handlers{.fault = ending::on_fault, .raised = ending::on_raised, .stop = ending::on_stop};
  if (mode == RunMode::IsolatedParent) {
    isolation::Pipe wake;
    if (const int error = isolation::make_pipe(wake); error != 0) {
      throw std::runtime_error("cannot make a pipe: " + platform::error_text(error));
    }
    platform::set_nonblocking(wake.write);
    isolation::Pipe lifeline;
    if (const int error = isolation::make_pipe(lifeline); error != 0) {
      throw std::runtime_error("cannot make a pipe: " + platform::error_text(error));
    }
    lifeline_read_ = lifeline.read;
    lifeline_write_ = lifeline.write;
    wake_write.store(wake.write);
    signal_read_ = wake.read;
    stops_seen.store(0);
    constexpr std::size_t MOST_CHILDREN_BEFORE = 256;
    children_before_.resize(MOST_CHILDREN_BEFORE);
    children_before_.resize(platform::list_children(children_before_));
    // The children run the tests: any terminating signal from outside wakes the loop, which
    // stops them, closes the reports and then ends by it.
    handlers = {.fault = ending::on_fault,
                .raised = on_parent_signal,
                .stop = on_parent_signal,
                .child_ended = on_parent_signal};
  } else {
    platform::block_signals(platform::SignalMeaning::Stop);
    platform::block_signals(platform::SignalMeaning::Raised);
  }
  if (mode != RunMode::Threads) {
    static_cast<void>(platform::adopt_orphans());  // what a test starts stays in reach
  }
  fault_status_value.store(fault_status);
  run_process.store(platform::process_id());
  active_state_value.store(&state);
  active_account_value.store(&account);
  active_mode_value.store(static_cast<int>(mode));
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { platform::on_exit_call(ending::on_exit_called); });  // cannot be removed
  previous_terminate = std::set_terminate(ending::on_terminate);
  platform::install_signal_handlers(handlers);
}

void RunScope::close(bool ended_early) noexcept {
  if (closed_) {
    return;
  }
  closed_ = true;
  if (mode_ == RunMode::IsolatedParent) {
    // A signal while the reports are closed waits for them, as on the harness's threads.
    platform::block_signals(platform::SignalMeaning::Stop);
    platform::block_signals(platform::SignalMeaning::Raised);
  }
  active_account_value.store(nullptr);
  platform::restore_signal_dispositions();
  std::set_terminate(previous_terminate);
  if (!premature_exit_path.empty() && !ended_early) {
    platform::remove_file(premature_exit_path);
  }
  premature_exit_path.clear();
  active_state_value.store(nullptr);
  run_ended.store(true);
}

RunScope::~RunScope() {
  close(true);  // left without close(): the run itself failed, which is an early end
  int write_end = wake_write.exchange(-1);
  platform::close_fd(write_end);
  platform::close_fd(signal_read_);
  platform::close_fd(lifeline_read_);
  platform::close_fd(lifeline_write_);
  active_mode_value.store(NO_RUN);
  if (mode_ != RunMode::Threads) {
    platform::stop_adopting_orphans();
  }
  // A signal that came while they were blocked takes effect now, as it would have without us.
  platform::unblock_signals(platform::SignalMeaning::Stop);
  platform::unblock_signals(platform::SignalMeaning::Raised);
}

std::optional<int> RunScope::drain_signals() const noexcept {
  std::optional<int> stop;
  std::array<unsigned char, 64> bytes{};
  for (;;) {
    const ssize_t count = signal_read_ < 0 ? -1 : ::read(signal_read_, bytes.data(), bytes.size());
    if (count <= 0) {
      return stop;
    }
    for (ssize_t i = 0; i < count; ++i) {
      if (const unsigned char byte = bytes.at(static_cast<std::size_t>(i)); byte != SIGCHLD) {
        stop = byte;
      }
    }
  }
}

bool RunScope::had_before(long pid) const noexcept {
  return std::find(children_before_.begin(), children_before_.end(), pid) != children_before_.end();
}

std::optional<RunMode> RunScope::active_mode() noexcept {
  const int mode = active_mode_value.load();
  return mode == NO_RUN ? std::nullopt : std::optional(static_cast<RunMode>(mode));
}

RunState* RunScope::active_state() noexcept { return active_state_value.load(); }

FatalAccount* RunScope::active_account() noexcept { return active_account_value.load(); }

int RunScope::fault_status() noexcept { return fault_status_value.load(); }

bool RunScope::in_run_process() noexcept { return platform::process_id() == run_process.load(); }

bool RunScope::a_run_ended() noexcept { return run_ended.load(); }

}  // namespace service::harness
