#include "platform/platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <thread>

#include "text/text.hpp"

namespace service::harness::platform {
namespace {

// Linux keeps 16 bytes for a thread name, its terminating NUL included.
constexpr std::size_t THREAD_NAME_BYTES = 15;
constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
// The longest a join waits on the real-time clock before it looks at the steady one again.
constexpr std::chrono::seconds MAX_JOIN_WAIT{1};
constexpr int FILE_MODE = 0666;  // before the umask, as for any file a program creates

std::atomic<std::uint64_t> written_bytes{0};
std::atomic<int> writes_under_way{0};

// Counts a write_all call as under way while it lives.
class WriteUnderWay {
 public:
  WriteUnderWay() noexcept { writes_under_way.fetch_add(1); }
  ~WriteUnderWay() { writes_under_way.fetch_sub(1); }
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;
  WriteUnderWay(WriteUnderWay&&) = delete;
  WriteUnderWay& operator=(WriteUnderWay&&) = delete;
};

void (*exit_handler)(int) = nullptr;

constexpr std::string_view REPLACED_TEXT = "its descriptor was closed or replaced during the run";
constexpr std::string_view NOT_AT_PATH_TEXT = "another file took its place during the run";

// The guarded descriptors: the number (-1 for a free slot) and the file's device and inode.
struct Guarded {
  std::atomic<int> fd{-1};
  std::atomic<std::uint64_t> device{0};
  std::atomic<std::uint64_t> inode{0};
};
constexpr std::size_t GUARD_SLOTS = 8;  // console, log file, XML file, a child's record: with room
std::array<Guarded, GUARD_SLOTS> guarded;
std::atomic<bool> any_guarded{false};

[[nodiscard]] bool is_replaced(const Guarded& slot, int fd) noexcept {
  struct stat now {};
  return ::fstat(fd, &now) != 0 || static_cast<std::uint64_t>(now.st_dev) != slot.device.load() ||
         static_cast<std::uint64_t>(now.st_ino) != slot.inode.load();
}

}  // namespace

std::optional<FileIdentity> identity_of(int fd) noexcept {
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    return std::nullopt;
  }
  return FileIdentity{.device = static_cast<std::uint64_t>(file.st_dev),
                      .inode = static_cast<std::uint64_t>(file.st_ino)};
}

bool guarded_and_replaced(int fd) noexcept {
  if (!any_guarded.load(std::memory_order_relaxed)) {
    return false;
  }
  for (const Guarded& slot : guarded) {
    if (slot.fd.load() == fd) {
      return is_replaced(slot, fd);
    }
  }
  return false;
}

void name_current_thread(std::string_view name) noexcept {
  std::size_t length = std::min(name.size(), THREAD_NAME_BYTES);
  while (length > 0 && length < name.size() && text::is_continuation_byte(name[length])) {
    --length;  // never cut a character in half
  }
  std::array<char, THREAD_NAME_BYTES + 1> buffer{};
  name.copy(buffer.data(), length);
  pthread_setname_np(pthread_self(), buffer.data());
}

bool is_terminal(int fd) noexcept { return isatty(fd) == 1; }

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

void guard_descriptor(int fd) noexcept {
  struct stat now {};
  if (fd < 0 || ::fstat(fd, &now) != 0) {
    return;
  }
  for (Guarded& slot : guarded) {
    int expected = -1;
    if (slot.fd.load() == fd || slot.fd.compare_exchange_strong(expected, fd)) {
      slot.device.store(static_cast<std::uint64_t>(now.st_dev));
      slot.inode.store(static_cast<std::uint64_t>(now.st_ino));
      any_guarded.store(true);
      return;
    }
  }
}

void unguard_descriptor(int fd) noexcept {
  for (Guarded& slot : guarded) {
    int expected = fd;
    slot.fd.compare_exchange_strong(expected, -1);
  }
}

