#include "ending/fatal.hpp"

#include <atomic>
#include <csignal>
#include <exception>
#include <string>

#include "authoring/temp_dir_registry.hpp"
#include "platform/platform.hpp"
#include "platform/raw_writer.hpp"
#include "platform/signals.hpp"
#include "service/harness/check_failure.hpp"
#include "session/scope.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

std::atomic<bool> ending_started{false};
thread_local bool writing_account = false;
thread_local bool holds_state_lock = false;  // this thread is feeding the state and the reports

constexpr std::size_t HOW_ROOM = 48;
constexpr int STDERR_FD = 2;

// Writes the account once, from whichever thread gets here first. Another thread that ends
// meanwhile waits for the process to end; a fault while writing ends it at once.
void write_account_once(const Ending& ending) noexcept {
  if (writing_account) {
    ending::end_test_processes();
    platform::end_process_now(active_run().fault_status);
  }
  writing_account = true;
  if (ending_started.exchange(true)) {
    platform::wait_forever();
  }
  // First, as writing the account may itself end the process (its reader gone: SIGPIPE).
  ending::end_test_processes();
  if (FatalAccount* account = active_run().account) {
    account->write(ending);
  }
  remove_unsettled_temp_dirs();  // after the reports, which matter more should a second signal come
}

[[noreturn]] void end_run(const Ending& ending) noexcept {
  write_account_once(ending);
  platform::end_process_now(active_run().fault_status);
}

// How a signal ended the run, for the account: "signal SIGPIPE", "stopped by SIGTERM".
template <std::size_t N>
void append_signal(text::FixedText<N>& how, std::string_view prefix, int signal) noexcept {
  how.append(prefix);
  platform::append_signal_name(how, signal);
}

const RunningTest* culprit_here() noexcept { return current_role().test; }

// The end of an error line: the errno's name, or its number where it has none.
void append_error(RawWriter& line, int error) noexcept {
  if (const std::string_view name = platform::error_name(error); !name.empty()) {
    line.append(name);
  } else {
    text::append_decimal(line, static_cast<std::uint64_t>(error < 0 ? 0 : error));
  }
  line.append("\n");
}

}  // namespace

namespace ending {

void on_fault(int signal) {
  if (!in_run_process()) {
    platform::die_by_signal(signal);  // a copy a test forked: it ends as it would without us
  }
  text::FixedText<HOW_ROOM> how;
  append_signal(how, text::ENDED_BY_SIGNAL, signal);
  end_run({.kind = FailureKind::Crash, .how = how.view(), .culprit = culprit_here()});
}

void on_raised(int signal) {
  if (!in_run_process()) {
    platform::die_by_signal(signal);
  }
  if (writing_account) {
    end_test_processes();
    platform::die_by_signal(signal);
  }
  text::FixedText<HOW_ROOM> how;
  append_signal(how, text::ENDED_BY_SIGNAL, signal);
  write_account_once({.kind = FailureKind::Crash, .how = how.view(), .culprit = culprit_here()});
  platform::die_by_signal(signal);  // the caller sees which signal it was
}

// SIGTERM, SIGINT, SIGHUP: the same account, then the signal's own default action. A second
// one while the account is being written ends the process at once.
void on_stop(int signal) {
  if (!in_run_process()) {
    platform::die_by_signal(signal);
  }
  if (ending_started.load() || writing_account) {
    end_test_processes();
    platform::die_by_signal(signal);
  }
  text::FixedText<HOW_ROOM> how;
  append_signal(how, text::STOPPED_BY, signal);
  write_account_once({.how = how.view(), .from_outside = true});
  if (active_run().child_of_isolated_run) {
    platform::end_own_process_group();  // where a system cannot list children, the group at least
  }
  platform::die_by_signal(signal);  // TEST_PREMATURE_EXIT_FILE stays: the run did end early
}

void on_exit_called(int status) {
  if (active_run().account == nullptr || !in_run_process()) {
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
  end_run({.kind = FailureKind::Exit, .how = how.view(), .culprit = culprit_here()});
}

void on_terminate() {
  if (!in_run_process()) {
    platform::die_by_signal(SIGABRT);  // as std::terminate would
  }
  std::string detail;
  try {
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const CheckFailure& failure) {
        if (!failure.recorded()) {  // a recorded one is in a report already
          Failure unrecorded = harness_failure(FailureKind::Check, failure.message());
          unrecorded.where = failure.where();
          detail = text::failure_text(unrecorded);
        }
      } catch (const std::exception& error) {
        detail = "uncaught exception: " + std::string(text_of(error.what()));
      } catch (...) {
        detail = "uncaught exception not derived from std::exception";
      }
    }
  } catch (...) {  // no memory for the detail; the ending is still reported
  }
  end_run(
      {.kind = FailureKind::Terminate, .how = "std::terminate called", .detail = detail, .culprit = culprit_here()});
}

void on_memory_gone() noexcept { end_run({.kind = FailureKind::Memory, .how = "memory ran out for good"}); }

void end_test_processes() noexcept {
  if (active_run().child_of_isolated_run) {
    platform::end_children(nullptr, nullptr, nullptr);
  }
}

}  // namespace ending

void FatalAccount::add_target(ReportWriter& writer, std::string_view name, const char* path) noexcept {
  if (target_count_ < targets_.size()) {
    targets_[target_count_++] = {.writer = &writer, .name = name, .path = path};
  }
}

void FatalAccount::add_rename(const ReportWriter& writer, const std::string& from, const std::string& to) {
  for (std::size_t i = 0; i < target_count_; ++i) {
    if (targets_[i].writer == &writer) {
      targets_[i].from = from;
      targets_[i].to = to;
    }
  }
}

void FatalAccount::write(const Ending& ending) noexcept {
  // The feeding thread itself may be the one that faulted: it holds the lock already.
  if (!holds_state_lock) {
    static_cast<void>(lock_patiently(const_cast<RunState&>(state_).lock()));
  }
  const EndView end(state_, ending);
  for (std::size_t i = 0; i < target_count_; ++i) {
    const Target& target = targets_[i];
    int error = 0;
    {
      RawWriter out(target.writer->fd());
      target.writer->write_early_end(out, end);
      out.flush();
      error = out.error();
    }
    if (error == 0 && target.path != nullptr && *target.path != '\0') {
      error = platform::file_at_path(target.writer->fd(), target.path);
    }
    if (error != 0) {
      RawWriter line(STDERR_FD);
      line.append("error: could not write ");
      line.append(target.name);
      line.append(": ");
      append_error(line, error);
    }
    if (!target.from.empty()) {
      const int renamed = error == 0 ? platform::rename_file(target.from, target.to) : 0;
      if (error != 0 || renamed != 0) {
        platform::remove_file(target.from);
      }
      if (renamed != 0) {
        RawWriter line(STDERR_FD);
        line.append("error: could not rename '");
        line.append(target.from);
        line.append("' to '");
        line.append(target.to);
        line.append("': ");
        append_error(line, renamed);
      }
    }
  }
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
