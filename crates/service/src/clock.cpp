// The library's only clock read; every other component takes time as a value.

#include <chrono>

#include "service/wall_time.hpp"

namespace service {

WallTime WallTime::now() noexcept {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, TICKS_PER_SECOND>>;
  const auto since_unix = std::chrono::floor<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return from_ticks(UNIX_EPOCH.ticks() + since_unix.count());
}

}  // namespace service
