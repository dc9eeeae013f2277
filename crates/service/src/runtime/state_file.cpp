// The library's only file I/O: the state file, written atomically and durably with POSIX calls.

#include "service/runtime/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "time_text.hpp"

namespace service {
namespace {

constexpr mode_t FILE_MODE = 0644;
constexpr int NAME_ATTEMPTS = 100;  // unique temporary names tried before giving up
constexpr std::string_view TEMPORARY_MARK = ".tmp-";

std::atomic<std::uint64_t> temporary_serial{0};

std::string reason(int error) { return std::generic_category().message(error); }

[[noreturn]] void fail(const std::string& path, std::string_view what, int error) {
  throw StateFileError(path, 0, std::string(what) + ": " + reason(error));
}

// Closes a descriptor once, on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      static_cast<void>(::close(fd_));
    }
  }

  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now, for the caller to see the error; -1 and errno on failure.
  int close() noexcept {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// The folder holding `path`, for flushing the rename into it.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all of `text`, resuming after interruptions and short writes; false with errno set.
bool write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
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

int fsync_retrying(int fd) noexcept {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

void write_state_file(const std::string& path, const SavedState& state) {
  const std::string text = format_state(state);

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt) {
    time_text::Buffer suffix;
    suffix.append_decimal(static_cast<std::uint64_t>(::getpid()));
    suffix.push('-');
    suffix.append_decimal(temporary_serial.fetch_add(1, std::memory_order_relaxed));
    temporary = path + std::string(TEMPORARY_MARK) + std::string(suffix.view());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
    if (fd < 0 && errno != EEXIST) {
      fail(path, "could not create the temporary file '" + temporary + "'", errno);
    }
  }
  if (fd < 0) {
    fail(path, "could not create a temporary file beside it", EEXIST);
  }

  Descriptor file(fd);
  const auto abandon = [&](std::string_view what) {
    const int error = errno;
    static_cast<void>(::unlink(temporary.c_str()));
    fail(path, what, error);
  };
  if (!write_all(file.get(), text)) {
    abandon("could not write the temporary file '" + temporary + "'");
  }
  if (fsync_retrying(file.get()) != 0) {
    abandon("could not flush the temporary file '" + temporary + "' to disk");
  }
  if (file.close() != 0) {
    abandon("could not close the temporary file '" + temporary + "'");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    abandon("could not rename the temporary file '" + temporary + "' over it");
  }

  const std::string folder = folder_of(path);
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) {
    fail(path, "could not open its folder '" + folder + "' to flush the rename", errno);
  }
  if (fsync_retrying(directory.get()) != 0) {
    fail(path, "could not flush its folder '" + folder + "' to disk", errno);
  }
}

std::optional<SavedState> read_state_file(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    fail(path, "could not open", errno);
  }
  // One byte more than a state text may hold, so that a longer file is seen as such.
  std::array<char, STATE_TEXT_MAX_BYTES + 1> buffer{};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t got = ::read(file.get(), buffer.data() + size, buffer.size() - size);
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

}  // namespace service
