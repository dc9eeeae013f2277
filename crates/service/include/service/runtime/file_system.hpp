#pragma once
// FileSystem: the system calls the state file makes, as a table of functions, so that a test can
// watch each call or make it fail. Every entry keeps its POSIX call's contract: a negative
// result sets errno. system_file_system() forwards each to the system; a copy of it with some
// entries replaced is how a test steps in.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

struct FileSystem {
  std::function<int(const std::string& path, int flags, mode_t mode)> open;
  std::function<int(int fd)> close;
  std::function<ssize_t(int fd, char* buffer, std::size_t size)> read;
  std::function<ssize_t(int fd, const char* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd, struct stat& info)> fstat;
  std::function<int(const std::string& path, struct stat& info)> lstat;
  // The text of the symbolic link at `path`, into `target`.
  std::function<int(const std::string& path, std::string& target)> read_link;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(int fd, uid_t owner, gid_t group)> fchown;
  std::function<int(const std::string& from, const std::string& to)> rename;
  // A second name for the file at `from`; fails with EEXIST when `to` is taken.
  std::function<int(const std::string& from, const std::string& to)> link;
  std::function<int(const std::string& path)> unlink;
  // The names in `folder` that start with `prefix`, into `names`.
  std::function<int(const std::string& folder, std::string_view prefix, std::vector<std::string>& names)> list_folder;
  // Whether a process with this id runs (a process of another user counts).
  std::function<bool(pid_t process)> process_runs;
  std::function<pid_t()> process_id;
  // 64 bits no other process can predict.
  std::function<int(std::uint64_t& bits)> random_bits;
};

// The table of the real calls.
[[nodiscard]] const FileSystem& system_file_system();

}  // namespace service