std::optional<int> replaced_descriptor() noexcept {
  std::optional<int> lowest;
  for (const Guarded& slot : guarded) {
    const int fd = slot.fd.load();
    if (fd >= 0 && is_replaced(slot, fd) && (!lowest || fd < *lowest)) {
      lowest = fd;
    }
  }
  return lowest;
}

int write_all(int fd, std::string_view text) noexcept {
  if (!text.empty() && guarded_and_replaced(fd)) {
    return REPLACED_DESCRIPTOR;
  }
  const WriteUnderWay under_way;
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

int writes_in_progress() noexcept { return writes_under_way.load(); }

int duplicate_fd(int fd) noexcept {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 ? copy : -errno;
}

int redirect_fd(int source, int target) noexcept {
  while (::dup2(source, target) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

bool is_pipe(int fd) noexcept {
  struct stat file {};
  return ::fstat(fd, &file) == 0 && S_ISFIFO(file.st_mode);
}

void keep_from_children(int fd) noexcept { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

void wait_for_hang_up(int fd) noexcept {
  for (;;) {
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
      continue;
    }
    std::array<char, 1> byte{};
    if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || ::read(fd, byte.data(), byte.size()) == 0) {
      return;
    }
  }
}

void set_nonblocking(int fd) noexcept { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int close_fd(int& fd) noexcept {
  if (fd < 0) {
    return 0;
  }
  const int error = ::close(fd) == 0 ? 0 : errno;
  fd = -1;
  return error;
}

int file_at_path(int fd, const char* path) noexcept {
  struct stat open {};
  if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) {
    return 0;
  }
  struct stat named {};
  if (::stat(path, &named) != 0) {
    return errno;
  }
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino ? 0 : FILE_NOT_AT_PATH;
}

void remove_file(const std::string& path) noexcept { static_cast<void>(::unlink(path.c_str())); }

PathKind path_kind(const std::string& path) noexcept {
  struct stat link {};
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

std::string followed_path(const std::string& path) {
  std::array<char, PATH_MAX> resolved{};
  return ::realpath(path.c_str(), resolved.data()) != nullptr ? std::string(resolved.data()) : path;
}

int rename_file(const std::string& from, const std::string& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

// A tree deeper than this keeps its lowest levels: each level holds a buffer on the stack, which
// may be a signal handler's small one.
constexpr int MOST_TREE_LEVELS = 8;
constexpr std::size_t DIRECTORY_READ_BYTES = 1024;  // room for three of the longest entries
// Reading a directory while removing from it may skip entries: it is read again, this many
// times at most, as a test may still be adding to it.
constexpr int MOST_DIRECTORY_PASSES = 4;

#if defined(__linux__)
// Calls `visit` with the name of each entry of the open directory `fd` from where its reading
// stands, read into `buffer`. Async-signal-safe.
template <class Visit>
void for_each_entry(int fd, std::span<char> buffer, Visit visit) noexcept {
  for (;;) {
    const long bytes = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (bytes <= 0) {
      return;
    }
    for (long offset = 0; offset < bytes;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      const char* entry = buffer.data() + offset;
      std::uint16_t length = 0;
      std::memcpy(&length, entry + 16, sizeof length);
      offset += length;
      visit(entry + 19);
    }
  }
}
#endif

// Removes what the open directory `fd` holds, `levels` levels down. Async-signal-safe (Linux).
void empty_directory(int fd, int levels) noexcept {
#if defined(__linux__)
  alignas(8) std::array<char, DIRECTORY_READ_BYTES> entries{};
  bool removed = true;
  for (int pass = 0; removed && pass < MOST_DIRECTORY_PASSES; ++pass) {
    removed = false;
    ::lseek(fd, 0, SEEK_SET);
    for_each_entry(fd, entries, [&](const char* name) {
      if (std::string_view(name) == "." || std::string_view(name) == "..") {
        return;
      }
      if (::unlinkat(fd, name, 0) == 0) {
        removed = true;
        return;
      }
      if ((errno != EISDIR && errno != EPERM) || levels <= 1) {
        return;
      }
      if (const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); inner >= 0) {
        empty_directory(inner, levels - 1);
        ::close(inner);
      }
      removed = ::unlinkat(fd, name, AT_REMOVEDIR) == 0 || removed;
    });
  }
#else
  static_cast<void>(fd);
  static_cast<void>(levels);
#endif
}

}  // namespace

void remove_tree(const char* path) noexcept {
  if (const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    empty_directory(fd, MOST_TREE_LEVELS);
    ::close(fd);
  }
  static_cast<void>(::rmdir(path));
}

namespace {
std::int64_t nanoseconds_of(const timespec& at) noexcept {
  return static_cast<std::int64_t>(at.tv_sec) * static_cast<std::int64_t>(NANOSECONDS_PER_SECOND) + at.tv_nsec;
}
}  // namespace

std::int64_t file_stamp_now() noexcept {
  timespec now{};
#if defined(CLOCK_REALTIME_COARSE)
  // The kernel stamps files from its coarse clock, which may lag the precise one by a tick.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  ::clock_gettime(CLOCK_REALTIME, &now);
#endif
  return nanoseconds_of(now);
}

std::optional<std::int64_t> status_changed_at(const std::string& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return nanoseconds_of(info.st_ctim);
}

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

void reopen_closed_standard_descriptors() noexcept {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      static_cast<void>(::open("/dev/null", O_RDWR));  // the lowest free descriptor: this one
    }
  }
}

