#pragma once
// Every operating-system call the harness makes, kept in one place. The functions marked
// async-signal-safe may be called from a signal handler.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service::harness::platform {

// Names the calling thread for debuggers and tools, cut to what the system allows.
void name_current_thread(std::string_view name) noexcept;

[[nodiscard]] bool stdout_is_terminal() noexcept;

// The variable's value; nothing when it is unset or empty.
[[nodiscard]] std::optional<std::string> env_value(const char* name);

// Hardware threads, or 1 when the system does not say.
[[nodiscard]] std::size_t hardware_threads() noexcept;

// Writes all of `text`, retrying after interruptions; 0, or the errno of the failure.
// Async-signal-safe.
[[nodiscard]] int write_all(int fd, std::string_view text) noexcept;

// Opens (creating or truncating) a file to write; the descriptor, or minus the errno.
[[nodiscard]] int open_for_writing(const std::string& path) noexcept;

// 0, or the errno of the failed close.
[[nodiscard]] int close_fd(int fd) noexcept;

void remove_file(const std::string& path) noexcept;

// Standard descriptors that are closed at start are opened on /dev/null, so that no file the
// harness opens later becomes descriptor 1 or 2.
void reopen_closed_standard_descriptors() noexcept;

[[nodiscard]] std::string error_text(int error);

// Nanoseconds on a clock that never goes back. Async-signal-safe.
[[nodiscard]] std::uint64_t monotonic_nanoseconds() noexcept;

// Ends the process at once with `status`: no exit handlers, no static destructors.
[[noreturn]] void end_process_now(int status) noexcept;

// Blocks the calling thread until the process ends. Async-signal-safe.
[[noreturn]] void wait_forever() noexcept;

// The signals that end a process on a fault, each with its name (SIGSEGV, ...).
struct FatalSignal {
  int number;
  const char* name;
};
[[nodiscard]] const FatalSignal* fatal_signals(std::size_t& count) noexcept;

// Calls `handler` on the faulting thread's alternate stack when a fatal signal arrives.
void handle_fatal_signals(void (*handler)(int signal)) noexcept;
// Gives the fatal signals their default action again. Async-signal-safe.
void default_fatal_signals() noexcept;

// Calls `handler` with the status when the process calls exit() (the status is -1 where the
// system cannot tell it), and with -2 when it calls quick_exit().
void on_exit_call(void (*handler)(int status)) noexcept;

// Room for the fatal handler, which formats into small buffers on the stack.
inline constexpr std::size_t SIGNAL_STACK_BYTES = std::size_t{32} * 1024;

// Makes `memory` the calling thread's alternate signal stack while it lives, so that a handler
// can run after the thread overflowed its stack. The memory may be a buffer in one of the
// thread's outermost frames: an overflow runs into the guard page below the innermost ones.
class AlternateSignalStack {
 public:
  AlternateSignalStack(char* memory, std::size_t size) noexcept;
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;
  AlternateSignalStack(AlternateSignalStack&&) = delete;
  AlternateSignalStack& operator=(AlternateSignalStack&&) = delete;

 private:
  bool installed_ = false;
};

}  // namespace service::harness::platform
