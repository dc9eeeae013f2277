// The library's only file I/O: the state file, written atomically and durably with POSIX calls,
// each through the FileSystem table.

#include "service/runtime/state_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <limits>
#include <string_view>
#include <system_error>

#include "service/wall_time.hpp"
#include "time_text.hpp"

namespace service {
namespace {

constexpr mode_t NEW_FILE_MODE = 0644;  // a file created where there was none, before the umask
constexpr mode_t PERMISSION_BITS = 07777;
constexpr int NAME_ATTEMPTS = 8;         // random names tried: a clash is already a 2^-64 chance
constexpr int SET_ASIDE_ATTEMPTS = 100;  // numbered names tried for one second's set-asides
constexpr int LINK_HOPS_MAX = 40;        // as the kernel's own limit on a path's links
constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr std::size_t RANDOM_DIGITS = 16;
using time_text::HEX_DIGITS;

std::string reason(int error) { return std::generic_category().message(error); }

[[noreturn]] void fail(const std::string& path, std::string_view what, int error) {
  throw StateFileError(path, 0, std::string(what) + ": " + reason(error));
}

// Closes a descriptor once, on every path out.
class Descriptor {
 public:
  Descriptor(const FileSystem& system, int fd) noexcept : system_(system), fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      static_cast<void>(system_.close(fd_));
    }
  }

  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now, for the caller to see the error; -1 and errno on failure.
  int close() {
    const int result = system_.close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  const FileSystem& system_;
  int fd_;
};

// The folder holding `path`, for flushing a rename into it.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What is at a path once its symbolic links are followed: the file a save replaces.
struct Target {
  std::string path;
  std::optional<struct stat> info;  // nothing when no file is there yet
};

Target follow_links(const std::string& path, const FileSystem& system) {
  Target target{.path = path, .info = std::nullopt};
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (system.lstat(target.path, info) != 0) {
      if (errno == ENOENT) {
        return target;
      }
      fail(path, "could not examine '" + target.path + "'", errno);
    }
    if (!S_ISLNK(info.st_mode)) {
      target.info = info;
      return target;
    }
    if (hops == LINK_HOPS_MAX) {
      fail(path, "could not follow its symbolic links", ELOOP);
    }
    std::string link;
    if (system.read_link(target.path, link) != 0) {
      fail(path, "could not read the symbolic link '" + target.path + "'", errno);
    }
    // A relative link names a file in the link's own folder.
    const std::size_t slash = target.path.rfind('/');
    target.path = link.starts_with('/') || slash == std::string::npos ? link : target.path.substr(0, slash + 1) + link;
  }
}

// What a file other than a regular one is, for the reader's refusal.
std::string_view kind_of(mode_t mode) noexcept {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  return S_ISBLK(mode) ? "a block device" : "a special file";
}

[[noreturn]] void refuse_kind(const std::string& path, mode_t mode) {
  throw StateFileError(path, 0, std::string(kind_of(mode)) + ", not a regular file: not a runtime state file");
}

