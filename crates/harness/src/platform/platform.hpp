#pragma once
// Every operating-system call the harness makes, kept in one place. The functions marked
// async-signal-safe may be called from a signal handler.

#include <pthread.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service::harness::platform {

// Names the calling thread for debuggers and tools, cut to what the system allows.
void name_current_thread(std::string_view name) noexcept;

[[nodiscard]] bool is_terminal(int fd) noexcept;

// The variable's value; nothing when it is unset or empty.
[[nodiscard]] std::optional<std::string> env_value(const char* name);

// The whole environment, NAME=VALUE each.
[[nodiscard]] std::vector<std::string> environment();

// Hardware threads, or 1 when the system does not say.
[[nodiscard]] std::size_t hardware_threads() noexcept;

// Writes all of `text`, retrying after interruptions and waiting while a non-blocking
// descriptor is full; 0, or the errno of the failure. Async-signal-safe.
[[nodiscard]] int write_all(int fd, std::string_view text) noexcept;

// Descriptors the harness writes its reports to are guarded: each is remembered as the file it
// was when guarded, and write_all writes nothing to one that a test has since closed or
// replaced (it returns REPLACED_DESCRIPTOR), so that no report lands in a test's own file.
// Async-signal-safe, but for guard_descriptor.
inline constexpr int REPLACED_DESCRIPTOR = -1;
void guard_descriptor(int fd) noexcept;
void unguard_descriptor(int fd) noexcept;
// Whether `fd` is guarded and no longer the file it was.
[[nodiscard]] bool guarded_and_replaced(int fd) noexcept;
// The lowest guarded descriptor that no longer is the file it was; nothing when all are.
[[nodiscard]] std::optional<int> replaced_descriptor() noexcept;

// Which file a descriptor is open on, to tell later whether a test replaced it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// Nothing when `fd` is not open. Async-signal-safe.
[[nodiscard]] std::optional<FileIdentity> identity_of(int fd) noexcept;

// Bytes written by write_all so far, by every thread: a premature end waits while it grows.
// Async-signal-safe.
[[nodiscard]] std::uint64_t bytes_written() noexcept;
// Calls of write_all under way, by every thread: one blocked on a slow reader is waited for,
// so that a premature end never writes into the middle of its line. Async-signal-safe.
[[nodiscard]] int writes_in_progress() noexcept;

// A report's file is no longer the one its path names: another file stands there now.
inline constexpr int FILE_NOT_AT_PATH = -2;
// Whether `path` still names the regular file `fd` is open on: 0, the errno of looking the path
// up (ENOENT once the file or its directory was removed), or FILE_NOT_AT_PATH. 0 too when `fd`
// is no regular file (a pipe, a terminal), which has no path to lose. Async-signal-safe.
[[nodiscard]] int file_at_path(int fd, const char* path) noexcept;

// Opens (creating or truncating) a file to write; the descriptor, or minus the errno.
[[nodiscard]] int open_for_writing(const std::string& path) noexcept;

// A duplicate of `fd` that child processes do not inherit; minus the errno on failure.
[[nodiscard]] int duplicate_fd(int fd) noexcept;
// Makes `target` refer to what `source` refers to; 0, or the errno of the failure.
int redirect_fd(int source, int target) noexcept;

// Whether `fd` is open on a pipe.
[[nodiscard]] bool is_pipe(int fd) noexcept;
// Programs the process starts do not inherit `fd`.
void keep_from_children(int fd) noexcept;
// Blocks until the other end of the pipe `fd` is closed.
void wait_for_hang_up(int fd) noexcept;

// Writes to `fd` return at once instead of waiting for room.
void set_nonblocking(int fd) noexcept;

// Closes `fd` when it is open and sets it to -1, so that it is never closed twice; 0, or the
// errno of the failed close.
int close_fd(int& fd) noexcept;

void remove_file(const std::string& path) noexcept;

// What a path names: nothing yet, a regular file (or a link to one), a directory, or anything
// else (a device, a pipe, a socket, a dangling link).
enum class PathKind : std::uint8_t { Missing, Regular, Directory, Other };

[[nodiscard]] PathKind path_kind(const std::string& path) noexcept;
// `path` with its links followed, when it names an existing file; otherwise `path` itself.
[[nodiscard]] std::string followed_path(const std::string& path);

// Renames `from` over `to`; async-signal-safe. 0, or the errno of the failure.
int rename_file(const std::string& from, const std::string& to) noexcept;

// Removes the directory `path` with what it holds, a few levels deep, following no link; what
// cannot be removed stays. Async-signal-safe (Linux; elsewhere only an empty directory goes).
void remove_tree(const char* path) noexcept;

// A point in time as the file system stamps a change (nanoseconds since 1970): an entry changed
// after a read of file_stamp_now() carries a status-change time of at least that value.
[[nodiscard]] std::int64_t file_stamp_now() noexcept;
// When the entry at `path` (not followed) last changed status, which no process can set back;
// nothing when it cannot be examined.
[[nodiscard]] std::optional<std::int64_t> status_changed_at(const std::string& path) noexcept;

// `path` made absolute against the current directory, so that a test changing directory does
// not move the files the run writes.
[[nodiscard]] std::string absolute_path(const std::string& path);

// The process's identifier, for names of temporary files.
[[nodiscard]] long process_id() noexcept;

// Standard descriptors that are closed at start are opened on /dev/null, so that no file the
// harness opens later becomes descriptor 1 or 2.
void reopen_closed_standard_descriptors() noexcept;

