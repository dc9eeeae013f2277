#pragma once
// Saving a SavedState to a file and reading it back. Writing is atomic and durable: the text
// goes to a new temporary file beside the target, created exclusively under a name no other
// process can predict (PATH.tmp-PID-RANDOM), which is written in full, flushed to disk, renamed
// over the target, and the folder is flushed too; so a crash at any moment leaves the old file
// or the new one, never a mixture, and a temporary file a crash left behind is never read, and
// is removed by the next save once its writer has died. A save keeps the mode of the file it
// replaces (and its owner, when the process may set it); a symbolic link at the path is
// followed, and the file it names is replaced in that file's own folder, the link kept; only a
// regular file is replaced (a directory, FIFO, socket or device is refused, and nothing touched).
// Reading opens without blocking and refuses anything but a regular file. Every failure is a
// StateFileError naming the file, what failed and the system's reason. The library's only
// file I/O; every system call goes through a FileSystem table.

#include <optional>
#include <string>

#include "service/runtime/file_system.hpp"
#include "service/runtime/saved_state.hpp"

namespace service {

// The mark between a state file's name and the time in the name it is set aside under.
inline constexpr std::string_view SET_ASIDE_MARK = ".unreadable-";

// Replaces the file at `path` with `state`'s text; throws StateFileError, leaving the old file.
// A state parse_state would refuse is refused with the same message, and nothing is written.
void write_state_file(const std::string& path, const SavedState& state,
                      const FileSystem& system = system_file_system());

// The state in the file at `path`, or nothing when there is no file there (a first start).
// Throws StateFileError for a file that cannot be read or is not a valid state text.
[[nodiscard]] std::optional<SavedState> read_state_file(const std::string& path,
                                                        const FileSystem& system = system_file_system());

// Moves the file read_state_file refused out of the way, so that the next save does not destroy
// it: moved, in its own folder, to PATH.unreadable-TIME (the UTC time without separators, as in
// 20261220T103040Z, and -2, -3, ... when that is taken), never over another file. Returns the
// new name. This is how a service starts afresh from a file it cannot read. Throws
// StateFileError when nothing is there or it cannot be moved.
[[nodiscard]] std::string set_aside_state_file(const std::string& path,
                                               const FileSystem& system = system_file_system());

}  // namespace service
