#include "fatal.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "platform.hpp"
#include "raw_writer.hpp"
#include "service/harness/check_failure.hpp"
#include "text.hpp"

namespace service::harness {
namespace {

std::atomic<FatalAccount*> armed_account{nullptr};
std::atomic<bool> ending_started{false};
thread_local bool writing_account = false;
thread_local bool holds_state_lock = false;  // this thread is feeding the state and the reports
int armed_status = 0;
std::terminate_handler previous_terminate = nullptr;
std::string premature_exit_path;           // set once at arming, before any test thread starts
std::atomic<bool> end_whole_group{false};  // a child of an isolated run: its process group goes with it

constexpr std::size_t HOW_ROOM = 48;

// Writes the account once, from whichever thread gets here first. Another thread that ends
// meanwhile waits for the process to end; a fault while writing ends it at once.
void write_account_once(const Ending& ending) noexcept {
  if (writing_account) {
    platform::end_process_now(armed_status);
  }
  writing_account = true;
  if (ending_started.exchange(true)) {
    platform::wait_forever();
  }
  if (FatalAccount* account = armed_account.load()) {
    account->write(ending);
  }
}

[[noreturn]] void end_run(const Ending& ending) noexcept {
  write_account_once(ending);
  platform::end_process_now(armed_status);
}

const RunningTest* culprit_here() noexcept { return current_role().test.get(); }

void on_fatal_signal(int signal) {
  text::FixedText<HOW_ROOM> how;
  how.append(text::ENDED_BY_SIGNAL);
  how.append(platform::signal_name(signal));
  end_run({.how = how.view(), .culprit = culprit_here()});
}

// SIGTERM, SIGINT, SIGHUP: the same account, then the signal's own default action. A second
// one while the account is being written ends the process at once.
void on_outside_signal(int signal) {
  if (ending_started.load() || writing_account) {
    platform::die_by_signal(signal);
  }
  text::FixedText<HOW_ROOM> how;
  how.append(text::STOPPED_BY);
  how.append(platform::signal_name(signal));
  write_account_once({.how = how.view(), .from_outside = true});
  if (end_whole_group.load()) {
    platform::end_process_group();  // what the test started dies with it
  }
  platform::die_by_signal(signal);  // TEST_PREMATURE_EXIT_FILE stays: the run did end early
}

void on_exit_called(int status) {
  if (armed_account.load() == nullptr) {
    return;
  }
  text::FixedText<HOW_ROOM> how;
  if (status == platform::QUICK_EXIT_STATUS) {
    how.append("called quick_exit()");
  } else if (status < 0) {
    how.append("called exit()");
  } else {
    how.append("called exit(");
    text::append_decimal(how, static_cast<std::uint64_t>(status));
    how.append(")");
  }
  end_run({.how = how.view(), .culprit = culprit_here()});
}

void on_terminate() {
  std::string detail;
  try {
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const CheckFailure& failure) {
        if (!failure.recorded()) {  // a recorded one is in a report already
          detail = failure_header(location_text(failure.where())) + failure.message();
        }
      } catch (const std::exception& error) {
        detail = "uncaught exception: " + std::string(text_of(error.what()));
      } catch (...) {
        detail = "uncaught exception not derived from std::exception";
      }
    }
  } catch (...) {  // no memory for the detail; the ending is still reported
  }
  end_run({.how = "std::terminate called", .detail = detail, .culprit = culprit_here()});
}

}  // namespace

void FatalAccount::add_target(ReportWriter& writer) noexcept {
  if (target_count_ < targets_.size()) {
    targets_[target_count_++] = &writer;
  }
}

void FatalAccount::add_rename(const std::string& from, const std::string& to) {
  if (rename_count_ < renames_.size()) {
    renames_[rename_count_++] = {from, to};
  }
}

void FatalAccount::write(const Ending& ending) noexcept {
  // The feeding thread itself may be the one that faulted: it holds the lock already.
  if (!holds_state_lock) {
    static_cast<void>(lock_patiently(const_cast<RunState&>(state_).lock()));
  }
  const EndView end(state_, ending);
  for (std::size_t i = 0; i < target_count_; ++i) {
    ReportWriter* target = targets_[i];
    RawWriter out(target->fd());
    target->write_early_end(out, end);
  }
  for (std::size_t i = 0; i < rename_count_; ++i) {
    const Rename& rename = renames_[i];
    platform::rename_file(rename.from, rename.to);
  }
}

void arm_fatal_account(FatalAccount& account, int status, std::optional<std::string> premature_exit_file) {
  armed_status = status;
  ending_started.store(false);
  if (premature_exit_file) {
    premature_exit_path = std::move(*premature_exit_file);
  }
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { platform::on_exit_call(on_exit_called); });  // exit handlers cannot be removed
  armed_account.store(&account);
  previous_terminate = std::set_terminate(on_terminate);
  platform::handle_fatal_signals(on_fatal_signal);
  platform::handle_outside_signals(on_outside_signal);
}

void end_process_group_on_outside_signal() noexcept { end_whole_group.store(true); }

void disarm_fatal_account(bool ended_early) noexcept {
  if (armed_account.exchange(nullptr) == nullptr) {
    return;
  }
  platform::default_fatal_signals();
  platform::default_outside_signals();
  std::set_terminate(previous_terminate);
  if (!premature_exit_path.empty() && !ended_early) {
    platform::remove_file(premature_exit_path);
  }
  premature_exit_path.clear();
}

ReportingScope::ReportingScope(SpinLock& lock) noexcept : lock_(lock) {
  if (ending_started.load()) {
    platform::wait_forever();  // the account is being written and will end the process
  }
  lock_.lock();
  holds_state_lock = true;
}

ReportingScope::~ReportingScope() {
  holds_state_lock = false;
  lock_.unlock();
}

}  // namespace service::harness
