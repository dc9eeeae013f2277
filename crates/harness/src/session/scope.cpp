#include "session/scope.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "config/setup.hpp"
#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "platform/signals.hpp"

namespace service::harness {
namespace {

constexpr ActiveRun NO_RUN{};
constexpr ActiveRun AFTER_A_RUN{.reports_closed = true};

std::atomic<const ActiveRun*> published_run{&NO_RUN};
std::string premature_exit_path;  // set before any test starts, cleared after every test ended
std::terminate_handler previous_terminate = nullptr;

}  // namespace

const ActiveRun& active_run() noexcept { return *published_run.load(); }

bool in_run_process() noexcept { return platform::process_id() == active_run().process; }

RunScope::RunScope(RunState& state, FatalAccount& account, int fault_status,
                   std::optional<std::string> premature_exit_file, const RunRole& role)
    : open_{.entered = true,
            .state = &state,
            .account = &account,
            .fault_status = fault_status,
            .process = platform::process_id(),
            .child_of_isolated_run = role.child_of_isolated_run} {
  if (active_run().entered) {
    throw std::logic_error("a run is in progress in this process already");
  }
  // Created now and removed at a normal end; one that cannot be created is an error, as a build
  // system would otherwise miss an early end.
  create_empty_file(premature_exit_file, "premature exit file");
  if (premature_exit_file) {
    premature_exit_path = std::move(*premature_exit_file);
  }
  platform::block_test_signals();
  published_run.store(&open_);
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { platform::on_exit_call(ending::on_exit_called); });  // cannot be removed
  previous_terminate = std::set_terminate(ending::on_terminate);
  platform::install_signal_handlers(role.handlers);
}

void RunScope::close(bool ended_early) noexcept {
  if (closed_now_) {
    return;
  }
  closed_now_ = true;
  // A signal while the reports are closed waits for them, on every thread of the harness.
  platform::block_test_signals();
  closed_ = open_;
  closed_.state = nullptr;
  closed_.account = nullptr;
  closed_.reports_closed = true;
  published_run.store(&closed_);
  platform::restore_signal_dispositions();
  std::set_terminate(previous_terminate);
  if (!premature_exit_path.empty() && !ended_early) {
    platform::remove_file(premature_exit_path);
  }
  premature_exit_path.clear();
}

RunScope::~RunScope() {
  close(true);  // left without close(): the run itself failed, which is an early end
  published_run.store(&AFTER_A_RUN);
  // A signal that came while they were blocked takes effect now, as it would have without us.
  platform::unblock_test_signals();
}

}  // namespace service::harness
