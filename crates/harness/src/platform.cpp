/*
 * Wraps the system calls the harness needs for files, descriptors, the environment, time, signals
 * and the end of the process. Calls that yield a descriptor return it or a negated errno value,
 * while those that only succeed or fail return 0 or the errno value itself. Two tables of signals
 * drive the handlers, the mask of outside signals and the lookup of names. The state kept between
 * calls is the count of bytes written and the one exit handler.
 */
#include "platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <thread>

#include "text.hpp"

namespace service::harness::platform {
namespace {

// Linux keeps 16 bytes for a thread name, its terminating NUL included.
constexpr std::size_t THREAD_NAME_BYTES = 15;
constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
constexpr int FILE_MODE = 0666;  // before the umask, as for any file a program creates

// Relaxed order is enough: this is a bare count, and no other data is published through it.
std::atomic<std::uint64_t> written_bytes{0};

constexpr std::array<NamedSignal, 3> OUTSIDE_SIGNALS{{
    {SIGTERM, "SIGTERM"},
    {SIGINT, "SIGINT"},
    {SIGHUP, "SIGHUP"},
}};

// Changes the calling thread's mask only. Threads started later inherit it, so blocking has to
// come before they are created.
void set_outside_mask(int how) noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const NamedSignal& outside : OUTSIDE_SIGNALS) {
    sigaddset(&set, outside.number);
  }
  pthread_sigmask(how, &set, nullptr);
}

constexpr std::array<NamedSignal, 5> FATAL_SIGNALS{{
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"},
}};

// Kept here because the functions registered in on_exit_call capture nothing; it must be set
// before any of them can run.
void (*exit_handler)(int) = nullptr;

}  // namespace

void name_current_thread(std::string_view name) noexcept {
  std::size_t length = std::min(name.size(), THREAD_NAME_BYTES);
  // Looks at the first byte that would be dropped. If bytes 14 and 15 of a longer name form one
  // character, length goes from 15 to 14 and the whole character is left out.
  while (length > 0 && length < name.size() && text::is_continuation_byte(name[length])) {
    --length;  // never cut a character in half
  }
  std::array<char, THREAD_NAME_BYTES + 1> buffer{};
  name.copy(buffer.data(), length);
  pthread_setname_np(pthread_self(), buffer.data());
}

bool stdout_is_terminal() noexcept { return isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);  // read before any test thread starts
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::vector<std::string> environment() {
  std::vector<std::string> variables;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    variables.emplace_back(*variable);
  }
  return variables;
}

std::size_t hardware_threads() noexcept {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

// One write may take only part of the text, so the loop goes on with the rest. After an error,
// part of the text may already be out, and bytes_written counts that part.
int write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
        static_cast<void>(::poll(&ready, 1, -1));  // a non-blocking descriptor: wait for room
        continue;
      }
      return errno;
    }
    written_bytes.fetch_add(static_cast<std::uint64_t>(written), std::memory_order_relaxed);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int open_for_writing(const std::string& path) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
  return fd >= 0 ? fd : -errno;
}

std::uint64_t bytes_written() noexcept { return written_bytes.load(std::memory_order_relaxed); }

int duplicate_fd(int fd) noexcept {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 ? copy : -errno;
}

// The copy made by dup2 does not carry close-on-exec, so a redirected standard descriptor stays
// open in programs started later.
int redirect_fd(int source, int target) noexcept {
  while (::dup2(source, target) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just opened.
int close_fd(int fd) noexcept { return ::close(fd) == 0 ? 0 : errno; }

void remove_file(const std::string& path) noexcept { static_cast<void>(::unlink(path.c_str())); }

PathKind path_kind(const std::string& path) noexcept {
  struct stat link {};
  // lstat sees the link itself and stat what it leads to; both are needed to tell a missing name
  // from a dangling link.
  if (::lstat(path.c_str(), &link) != 0) {
    return PathKind::Missing;
  }
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    return PathKind::Other;  // a dangling link: written through, never replaced
  }
  if (S_ISREG(target.st_mode)) {
    return PathKind::Regular;
  }
  return S_ISDIR(target.st_mode) ? PathKind::Directory : PathKind::Other;
}

// Gives the path unchanged when it cannot be resolved. Since rename replaces a link and not the
// file behind it, a link has to be followed first to reach that file.
std::string followed_path(const std::string& path) {
  std::array<char, PATH_MAX> resolved{};
  return ::realpath(path.c_str(), resolved.data()) != nullptr ? std::string(resolved.data()) : path;
}

int rename_file(const std::string& from, const std::string& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// With "/work" as the current directory, "out.txt" becomes "/work/out.txt". An empty path, or a
// failing getcwd, gives the path back as it was.
std::string absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') {
    return path;
  }
  std::string directory(PATH_MAX, '\0');
  if (::getcwd(directory.data(), directory.size()) == nullptr) {
    return path;
  }
  directory.resize(std::strlen(directory.c_str()));
  return directory + (directory.ends_with('/') ? "" : "/") + path;
}

long process_id() noexcept { return static_cast<long>(::getpid()); }

