#pragma once
// Saving a SavedState to a file and reading it back. Writing is atomic and durable: the text
// goes to a new temporary file beside the target (created exclusively, under a unique name),
// which is written in full, flushed to disk, renamed over the target, and the directory is
// flushed too; so a crash at any moment leaves the old file or the new one, never a mixture,
// and a temporary file a crash left behind is never read. Every failure is a StateFileError
// naming the file, what failed and the system's reason. The library's only file I/O.

#include <optional>
#include <string>

#include "service/runtime/saved_state.hpp"

namespace service {

// Replaces the file at `path` with `state`'s text; throws StateFileError, leaving the old file.
void write_state_file(const std::string& path, const SavedState& state);

// The state in the file at `path`, or nothing when there is no file there (a first start).
// Throws StateFileError for a file that cannot be read or is not a valid state text.
[[nodiscard]] std::optional<SavedState> read_state_file(const std::string& path);

}  // namespace service