// The system's text for an errno, or for REPLACED_DESCRIPTOR or FILE_NOT_AT_PATH.
[[nodiscard]] std::string error_text(int error);
// The errno's name ("EPIPE"; empty where the system has none), or the text for
// REPLACED_DESCRIPTOR or FILE_NOT_AT_PATH. Async-signal-safe.
[[nodiscard]] std::string_view error_name(int error) noexcept;

// Nanoseconds on a clock that never goes back. Async-signal-safe.
[[nodiscard]] std::uint64_t monotonic_nanoseconds() noexcept;

// Ends the process at once with `status`: no exit handlers, no static destructors.
[[noreturn]] void end_process_now(int status) noexcept;

// Blocks the calling thread until the process ends. Async-signal-safe.
[[noreturn]] void wait_forever() noexcept;

// What quick_exit() passes to the exit handler (see on_exit_call).
inline constexpr int QUICK_EXIT_STATUS = -2;

// SIGKILL to the process group the caller was started to lead (its number is the caller's),
// the caller included while it is a member: never to a group a test moved it into, which may
// be its parent's. Async-signal-safe.
void end_own_process_group() noexcept;
// The calling process receives SIGTERM when its parent ends (Linux); false if the parent ended
// already, or the system cannot do it.
[[nodiscard]] bool terminate_with_parent(long parent) noexcept;

// The calling process adopts the orphans among its descendants (Linux's child subreaper), so
// that a process a test started stays a descendant even after its parent ended or it started
// a session of its own; false where the system cannot do it.
bool adopt_orphans() noexcept;
void stop_adopting_orphans() noexcept;

// Up to `pids.size()` children of the calling process, into `pids`; how many were written.
// Async-signal-safe (Linux; none elsewhere).
std::size_t list_children(std::span<long> pids) noexcept;

// A process the harness ended, as a report names it.
struct EndedProcess {
  long pid = 0;
  std::array<char, 16> name{};  // its command name, as the system keeps it ("sleep")
  std::size_t name_size = 0;

  [[nodiscard]] std::string_view name_view() const noexcept { return {name.data(), name_size}; }
};

// Kills (SIGKILL) and reaps every child of the calling process, and then the children they
// leave to it, until none is left, except the children `keep(pid, context)` says to leave
// alone. Calls `ended(process, context)` for each that was still running; children that had
// already ended are reaped without a word. Async-signal-safe (Linux; elsewhere only children
// that already ended are reaped).
void end_children(bool (*keep)(long pid, void* context), void (*ended)(const EndedProcess& process, void* context),
                  void* context) noexcept;

// Calls `handler` with the status when the process calls exit() (the status is -1 where the
// system cannot tell it), and with -2 when it calls quick_exit().
void on_exit_call(void (*handler)(int status)) noexcept;

// Starts the harness's threads (a test's, the isolated child's watcher), each with `mask` as its
// signal mask, set as it is created, so that the thread makes no call of its own for it. Its
// attributes are made once: making them allocates.
struct ThreadShape {
  std::size_t stack_bytes = 0;  // 0: the system's default
  bool detached = false;        // never joined
  bool on_this_cpu = false;     // kept on the processor the starting thread is on now
};

class ThreadStarter {
 public:
  explicit ThreadStarter(const sigset_t& mask, ThreadShape shape = {}) noexcept;
  ~ThreadStarter();
  ThreadStarter(const ThreadStarter&) = delete;
  ThreadStarter& operator=(const ThreadStarter&) = delete;
  ThreadStarter(ThreadStarter&&) = delete;
  ThreadStarter& operator=(ThreadStarter&&) = delete;

  // 0 and the thread, or the errno of the refusal.
  [[nodiscard]] int start(pthread_t& thread, void* (*routine)(void*), void* argument) const noexcept;

 private:
  pthread_attr_t attributes_{};
  int error_ = 0;  // of making the attributes
  bool on_this_cpu_ = false;
};
// Joins `thread` once it has ended, waiting until `deadline` (on the steady clock) at most: false,
// the thread still running and joinable, when the deadline came first.
[[nodiscard]] bool join_thread_until(pthread_t thread,
                                     std::optional<std::chrono::steady_clock::time_point> deadline) noexcept;
void detach_thread(pthread_t thread) noexcept;

// A process-wide slot for a value of each thread's own, handed to `ended` once that thread has
// ended: after the destructors of its thread_local objects, so that nothing they do is missed.
// A thread that ends the process by exit() hands over nothing.
class ThreadEndSlot {
 public:
  explicit ThreadEndSlot(void (*ended)(void* value)) noexcept;
  // False when the system had no slot to give: nothing is handed over then.
  [[nodiscard]] bool set(void* value) const noexcept;

 private:
  pthread_key_t key_{};
  bool created_ = false;
};

// Room for the fatal handler, which formats into small buffers on the stack.
inline constexpr std::size_t SIGNAL_STACK_BYTES = std::size_t{32} * 1024;

// Makes `memory`, which outlives the calling thread, its alternate signal stack until it ends:
// no call to take it off again. What it replaced, when a stack was installed already (a
// sanitizer runtime's, which that runtime frees as the thread ends), to be put back with
// put_back_signal_stack before the thread ends.
[[nodiscard]] std::optional<stack_t> keep_alternate_signal_stack(char* memory, std::size_t size) noexcept;
void put_back_signal_stack(const stack_t& previous) noexcept;

// Makes `memory` the calling thread's alternate signal stack while it lives (then puts back the
// one before, which a sanitizer runtime may own), so that a handler can run after the thread
// overflowed its stack. The memory may be a buffer in one of the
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
  stack_t previous_{};
};

}  // namespace service::harness::platform
