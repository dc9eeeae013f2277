#pragma once
// A Duration as a count of nanoseconds in 128 bits, and back. Every Duration fits (its seconds
// are below 2^64, so its count is below 2^94), so the arithmetic of jitter and of the <chrono>
// conversions never wraps; going back clamps to [ZERO, MAX].

#include <cstdint>

#include "service/duration.hpp"

namespace service::wide_nanoseconds {

// NOLINTBEGIN(modernize-use-using): __extension__ needs the typedef form
__extension__ typedef unsigned __int128 Unsigned;
__extension__ typedef __int128 Signed;
// NOLINTEND(modernize-use-using)

inline constexpr Unsigned NANOS_PER_SECOND = Duration::NANOS_PER_SECOND;

[[nodiscard]] constexpr Unsigned of(Duration span) noexcept {
  return Unsigned{span.seconds()} * NANOS_PER_SECOND + span.nanoseconds();
}

// Clamps, never wraps: past Duration::MAX's count it is Duration::MAX.
[[nodiscard]] constexpr Duration to_duration(Unsigned nanoseconds) noexcept {
  if (nanoseconds >= of(Duration::MAX)) {
    return Duration::MAX;
  }
  return Duration::from_secs(static_cast<std::uint64_t>(nanoseconds / NANOS_PER_SECOND))
      .saturating_add(Duration::from_nanos(static_cast<std::uint64_t>(nanoseconds % NANOS_PER_SECOND)));
}

// The same for a signed count: a negative one is ZERO.
[[nodiscard]] constexpr Duration to_duration(Signed nanoseconds) noexcept {
  return nanoseconds <= 0 ? Duration::ZERO : to_duration(static_cast<Unsigned>(nanoseconds));
}

}  // namespace service::wide_nanoseconds