// Goes upwards from 0, since open returns the lowest free number. Left closed, one of these
// numbers would go to the next file opened, which would then receive whatever is printed.
void reopen_closed_standard_descriptors() noexcept {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      static_cast<void>(::open("/dev/null", O_RDWR));  // the lowest free descriptor: this one
    }
  }
}

std::string error_text(int error) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r returns the text, which may or may not be in the buffer.
  return ::strerror_r(error, buffer.data(), buffer.size());
}

std::uint64_t monotonic_nanoseconds() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + static_cast<std::uint64_t>(now.tv_nsec);
}

// Skips exit handlers and the flushing of stdio buffers, so the handler given to on_exit_call does
// not run.
void end_process_now(int status) noexcept { ::_exit(status); }

void wait_forever() noexcept {
  // pause returns after each handled signal, hence the loop.
  for (;;) {
    ::pause();
  }
}

const NamedSignal* outside_signals(std::size_t& count) noexcept {
  count = OUTSIDE_SIGNALS.size();
  return OUTSIDE_SIGNALS.data();
}

// Allocates nothing, and gives an empty view for a signal in neither table, such as SIGKILL.
std::string_view signal_name(int signal) noexcept {
  using Table = std::span<const NamedSignal>;
  for (const Table table : {Table(FATAL_SIGNALS), Table(OUTSIDE_SIGNALS)}) {
    for (const NamedSignal& named : table) {
      if (named.number == signal) {
        return named.name;
      }
    }
  }
  return {};
}

// Without SA_RESTART a blocking call may fail with EINTR once the handler returns; write_all and
// redirect_fd retry for that reason.
void handle_outside_signals(void (*handler)(int signal)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;  // a second signal reaches the handler, which then ends at once
  for (const NamedSignal& outside : OUTSIDE_SIGNALS) {
    ::sigaction(outside.number, &action, nullptr);
  }
}

void default_outside_signals() noexcept {
  for (const NamedSignal& outside : OUTSIDE_SIGNALS) {
    ::signal(outside.number, SIG_DFL);
  }
}

void block_outside_signals() noexcept { set_outside_mask(SIG_BLOCK); }

void unblock_outside_signals() noexcept { set_outside_mask(SIG_UNBLOCK); }

// Process 0 means the caller's whole group, itself included, so the caller must be in a group of
// its own or it takes its starter along.
void end_process_group() noexcept { static_cast<void>(::kill(0, SIGKILL)); }

// The caller reads the parent's id beforehand. Asking for the signal first and comparing
// afterwards leaves no gap: a parent that died before the request shows up as a changed id, and
// one that dies later sends SIGTERM.
bool terminate_with_parent(long parent) noexcept {
#if defined(__linux__)
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    return false;
  }
#endif
  return static_cast<long>(::getppid()) == parent;
}

// Ends the process by the signal itself, so that a waiting parent sees that signal and not an
// ordinary exit. The _exit is reached only if raise returns, with status 139 for signal 11.
void die_by_signal(int signal) noexcept {
  ::signal(signal, SIG_DFL);
  // Inside a handler its own signal is normally blocked, and raise would leave it pending.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  constexpr int SIGNAL_STATUS_BASE = 128;  // the shell's status for a death by signal
  ::_exit(SIGNAL_STATUS_BASE + signal);
}

// After a stack overflow the handler has room only on an alternate stack, which each thread must
// install for itself through AlternateSignalStack. Returning from a fault would run the faulting
// instruction again.
void handle_fatal_signals(void (*handler)(int signal)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (const NamedSignal& fatal : FATAL_SIGNALS) {
    ::sigaction(fatal.number, &action, nullptr);
  }
}

void default_fatal_signals() noexcept {
  for (const NamedSignal& fatal : FATAL_SIGNALS) {
    ::signal(fatal.number, SIG_DFL);
  }
}

void on_exit_call(void (*handler)(int status)) noexcept {
  exit_handler = handler;
#if defined(__GLIBC__)
  ::on_exit([](int status, void* /*unused*/) { exit_handler(status); }, nullptr);
#else
  // atexit passes no status on, unlike glibc's on_exit.
  constexpr int UNKNOWN_EXIT_STATUS = -1;
  std::atexit([] { exit_handler(UNKNOWN_EXIT_STATUS); });
#endif
  std::at_quick_exit([] { exit_handler(QUICK_EXIT_STATUS); });
}

// The memory must outlive this object, and the object must be destroyed on the thread that made
// it, since an alternate stack belongs to one thread.
AlternateSignalStack::AlternateSignalStack(char* memory, std::size_t size) noexcept {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  installed_ = ::sigaltstack(&stack, &previous_) == 0;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (installed_) {
    // When there was no earlier stack, only the disabling flag is handed back, not the other
    // fields the system reported.
    if ((previous_.ss_flags & SS_DISABLE) != 0) {
      previous_ = stack_t{};
      previous_.ss_flags = SS_DISABLE;
    }
    ::sigaltstack(&previous_, nullptr);
  }
}

}  // namespace service::harness::platform
