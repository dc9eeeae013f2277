#pragma once
// A wall clock that a test sets by hand, linked in place of the library's real clock read so
// that the runtime's views can be pinned at exact instants. Each thread has its own, so tests
// running at once do not disturb each other.

#include "service/wall_time.hpp"

namespace manual_clock {

// What WallTime::now() returns on the calling thread from now on.
void set(service::WallTime now) noexcept;

}  // namespace manual_clock