// Writes all of `text`, resuming after interruptions and short writes; false with errno set.
bool write_all(const FileSystem& system, int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = system.write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int fsync_retrying(const FileSystem& system, int fd) {
  int result = 0;
  do {
    result = system.fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Flushes `folder`, so that a rename into it survives a crash.
void flush_folder(const std::string& path, const std::string& folder, const FileSystem& system) {
  const Descriptor directory(system, system.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (directory.get() < 0) {
    fail(path, "could not open its folder '" + folder + "' to flush the rename", errno);
  }
  if (fsync_retrying(system, directory.get()) != 0) {
    fail(path, "could not flush its folder '" + folder + "' to disk", errno);
  }
}

// The writer's id in a temporary file's name (NAME.tmp-PID-HEX), or nothing for any other name.
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name) || !name.substr(target_name.size()).starts_with(TEMPORARY_MARK)) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(target_name.size() + TEMPORARY_MARK.size());
  const std::size_t dash = rest.find('-');
  const std::string_view digits = rest.substr(dash + 1);
  if (dash == std::string_view::npos || digits.empty() || digits.size() > RANDOM_DIGITS ||
      digits.find_first_not_of(HEX_DIGITS) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> process =
      time_text::is_decimal(rest.substr(0, dash))
          ? time_text::parse_decimal(rest.substr(0, dash), std::numeric_limits<pid_t>::max())
          : std::nullopt;
  if (!process || *process == 0) {
    return std::nullopt;
  }
  return static_cast<pid_t>(*process);
}

// Removes the temporary files of writers that died before renaming them. Housekeeping: a
// folder that cannot be listed or a file that cannot be removed is left for the next save.
void remove_leftovers(const std::string& target, const FileSystem& system) {
  const std::string folder = folder_of(target);
  const std::string target_name = name_in_folder(target);
  std::string prefix = target_name;
  prefix += TEMPORARY_MARK;
  std::vector<std::string> names;
  if (system.list_folder(folder, prefix, names) != 0) {
    return;
  }
  const pid_t own = system.process_id();
  for (const std::string& name : names) {
    const std::optional<pid_t> writer = temporary_writer(name, target_name);
    if (writer && *writer != own && !system.process_runs(*writer)) {
      static_cast<void>(system.unlink(std::string(folder).append(1, '/').append(name)));
    }
  }
}

std::string random_suffix(const std::string& path, const FileSystem& system) {
  std::uint64_t bits = 0;
  if (system.random_bits(bits) != 0) {
    fail(path, "could not draw a random name for the temporary file", errno);
  }
  time_text::Buffer digits;
  digits.append_hex(bits, RANDOM_DIGITS);
  return std::string(digits.view());
}

// The current UTC time as a name part: 20261220T103040Z, the 100-ns fraction kept when not zero.
std::string time_stamp() {
  std::string stamp;
  const time_text::Buffer utc = time_text::utc_text(WallTime::now());
  for (const char character : utc.view()) {
    if (character != '-' && character != ':') {
      stamp += character;
    }
  }
  return stamp;
}

}  // namespace

void write_state_file(const std::string& path, const SavedState& state, const FileSystem& system) {
  const std::string text = format_state(state);
  static_cast<void>(parse_state(text, path));  // the reader's rules and messages, for what it would refuse

  const Target target = follow_links(path, system);
  // A rename would replace a device, FIFO or socket's own entry (as root, even /dev/full's).
  if (target.info && !S_ISREG(target.info->st_mode)) {
    refuse_kind(path, target.info->st_mode);
  }
  remove_leftovers(target.path, system);

  time_text::Buffer own;
  own.append_decimal(static_cast<std::uint64_t>(system.process_id()));
  const std::string prefix = target.path + std::string(TEMPORARY_MARK) + std::string(own.view()) + '-';
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt) {
    temporary = prefix + random_suffix(path, system);
    fd = system.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0 && errno != EEXIST) {
      fail(path, "could not create the temporary file '" + temporary + "'", errno);
    }
  }
  if (fd < 0) {
    fail(path, "could not create a temporary file beside it", EEXIST);
  }

  Descriptor file(system, fd);
  const auto abandon = [&](std::string_view what) {
    const int error = errno;
    static_cast<void>(system.unlink(temporary));
    fail(path, what, error);
  };
  if (target.info) {
    // Only a privileged process may give a file away: the owner is kept where that is allowed.
    // The mode comes after it, as a change of owner may clear mode bits.
    static_cast<void>(system.fchown(file.get(), target.info->st_uid, target.info->st_gid));
    if (system.fchmod(file.get(), target.info->st_mode & PERMISSION_BITS) != 0) {
      abandon("could not give the temporary file '" + temporary + "' the file's mode");
    }
  }
  if (!write_all(system, file.get(), text)) {
    abandon("could not write the temporary file '" + temporary + "'");
  }
  if (fsync_retrying(system, file.get()) != 0) {
    abandon("could not flush the temporary file '" + temporary + "' to disk");
  }
  if (file.close() != 0) {
    abandon("could not close the temporary file '" + temporary + "'");
  }
  if (system.rename(temporary, target.path) != 0) {
    abandon("could not rename the temporary file '" + temporary + "' over it");
  }
  flush_folder(path, folder_of(target.path), system);
}