std::string_view error_name(int error) noexcept {
  if (error == REPLACED_DESCRIPTOR) {
    return REPLACED_TEXT;
  }
  if (error == FILE_NOT_AT_PATH) {
    return NOT_AT_PATH_TEXT;
  }
#if defined(__GLIBC__)
  if (const char* name = ::strerrorname_np(error)) {
    return name;
  }
#endif
  return {};
}

std::string error_text(int error) {
  if (error == REPLACED_DESCRIPTOR) {
    return std::string(REPLACED_TEXT);
  }
  if (error == FILE_NOT_AT_PATH) {
    return std::string(NOT_AT_PATH_TEXT);
  }
  std::array<char, 256> buffer{};
  // The GNU strerror_r returns the text, which may or may not be in the buffer.
  return ::strerror_r(error, buffer.data(), buffer.size());
}

std::uint64_t monotonic_nanoseconds() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + static_cast<std::uint64_t>(now.tv_nsec);
}

void end_process_now(int status) noexcept { ::_exit(status); }

void wait_forever() noexcept {
  for (;;) {
    ::pause();
  }
}

void end_own_process_group() noexcept { static_cast<void>(::kill(-::getpid(), SIGKILL)); }

bool terminate_with_parent(long parent) noexcept {
#if defined(__linux__)
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    return false;
  }
#endif
  return static_cast<long>(::getppid()) == parent;
}

namespace {

// Rounds of ending children: each round's orphans are the next round's children.
constexpr int CHILD_ROUNDS = 64;
constexpr std::size_t MAX_CHILDREN = 256;  // per round; more wait for the next round
constexpr std::size_t PROC_READ_BYTES = 4096;

// The decimal number that is all of `digits`. Async-signal-safe.
bool parse_id(std::string_view digits, std::uint64_t& value) noexcept {
  value = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return !digits.empty();
}

// Reads a small /proc file into `buffer`; the bytes read. Async-signal-safe.
std::size_t read_small_file(const char* path, std::span<char> buffer) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t count = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    used += static_cast<std::size_t>(count);
  }
  ::close(fd);
  return used;
}

// "/proc/self/task/" + id + suffix, in `path`. Async-signal-safe.
template <std::size_t N>
const char* proc_path(text::FixedText<N>& path, std::string_view prefix, std::uint64_t id, std::string_view suffix) {
  path.append(prefix);
  text::append_decimal(path, id);
  path.append(suffix);
  path.append(std::string_view("\0", 1));
  return path.view().data();
}

