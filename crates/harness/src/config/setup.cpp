/*
 * Creates or empties a requested file up front, so a bad path fails during setup; no path means
 * nothing to do.
 */
#include "config/setup.hpp"

#include "platform/platform.hpp"
#include "text/text.hpp"

namespace service::harness {

void create_empty_file(const std::optional<std::string>& path, std::string_view what) {
  if (path) {
    const int fd = platform::open_for_writing(*path);
    if (fd < 0) {
      // A failed open returns the negated error number.
      throw SetupError{joined({"cannot write the ", what, " '", *path, "': ", platform::error_text(-fd)})};
    }
    int created = fd;
    platform::close_fd(created);
  }
}

}  // namespace service::harness
