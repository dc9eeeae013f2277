#pragma once
// What every signal means to a run, in one table, and the only place that installs handlers
// for them. Every signal whose default action ends the process has a meaning here, so that no
// signal ends a run without an account. A signal that is not at its default action when the
// run begins is left as it is: ignored (nohup, a shell's background job) or handled by the
// program itself, whoever set it asked for that.
//
// The functions marked async-signal-safe may be called from a signal handler.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "text/text.hpp"

namespace service::harness::platform {

enum class SignalMeaning : std::uint8_t {
  // The thread faulted (SIGSEGV, SIGABRT, ...): the account, then the run's failure status.
  Fault,
  // A terminating signal a test raised or caused (SIGPIPE, SIGALRM, SIGUSR1, a resource
  // limit, a real-time signal): the account, blamed on the running test, then death by it.
  Raised,
  // Someone outside asks the run to stop (SIGTERM, SIGINT, SIGHUP): every running test is
  // stopped alike, then death by the same signal.
  Stop,
};

struct SignalEntry {
  int number;
  const char* name;
  SignalMeaning meaning;
};

// Every signal with a name whose default action ends the process. The real-time signals,
// which have no name, all mean Raised.
[[nodiscard]] std::span<const SignalEntry> signal_table() noexcept;

// "SIGSEGV", "SIGKILL", ...: the name of a signal, in the table or among those a run leaves
// alone; empty for one without a name (a real-time signal). Async-signal-safe.
[[nodiscard]] std::string_view signal_name(int signal) noexcept;

// The signal's name, or its number when it has none ("35"), as every report names a signal.
// Allocates nothing with a fixed sink, so a handler may call it.
template <class Sink>
void append_signal_name(Sink& out, int signal) {
  if (const std::string_view name = signal_name(signal); !name.empty()) {
    out.append(name);
  } else {
    text::append_decimal(out, static_cast<std::uint64_t>(signal < 0 ? 0 : signal));
  }
}

// What each meaning calls; a null handler leaves those signals at their default action.
struct SignalHandlers {
  void (*fault)(int signal) = nullptr;  // runs on the thread's alternate stack
  void (*raised)(int signal) = nullptr;
  void (*stop)(int signal) = nullptr;         // may be entered again by a second signal
  void (*child_ended)(int signal) = nullptr;  // SIGCHLD
};

// Installs `handlers` for every signal in the table and every real-time signal that is at its
// default action now (SIGCHLD's, for the isolated parent, whatever it was).
void install_signal_handlers(const SignalHandlers& handlers) noexcept;
// Gives every signal install_signal_handlers() took what it had before (its default action, or
// SIGCHLD's). Async-signal-safe.
void restore_signal_dispositions() noexcept;

// Blocks on the calling thread (and the threads it starts from now on) the Stop and Raised
// signals, so that they are handled on a test's thread, never on the one that writes the
// reports; unblocking lets one that is pending take effect now. Async-signal-safe once the
// first call (a run scope's) has gathered the set.
void block_test_signals() noexcept;
void unblock_test_signals() noexcept;
// The calling thread's signal mask with the Stop and Raised signals unblocked: what a test's
// thread runs with, so that those are handled there.
[[nodiscard]] sigset_t test_thread_mask() noexcept;
// Sets the calling thread's signal mask; the one it had.
sigset_t swap_signal_mask(const sigset_t& mask) noexcept;

// Ends the process by `signal` with its default action. Async-signal-safe.
[[noreturn]] void die_by_signal(int signal) noexcept;

}  // namespace service::harness::platform
