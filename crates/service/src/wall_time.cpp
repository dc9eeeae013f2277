/*
 * Prints an instant as its UTC text, and a DurationSince as its direction followed by the value or
 * error it holds.
 */
#include "service/wall_time.hpp"

#include <ostream>

#include "time_text.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, WallTime instant) {
  return time_text::write(out, time_text::utc_text(instant).view());
}

std::ostream& operator<<(std::ostream& out, const DurationSince& result) {
  using time_text::Raw;
  if (result.ok()) {
    return out << Raw{"forward "} << result.value();
  }
  return out << Raw{"backward "} << result.error();
}

}  // namespace service
