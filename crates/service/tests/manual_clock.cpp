/*
 * Defines WallTime::now() to return a per-thread instant, the Unix epoch until set() replaces it.
 */
#include "manual_clock.hpp"

namespace {

thread_local service::WallTime current = service::WallTime::UNIX_EPOCH;

}  // namespace

namespace manual_clock {

void set(service::WallTime now) noexcept { current = now; }

}  // namespace manual_clock

namespace service {

WallTime WallTime::now() noexcept { return current; }

}  // namespace service
