#pragma once
// Conversions between the library's time types and <chrono>: exact where the target can hold
// the value, saturating where it cannot, never wrapping.
//
//   to_chrono<std::chrono::milliseconds>(Duration)    truncated to the unit, at most its max()
//   from_chrono(std::chrono::duration)                 exact to the nanosecond (finer units are
//                                                      truncated); negative clamps to ZERO, beyond
//                                                      Duration::MAX clamps to MAX
//   to_system_clock(WallTime)                          rounded down, clamped to the clock's range
//   from_system_clock(std::chrono::system_clock::time_point)
//                                                      rounded down to 100-ns ticks, clamped to
//                                                      WallTime's range
//
// A negative std::chrono duration clamps to zero like every other span the library computes
// (a clock that runs backwards is zero elapsed time), rather than failing.

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>

#include "service/duration.hpp"
#include "service/wall_time.hpp"
#include "service/wide_nanoseconds.hpp"

namespace service {
namespace chrono_detail {

using Wide = wide_nanoseconds::Signed;

inline constexpr Wide NANOS_PER_SECOND = Duration::NANOS_PER_SECOND;

[[nodiscard]] constexpr Wide floor_div(Wide value, Wide divisor) noexcept {
  const Wide quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Periods whose nanosecond arithmetic fits in 128 bits: every unit a clock or a program uses.
template <class Period>
inline constexpr bool FITS = Period::num <= std::numeric_limits<std::int64_t>::max() / Duration::NANOS_PER_SECOND;

// floor(count * Period) in nanoseconds, for an integral count.
template <class Period>
[[nodiscard]] constexpr Wide to_nanos(Wide count) noexcept {
  return floor_div(count * Period::num * NANOS_PER_SECOND, Period::den);
}

// `value` clamped to Rep's range.
template <class Rep>
[[nodiscard]] constexpr Rep clamped(Wide value) noexcept {
  constexpr Wide LOWEST = std::numeric_limits<Rep>::lowest();
  constexpr Wide HIGHEST = std::numeric_limits<Rep>::max();
  return static_cast<Rep>(value < LOWEST ? LOWEST : value > HIGHEST ? HIGHEST : value);
}

// floor(nanoseconds / Period) as a Rep, clamped to Rep's range.
template <class Rep, class Period>
[[nodiscard]] constexpr Rep to_count(Wide nanoseconds) noexcept {
  constexpr Wide UNIT = Wide{Period::num} * NANOS_PER_SECOND;  // a period's numerator, in nanoseconds
  // count = whole * den + floor(rest * den / UNIT), each step inside 128 bits once `whole` is
  // known to fit the Rep.
  const Wide whole = floor_div(nanoseconds, UNIT);
  if (whole != Wide{clamped<Rep>(whole)}) {
    return clamped<Rep>(whole);
  }
  const Wide rest = nanoseconds - whole * UNIT;  // 0 <= rest < UNIT
  return clamped<Rep>(whole * Period::den + rest * Period::den / UNIT);
}

[[nodiscard]] constexpr Wide nanos_of(Duration span) noexcept { return static_cast<Wide>(wide_nanoseconds::of(span)); }

inline constexpr Wide NANOS_PER_TICK = WallTime::NANOS_PER_TICK;

}  // namespace chrono_detail

template <class ToDuration>
[[nodiscard]] constexpr ToDuration to_chrono(Duration span) noexcept {
  using Rep = typename ToDuration::rep;
  using Period = typename ToDuration::period;
  if constexpr (std::is_floating_point_v<Rep>) {
    const long double seconds =
        static_cast<long double>(span.seconds()) + static_cast<long double>(span.nanoseconds()) / 1e9L;
    return std::chrono::duration_cast<ToDuration>(std::chrono::duration<long double>(seconds));
  } else {
    static_assert(chrono_detail::FITS<Period>, "the period is too long to convert exactly");
    return ToDuration(chrono_detail::to_count<Rep, Period>(chrono_detail::nanos_of(span)));
  }
}

template <class Rep, class Period>
[[nodiscard]] constexpr Duration from_chrono(std::chrono::duration<Rep, Period> span) noexcept {
  if constexpr (std::is_floating_point_v<Rep>) {
    const long double seconds = static_cast<long double>(span.count()) * Period::num / Period::den;
    if (!(seconds > 0)) {  // negative, zero or NaN
      return Duration::ZERO;
    }
    if (seconds >= 18'446'744'073'709'551'616.0L) {  // 2^64 seconds
      return Duration::MAX;
    }
    const auto whole = static_cast<std::uint64_t>(seconds);
    const auto nanos = static_cast<std::uint64_t>((seconds - static_cast<long double>(whole)) * 1e9L);
    return Duration::from_secs(whole).saturating_add(Duration::from_nanos(nanos));
  } else {
    static_assert(chrono_detail::FITS<Period>, "the period is too long to convert exactly");
    return wide_nanoseconds::to_duration(chrono_detail::to_nanos<Period>(span.count()));
  }
}

[[nodiscard]] constexpr std::chrono::system_clock::time_point to_system_clock(WallTime instant) noexcept {
  using Clock = std::chrono::system_clock;
  const chrono_detail::Wide nanos =
      (chrono_detail::Wide{instant.ticks()} - WallTime::UNIX_EPOCH.ticks()) * chrono_detail::NANOS_PER_TICK;
  return Clock::time_point(
      Clock::duration(chrono_detail::to_count<Clock::duration::rep, Clock::duration::period>(nanos)));
}

[[nodiscard]] constexpr WallTime from_system_clock(std::chrono::system_clock::time_point instant) noexcept {
  using Period = std::chrono::system_clock::duration::period;
  const chrono_detail::Wide nanos = chrono_detail::to_nanos<Period>(instant.time_since_epoch().count());
  const chrono_detail::Wide ticks =
      chrono_detail::floor_div(nanos, chrono_detail::NANOS_PER_TICK) + WallTime::UNIX_EPOCH.ticks();
  return WallTime::from_ticks(chrono_detail::clamped<std::int64_t>(ticks));
}

}  // namespace service
