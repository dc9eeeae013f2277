#pragma once
// The operating-system side of a process per test: pipes, posix_spawn (never fork without
// exec: the parent may have threads), signals to a child's process group, reaping, and a pipe
// and reading what children write.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::harness::isolation {

struct Pipe {
  int read = -1;
  int write = -1;
};

// A pipe whose ends no child inherits; its read end does not block. 0, or the errno.
[[nodiscard]] int make_pipe(Pipe& pipe) noexcept;

// The descriptor a child writes its result to, and the one it reads its request from.
inline constexpr int RESULT_FD = 3;
inline constexpr int REQUEST_FD = 4;
// The read end of the parent's lifeline: it reads end-of-file once the parent is gone, however
// it went, which no signal disposition of a test can hide.
inline constexpr int LIFELINE_FD = 5;
// Reads of a child's pipes and of its request file go through a buffer of this size.
inline constexpr std::size_t READ_CHUNK = 65536;

// The child's side of its record's pipe: RESULT_FD is guarded, so that no record lands in a file
// a test put on that number, and a copy of it out of the test's way takes the record then. No
// program the child starts inherits either.
void keep_record_descriptor() noexcept;
// Where the child's record goes: RESULT_FD, or its copy once the test has closed or replaced
// RESULT_FD. Async-signal-safe.
[[nodiscard]] int record_descriptor() noexcept;

// A file no child inherits, holding `contents` and gone from the file system (a memory file
// where the system has one); its descriptor, or minus the errno.
[[nodiscard]] int make_memory_file(std::string_view contents) noexcept;

struct SpawnRequest {
  std::string path;                      // the executable
  std::vector<std::string> arguments;    // argv, its program name first
  std::vector<std::string> environment;  // NAME=VALUE, the whole environment
  int output = -1;                       // becomes descriptors 1 and 2; -1: they are inherited
  int result = -1;                       // becomes RESULT_FD
  int request = -1;                      // becomes REQUEST_FD
  int lifeline = -1;                     // becomes LIFELINE_FD
};

// Starts the child in a process group of its own, with an empty signal mask. 0, or the errno.
[[nodiscard]] int spawn(const SpawnRequest& request, pid_t& pid) noexcept;

// Sends `signal` to the child's whole process group: what the test started goes with it.
void signal_group(pid_t pid, int signal) noexcept;
// Sends `signal` to the child itself, even when it left its group, and to its group. Only for a
// child not yet reaped, whose number cannot have gone to another process.
void signal_child(pid_t pid, int signal) noexcept;

struct Ended {
  bool by_signal = false;
  int number = 0;  // the exit status, or the signal
};

// Whether the child has ended, leaving it unreaped, so that its number is still its own.
[[nodiscard]] bool has_ended(pid_t pid) noexcept;

// The child's end, if it has ended; never blocks.
[[nodiscard]] std::optional<Ended> reap(pid_t pid) noexcept;

// Reads what is there (at most a chunk); false at the end of the stream or on an error.
bool read_available(int fd, std::string& into) noexcept;

// The running executable's own path, for starting it again.
[[nodiscard]] std::string self_executable();

// "signal SIGKILL", or "signal 35" for a signal without a name: how a process ended.
[[nodiscard]] std::string signal_text(int signal);

}  // namespace service::harness::isolation
