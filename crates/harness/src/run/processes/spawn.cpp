/*
 * Starts a child process with its descriptors at fixed numbers, then reads its output, signals it
 * and collects its end. On the parent's side, the pipes and request file are made first, their
 * descriptors go into a SpawnRequest, and spawn places them at the child's numbers. has_ended only
 * looks, so signal_child can still follow it; reap comes last, because it gives the process number
 * up for reuse. The child's side shares one atomic, the copy of RESULT_FD, which
 * keep_record_descriptor sets and record_descriptor consults.
 */
#include "run/processes/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "text/text.hpp"

namespace service::harness::isolation {
namespace {

// Descriptors below this are left alone when a pipe end is moved out of the way of 0 to 3.
constexpr int FIRST_FREE_FD = 10;

// Moves `fd` above the standard descriptors and the child's own, so that dup2 onto them never
// meets it.
int out_of_the_way(int fd) noexcept {
  // With LIFELINE_FD at 5, descriptor 6 stays, while 3 becomes a duplicate at 10 or above. Left at
  // 3, a request file would be overwritten when spawn puts the result pipe there.
  if (fd > LIFELINE_FD) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
  ::close(fd);
  return moved;
}

// Stays -1 until keep_record_descriptor runs; record_descriptor then falls back to RESULT_FD.
std::atomic<int> record_copy{-1};  // the child's copy of RESULT_FD, once made

}  // namespace

int make_pipe(Pipe& pipe) noexcept {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return errno;
  }
  pipe.read = out_of_the_way(ends[0]);
  pipe.write = out_of_the_way(ends[1]);
  ::fcntl(pipe.read, F_SETFL, ::fcntl(pipe.read, F_GETFL) | O_NONBLOCK);
  return pipe.read < 0 || pipe.write < 0 ? EMFILE : 0;
}

void keep_record_descriptor() noexcept {
  platform::keep_from_children(RESULT_FD);
  platform::guard_descriptor(RESULT_FD);
  const int copy = ::fcntl(RESULT_FD, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
  platform::guard_descriptor(copy);
  record_copy.store(copy);
}

int record_descriptor() noexcept {
  const int copy = record_copy.load();
  return copy >= 0 && platform::guarded_and_replaced(RESULT_FD) ? copy : RESULT_FD;
}

int make_memory_file(std::string_view contents) noexcept {
#if defined(__linux__)
  int fd = ::memfd_create("service-harness-request", MFD_CLOEXEC);
#else
  std::array<char, 32> name{"/tmp/service-harness-XXXXXX"};
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    ::unlink(name.data());
  }
#endif
  if (fd < 0) {
    return -errno;
  }
  fd = out_of_the_way(fd);
  if (fd < 0) {
    return -EMFILE;
  }
  if (const int error = platform::write_all(fd, contents); error != 0) {
    ::close(fd);
    return -error;
  }
  return fd;
}

int spawn(const SpawnRequest& request, pid_t& pid) noexcept {
  std::vector<char*> argv;
  std::vector<char*> envp;
  try {
    for (const std::string& argument : request.arguments) {
      // The arrays borrow the request's strings, which must stay unchanged until posix_spawn
      // returns.
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    for (const std::string& variable : request.environment) {
      envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
  } catch (...) {
    // Growing the vectors may throw, which must not leave a noexcept function; the spawn
    // attributes are not initialized yet, so nothing needs destroying.
    return ENOMEM;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (request.output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, request.output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, request.output, STDERR_FILENO);
  }
  // The actions run in this order in the child. dup2 clears close-on-exec on the target number, so
  // that one survives exec while a close-on-exec source does not. Unlike the others, the result
  // has no -1 case.
  posix_spawn_file_actions_adddup2(&actions, request.result, RESULT_FD);
  if (request.request >= 0) {
    posix_spawn_file_actions_adddup2(&actions, request.request, REQUEST_FD);
  }
  if (request.lifeline >= 0) {
    posix_spawn_file_actions_adddup2(&actions, request.lifeline, LIFELINE_FD);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 means a new group numbered like the child's pid, which is what lets signal_group
  // address it as -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  const int error = ::posix_spawn(&pid, request.path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

void signal_group(pid_t pid, int signal) noexcept { static_cast<void>(::kill(-pid, signal)); }

void signal_child(pid_t pid, int signal) noexcept {
  static_cast<void>(::kill(pid, signal));  // a test that moved its own process to another group
  signal_group(pid, signal);
}

bool has_ended(pid_t pid) noexcept {
  siginfo_t info{};
  int done = 0;
  do {
    done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (done < 0 && errno == EINTR);
  // With WNOHANG, waitid also returns 0 when the child is still running; the zeroed si_pid tells
  // that case apart.
  return done == 0 && info.si_pid == pid;
}

std::optional<Ended> reap(pid_t pid) noexcept {
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // Covers both 0, still running, and -1, such as a child already reaped.
  if (done != pid) {
    return std::nullopt;
  }
  if (WIFSIGNALED(status)) {
    return Ended{.by_signal = true, .number = WTERMSIG(status)};
  }
  return Ended{.by_signal = false, .number = WEXITSTATUS(status)};
}

bool read_available(int fd, std::string& into) noexcept {
  std::array<char, READ_CHUNK> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      try {
        into.append(buffer.data(), static_cast<std::size_t>(count));
      } catch (...) {  // no memory for more output: what is there stays
      }
      // Also true when the append failed: the bytes are dropped, but the caller keeps draining the
      // pipe, so the child does not block on a full one.
      return true;
    }
    if (count == 0) {
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    // An empty pipe that is still open counts as true with nothing added.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

std::string self_executable() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) {
    return {};
  }
  // readlink writes no terminator, so the returned length alone marks the path's end.
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string signal_text(int signal) {
  std::string text(text::ENDED_BY_SIGNAL);
  platform::append_signal_name(text, signal);
  return text;
}

}  // namespace service::harness::isolation
