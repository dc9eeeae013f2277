#pragma once
// Exact 128-bit reference arithmetic for Duration and WallTime, shared by the time tests and the
// time fuzzer: what every saturating or failing operation is checked against.

#include <cstdint>
#include <limits>

#include "service/duration.hpp"

namespace exact_time {

// NOLINTNEXTLINE(modernize-use-using): __extension__ needs the typedef form
__extension__ typedef unsigned __int128 Wide;
// NOLINTNEXTLINE(modernize-use-using)
__extension__ typedef __int128 SignedWide;

inline constexpr Wide NANOS = service::Duration::NANOS_PER_SECOND;
inline constexpr Wide MAX_NANOS = Wide{std::numeric_limits<std::uint64_t>::max()} * NANOS + (NANOS - 1);

[[nodiscard]] constexpr Wide total_nanos(service::Duration value) noexcept {
  return Wide{value.seconds()} * NANOS + value.nanoseconds();
}

// The Duration of `nanos`, which must be at most MAX_NANOS.
[[nodiscard]] constexpr service::Duration from_total(Wide nanos) noexcept {
  return service::Duration::from_secs(static_cast<std::uint64_t>(nanos / NANOS))
      .saturating_add(service::Duration::from_nanos(static_cast<std::uint64_t>(nanos % NANOS)));
}

// The Duration of `nanos`, clamped to Duration::MAX.
[[nodiscard]] constexpr service::Duration clamped(Wide nanos) noexcept {
  return from_total(nanos > MAX_NANOS ? MAX_NANOS : nanos);
}

}  // namespace exact_time