// Whether the process has a child, running or ended and not yet reaped. Asked of the process
// table rather than /proc: every /proc entry a process looks up costs the system a walk to put
// away when that process ends, which a child that started nothing should not pay.
bool has_children() noexcept {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

}  // namespace

std::size_t list_children(std::span<long> pids) noexcept {
#if defined(__linux__)
  if (!has_children()) {
    return 0;
  }
  const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) {
    return 0;
  }
  std::size_t found = 0;
  alignas(8) std::array<char, PROC_READ_BYTES> entries{};
  for_each_entry(tasks, entries, [&](const char* task_name) {
    std::uint64_t task = 0;
    if (!parse_id(task_name, task)) {
      return;  // "." and ".."
    }
    text::FixedText<64> path;
    std::array<char, PROC_READ_BYTES> list{};
    const std::size_t size = read_small_file(proc_path(path, "/proc/self/task/", task, "/children"), list);
    std::uint64_t pid = 0;
    bool digits = false;
    for (std::size_t i = 0; i <= size; ++i) {
      const char character = i < size ? list[i] : ' ';
      if (character >= '0' && character <= '9') {
        pid = pid * 10 + static_cast<std::uint64_t>(character - '0');
        digits = true;
      } else if (digits) {
        if (found < pids.size()) {
          pids[found++] = static_cast<long>(pid);
        }
        pid = 0;
        digits = false;
      }
    }
  });
  ::close(tasks);
  return found;
#else
  static_cast<void>(pids);
  return 0;
#endif
}