std::optional<SavedState> read_state_file(const std::string& path, const FileSystem& system) {
  // Examined before it is opened, so that no device is opened and no FIFO waited on.
  const Target target = follow_links(path, system);
  if (!target.info) {
    return std::nullopt;
  }
  if (!S_ISREG(target.info->st_mode)) {
    refuse_kind(path, target.info->st_mode);
  }
  const Descriptor file(system, system.open(target.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    fail(path, "could not open", errno);
  }
  struct stat opened {};
  if (system.fstat(file.get(), opened) != 0) {
    fail(path, "could not examine", errno);
  }
  if (!S_ISREG(opened.st_mode)) {  // swapped in since it was examined
    refuse_kind(path, opened.st_mode);
  }
  // One byte more than a state text may hold, so that a longer file is seen as such.
  std::array<char, STATE_TEXT_MAX_BYTES + 1> buffer{};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t got = system.read(file.get(), buffer.data() + size, buffer.size() - size);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail(path, "could not read", errno);
    }
    if (got == 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  return parse_state(std::string_view(buffer.data(), size), path);
}

std::string set_aside_state_file(const std::string& path, const FileSystem& system) {
  const Target target = follow_links(path, system);
  if (!target.info) {
    fail(path, "could not set it aside", ENOENT);
  }
  const std::string stamped = target.path + std::string(SET_ASIDE_MARK) + time_stamp();
  for (int attempt = 1; attempt <= SET_ASIDE_ATTEMPTS; ++attempt) {
    time_text::Buffer number;
    if (attempt > 1) {
      number.push('-');
      number.append_decimal(static_cast<std::uint64_t>(attempt));
    }
    std::string aside = stamped + std::string(number.view());
    // A link and an unlink, not a rename: a rename would replace a file already at `aside`.
    if (system.link(target.path, aside) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      fail(path, "could not set it aside as '" + aside + "'", errno);
    }
    if (system.unlink(target.path) != 0) {
      const int error = errno;
      static_cast<void>(system.unlink(aside));
      fail(path, "could not remove it once set aside as '" + aside + "'", error);
    }
    flush_folder(path, folder_of(target.path), system);
    return aside;
  }
  fail(path, "could not set it aside as '" + stamped + "'", EEXIST);
}

const FileSystem& system_file_system() {
  static const FileSystem SYSTEM{
      .open = [](const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); },
      .close = [](int fd) { return ::close(fd); },
      .read = [](int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); },
      .write = [](int fd, const char* data, std::size_t size) { return ::write(fd, data, size); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .fstat = [](int fd, struct stat& info) { return ::fstat(fd, &info); },
      .lstat = [](const std::string& path, struct stat& info) { return ::lstat(path.c_str(), &info); },
      .read_link =
          [](const std::string& path, std::string& target) {
            std::array<char, PATH_MAX> text{};
            const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
            if (length < 0) {
              return -1;
            }
            if (static_cast<std::size_t>(length) == text.size()) {
              errno = ENAMETOOLONG;
              return -1;
            }
            target.assign(text.data(), static_cast<std::size_t>(length));
            return 0;
          },
      .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
      .fchown = [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
      .rename = [](const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); },
      .link = [](const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); },
      .unlink = [](const std::string& path) { return ::unlink(path.c_str()); },
      .list_folder =
          [](const std::string& folder, std::string_view prefix, std::vector<std::string>& names) {
            DIR* directory = ::opendir(folder.c_str());
            if (directory == nullptr) {
              return -1;
            }
            errno = 0;
            while (const dirent* entry = ::readdir(directory)) {
              const std::string_view name = entry->d_name;
              if (name.starts_with(prefix)) {
                names.emplace_back(name);
              }
            }
            const int error = errno;
            static_cast<void>(::closedir(directory));
            errno = error;
            return error == 0 ? 0 : -1;
          },
      .process_runs = [](pid_t process) { return ::kill(process, 0) == 0 || errno == EPERM; },
      .process_id = [] { return ::getpid(); },
      .random_bits =
          [](std::uint64_t& bits) {
            for (;;) {
              const ssize_t got = ::getrandom(&bits, sizeof bits, 0);
              if (got == static_cast<ssize_t>(sizeof bits)) {
                return 0;
              }
              if (got >= 0 || errno != EINTR) {
                if (got >= 0) {
                  errno = EIO;
                }
                return -1;
              }
            }
          },
  };
  return SYSTEM;
}

}  // namespace service
