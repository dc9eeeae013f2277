#include "platform/signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <utility>

namespace service::harness::platform {
namespace {

using enum SignalMeaning;

constexpr std::array<SignalEntry, 22> SIGNALS{{
    // The thread faulted.
    {SIGSEGV, "SIGSEGV", Fault},
    {SIGBUS, "SIGBUS", Fault},
    {SIGFPE, "SIGFPE", Fault},
    {SIGILL, "SIGILL", Fault},
    {SIGABRT, "SIGABRT", Fault},
    // Someone outside asks the run to stop.
    {SIGTERM, "SIGTERM", Stop},
    {SIGINT, "SIGINT", Stop},
    {SIGHUP, "SIGHUP", Stop},
    // Every other signal whose default action ends the process.
    {SIGPIPE, "SIGPIPE", Raised},
    {SIGALRM, "SIGALRM", Raised},
    {SIGUSR1, "SIGUSR1", Raised},
    {SIGUSR2, "SIGUSR2", Raised},
    {SIGXCPU, "SIGXCPU", Raised},
    {SIGXFSZ, "SIGXFSZ", Raised},
    {SIGVTALRM, "SIGVTALRM", Raised},
    {SIGPROF, "SIGPROF", Raised},
    {SIGSYS, "SIGSYS", Raised},
    {SIGTRAP, "SIGTRAP", Raised},
    {SIGQUIT, "SIGQUIT", Raised},
    {SIGPOLL, "SIGPOLL", Raised},
#if defined(SIGSTKFLT)
    {SIGSTKFLT, "SIGSTKFLT", Raised},
#else
    {SIGEMT, "SIGEMT", Raised},
#endif
#if defined(SIGPWR)
    {SIGPWR, "SIGPWR", Raised},
#else
    {SIGINFO, "SIGINFO", Raised},
#endif
}};

constexpr int SIGNAL_LIMIT = 128;  // above every signal number a system has
std::array<std::atomic<bool>, SIGNAL_LIMIT> installed{};
std::array<struct sigaction, SIGNAL_LIMIT> previous{};  // what install() replaced

// Signals a run leaves alone (their default does not end the process, or they cannot be
// handled), named for how a process ended or stopped.
constexpr std::array<std::pair<int, const char*>, 9> OTHER_NAMES{{
    {SIGKILL, "SIGKILL"},
    {SIGSTOP, "SIGSTOP"},
    {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},
    {SIGTSTP, "SIGTSTP"},
    {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},
    {SIGURG, "SIGURG"},
    {SIGWINCH, "SIGWINCH"},
}};

[[nodiscard]] bool in_range(int signal) noexcept { return signal > 0 && signal < SIGNAL_LIMIT; }

// Every signal this module may handle: the table's, then the real-time ones.
template <class Visit>
void each_handled(Visit visit) noexcept {
  for (const SignalEntry& entry : SIGNALS) {
    visit(entry.number, entry.meaning);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN, last = SIGRTMAX; signal <= last; ++signal) {  // each a call into the C library
    visit(signal, Raised);
  }
#endif
}

// Installs `handler` for `signal`, unless the signal is not at its default action when the run
// begins (ignored, or handled by the program itself) and the handler is not `forced`. One call
// sets the handler and reads what was there, and a signal the program kept for itself gets it
// back at once: the signals that come from outside are blocked on this thread meanwhile.
void install(int signal, void (*handler)(int), int flags, bool forced = false) noexcept {
  if (handler == nullptr || !in_range(signal)) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  struct sigaction& before = previous[static_cast<std::size_t>(signal)];
  if (::sigaction(signal, &action, &before) != 0) {
    return;
  }
  if (!forced && before.sa_handler != SIG_DFL) {
    ::sigaction(signal, &before, nullptr);
    return;
  }
  installed[static_cast<std::size_t>(signal)].store(true);
}

// The Stop and Raised signals, gathered once: every run blocks and unblocks them several times.
const sigset_t& test_signals() noexcept {
  static const sigset_t SET = [] {
    sigset_t set;
    sigemptyset(&set);
    each_handled([&](int signal, SignalMeaning meaning) {
      if (meaning == Stop || meaning == Raised) {
        sigaddset(&set, signal);
      }
    });
    return set;
  }();
  return SET;
}

}  // namespace

std::span<const SignalEntry> signal_table() noexcept { return SIGNALS; }

std::string_view signal_name(int signal) noexcept {
  for (const SignalEntry& entry : SIGNALS) {
    if (entry.number == signal) {
      return entry.name;
    }
  }
  for (const auto& [number, name] : OTHER_NAMES) {
    if (number == signal) {
      return name;
    }
  }
  return {};
}

void install_signal_handlers(const SignalHandlers& handlers) noexcept {
  each_handled([&](int signal, SignalMeaning meaning) {
    switch (meaning) {
      case Fault: install(signal, handlers.fault, SA_ONSTACK); break;
      case Raised: install(signal, handlers.raised, SA_ONSTACK); break;
      // A second stop signal reaches the handler, which then ends the process at once.
      case Stop: install(signal, handlers.stop, SA_NODEFER | SA_RESTART); break;
    }
  });
  // Always: with SIGCHLD ignored the system would reap the children before the run could.
  install(SIGCHLD, handlers.child_ended, SA_RESTART | SA_NOCLDSTOP, true);
}

void restore_signal_dispositions() noexcept {
  for (int signal = 1; signal < SIGNAL_LIMIT; ++signal) {
    if (installed[static_cast<std::size_t>(signal)].exchange(false)) {
      ::sigaction(signal, &previous[static_cast<std::size_t>(signal)], nullptr);
    }
  }
}

void block_test_signals() noexcept { pthread_sigmask(SIG_BLOCK, &test_signals(), nullptr); }

void unblock_test_signals() noexcept { pthread_sigmask(SIG_UNBLOCK, &test_signals(), nullptr); }

sigset_t test_thread_mask() noexcept {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  each_handled([&](int signal, SignalMeaning meaning) {
    if (meaning == SignalMeaning::Stop || meaning == SignalMeaning::Raised) {
      sigdelset(&mask, signal);
    }
  });
  return mask;
}

sigset_t swap_signal_mask(const sigset_t& mask) noexcept {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, &mask, &before);
  return before;
}

void die_by_signal(int signal) noexcept {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  constexpr int SIGNAL_STATUS_BASE = 128;  // the shell's status for a death by signal
  ::_exit(SIGNAL_STATUS_BASE + signal);
}

}  // namespace service::harness::platform