namespace {

// The process's command name and whether it has ended already (a zombie). Async-signal-safe.
bool describe(long pid, EndedProcess& process) noexcept {
  process.pid = pid;
  text::FixedText<64> path;
  std::array<char, PROC_READ_BYTES> stat{};
  const std::size_t size = read_small_file(proc_path(path, "/proc/", static_cast<std::uint64_t>(pid), "/stat"), stat);
  // "PID (NAME) STATE ...": the name may hold anything, so the last ')' closes it.
  const std::string_view line(stat.data(), size);
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return true;
  }
  const std::string_view name = line.substr(open + 1, close - open - 1);
  process.name_size = std::min(name.size(), process.name.size());
  std::memcpy(process.name.data(), name.data(), process.name_size);
  return close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace

bool adopt_orphans() noexcept {
#if defined(__linux__)
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
#else
  return false;
#endif
}

void stop_adopting_orphans() noexcept {
#if defined(__linux__)
  static_cast<void>(::prctl(PR_SET_CHILD_SUBREAPER, 0));
#endif
}

void end_children(bool (*keep)(long pid, void* context), void (*ended)(const EndedProcess& process, void* context),
                  void* context) noexcept {
  std::array<long, MAX_CHILDREN> pids{};
  for (int round = 0; round < CHILD_ROUNDS; ++round) {
    const std::size_t count = list_children(pids);
    std::size_t ending = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (keep == nullptr || !keep(pids[i], context)) {
        pids[ending++] = pids[i];
      }
    }
    std::size_t killed = 0;
    for (std::size_t i = 0; i < ending; ++i) {
      EndedProcess process;
      const bool running = describe(pids[i], process);
      // One that cannot be killed (it runs as another user) is left alone: waiting for it could
      // take for ever.
      if (::kill(static_cast<pid_t>(pids[i]), SIGKILL) != 0 && running) {
        continue;
      }
      pids[killed++] = pids[i];
      if (running && ended != nullptr) {
        ended(process, context);
      }
    }
    ending = killed;
    for (std::size_t i = 0; i < ending; ++i) {
      while (::waitpid(static_cast<pid_t>(pids[i]), nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    // Children that ended but are not listed (elsewhere than Linux) are reaped here.
    while (keep == nullptr && ::waitpid(-1, nullptr, WNOHANG) > 0) {
      ++ending;
    }
    if (ending == 0) {
      return;
    }
  }
}

void on_exit_call(void (*handler)(int status)) noexcept {
  exit_handler = handler;
#if defined(__GLIBC__)
  ::on_exit([](int status, void* /*unused*/) { exit_handler(status); }, nullptr);
#else
  constexpr int UNKNOWN_EXIT_STATUS = -1;
  std::atexit([] { exit_handler(UNKNOWN_EXIT_STATUS); });
#endif
  std::at_quick_exit([] { exit_handler(QUICK_EXIT_STATUS); });
}

ThreadStarter::ThreadStarter(const sigset_t& mask, ThreadShape shape) noexcept
    : error_(pthread_attr_init(&attributes_)) {
  if (error_ == 0) {
    error_ = pthread_attr_setsigmask_np(&attributes_, &mask);
  }
  if (error_ == 0 && shape.stack_bytes != 0) {
    error_ = pthread_attr_setstacksize(&attributes_, shape.stack_bytes);
  }
  if (error_ == 0 && shape.detached) {
    error_ = pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_DETACHED);
  }
  on_this_cpu_ = shape.on_this_cpu;
}

ThreadStarter::~ThreadStarter() { pthread_attr_destroy(&attributes_); }

int ThreadStarter::start(pthread_t& thread, void* (*routine)(void*), void* argument) const noexcept {
  if (error_ != 0) {
    return error_;
  }
  cpu_set_t before;
  const int cpu = sched_getcpu();
  // A thread starts where its creator may run: creating it from this processor alone places it
  // here, rather than on another that would have to be woken for it, and again as it ends.
  const bool placed = on_this_cpu_ && cpu >= 0 && sched_getaffinity(0, sizeof before, &before) == 0;
  if (placed) {
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(static_cast<std::size_t>(cpu), &here);
    static_cast<void>(sched_setaffinity(0, sizeof here, &here));
  }
  const int error = pthread_create(&thread, &attributes_, routine, argument);
  if (placed) {
    static_cast<void>(sched_setaffinity(0, sizeof before, &before));
  }
  return error;
}

bool join_thread_until(pthread_t thread, std::optional<std::chrono::steady_clock::time_point> deadline) noexcept {
  if (!deadline) {
    return pthread_join(thread, nullptr) == 0;
  }
  // pthread_timedjoin_np waits until a time of the real-time clock (the join the thread
  // sanitizer knows of): the steady deadline is turned into one, at most a second ahead, so
  // that a step of the system's clock moves no deadline by more than that.
  const std::chrono::steady_clock::duration left = std::clamp<std::chrono::steady_clock::duration>(
      *deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero(), MAX_JOIN_WAIT);
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  const std::uint64_t nanoseconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count()) +
      static_cast<std::uint64_t>(until.tv_nsec);
  until.tv_sec += static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND);
  until.tv_nsec = static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND);
  return pthread_timedjoin_np(thread, nullptr, &until) == 0;
}

void detach_thread(pthread_t thread) noexcept { pthread_detach(thread); }

ThreadEndSlot::ThreadEndSlot(void (*ended)(void* value)) noexcept : created_(pthread_key_create(&key_, ended) == 0) {}

bool ThreadEndSlot::set(void* value) const noexcept { return created_ && pthread_setspecific(key_, value) == 0; }

std::optional<stack_t> keep_alternate_signal_stack(char* memory, std::size_t size) noexcept {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack_t previous{};
  if (::sigaltstack(&stack, &previous) != 0 || (previous.ss_flags & SS_DISABLE) != 0) {
    return std::nullopt;
  }
  return previous;
}

void put_back_signal_stack(const stack_t& previous) noexcept { ::sigaltstack(&previous, nullptr); }

AlternateSignalStack::AlternateSignalStack(char* memory, std::size_t size) noexcept {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  installed_ = ::sigaltstack(&stack, &previous_) == 0;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (installed_) {
    if ((previous_.ss_flags & SS_DISABLE) != 0) {
      previous_ = stack_t{};
      previous_.ss_flags = SS_DISABLE;
    }
    ::sigaltstack(&previous_, nullptr);
  }
}

}  // namespace service::harness::platform
