#pragma once
// What a run needs before it starts, and how it fails to: a setup problem found after the
// arguments were parsed (a file that cannot be created, a bad registry) is reported like an
// argument error, one `error:` line and the failure status.

#include <optional>
#include <string>
#include <string_view>

namespace service::harness {

struct SetupError {
  std::string reason;
};

// Creates (or empties) the file at `path`, if one is asked for: a file a build system reads to
// learn something about the run. `what` names it in the SetupError.
void create_empty_file(const std::optional<std::string>& path, std::string_view what);

}  // namespace service::harness
