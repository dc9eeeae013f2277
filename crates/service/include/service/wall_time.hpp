#pragma once
// WallTime: a point in wall-clock time, as signed 100-ns ticks since 1601-01-01 00:00 UTC.
// Adding a Duration drops what is finer than a tick and throws std::overflow_error when the
// sum does not fit; it never wraps. Only now() reads a clock.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/duration.hpp"

namespace service {

// What `later.duration_since(earlier)` found: the span forward from `earlier`, or, when
// `earlier` is in fact later, the span backward (the clock went back, or the caller swapped them).
class DurationSince {
 public:
  [[nodiscard]] static constexpr DurationSince forward(Duration span) noexcept { return {span, false}; }
  [[nodiscard]] static constexpr DurationSince backward(Duration span) noexcept { return {span, true}; }

  [[nodiscard]] constexpr bool ok() const noexcept { return !backward_; }
  // The forward span; throws std::logic_error when the span runs backward.
  [[nodiscard]] constexpr Duration value() const {
    if (backward_) {
      throw std::logic_error("duration_since: the earlier instant is later");
    }
    return span_;
  }
  // The backward span; throws std::logic_error when the span runs forward.
  [[nodiscard]] constexpr Duration error() const {
    if (!backward_) {
      throw std::logic_error("duration_since: the earlier instant is not later");
    }
    return span_;
  }
  [[nodiscard]] constexpr Duration value_or(Duration fallback) const noexcept { return backward_ ? fallback : span_; }

  friend constexpr bool operator==(const DurationSince&, const DurationSince&) noexcept = default;

 private:
  constexpr DurationSince(Duration span, bool backward) noexcept : span_(span), backward_(backward) {}

  Duration span_;
  bool backward_;
};

class WallTime {
 public:
  static constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
  static constexpr std::uint32_t NANOS_PER_TICK = 100;
  static constexpr std::string_view ADD_OVERFLOW = "overflow when adding duration to instant";

  static const WallTime UNIX_EPOCH;

  [[nodiscard]] static constexpr WallTime from_ticks(std::int64_t ticks) noexcept { return WallTime(ticks); }
  // The real-time clock, converted exactly (rounded down) to ticks.
  [[nodiscard]] static WallTime now() noexcept;

  [[nodiscard]] constexpr std::int64_t ticks() const noexcept { return ticks_; }

  [[nodiscard]] constexpr DurationSince duration_since(WallTime earlier) const noexcept {
    // The true difference of two int64 values always fits in uint64, and unsigned
    // subtraction yields it exactly.
    if (earlier.ticks_ <= ticks_) {
      return DurationSince::forward(ticks_to_duration(to_unsigned(ticks_) - to_unsigned(earlier.ticks_)));
    }
    return DurationSince::backward(ticks_to_duration(to_unsigned(earlier.ticks_) - to_unsigned(ticks_)));
  }

  friend constexpr WallTime operator+(WallTime instant, Duration span) {
    const std::uint64_t headroom = to_unsigned(TICKS_MAX) - to_unsigned(instant.ticks_);
    const std::uint64_t sub_second = span.nanoseconds() / NANOS_PER_TICK;
    if (sub_second > headroom || span.seconds() > (headroom - sub_second) / UNSIGNED_TICKS_PER_SECOND) {
      throw std::overflow_error(std::string(ADD_OVERFLOW));
    }
    const std::uint64_t added = span.seconds() * UNSIGNED_TICKS_PER_SECOND + sub_second;
    // In range by the check above; the unsigned sum converts back to the signed result.
    return WallTime(static_cast<std::int64_t>(to_unsigned(instant.ticks_) + added));
  }

  // clang-tidy 14 takes the synthesised comparison with 0 for a null pointer.
  friend constexpr auto operator<=>(const WallTime&,
                                    const WallTime&) noexcept = default;  // NOLINT(modernize-use-nullptr)
  friend constexpr bool operator==(const WallTime&, const WallTime&) noexcept = default;

 private:
  static constexpr std::int64_t TICKS_MAX = std::numeric_limits<std::int64_t>::max();
  static constexpr auto UNSIGNED_TICKS_PER_SECOND = static_cast<std::uint64_t>(TICKS_PER_SECOND);

  constexpr explicit WallTime(std::int64_t ticks) noexcept : ticks_(ticks) {}

  [[nodiscard]] static constexpr std::uint64_t to_unsigned(std::int64_t ticks) noexcept {
    return static_cast<std::uint64_t>(ticks);
  }
  [[nodiscard]] static constexpr Duration ticks_to_duration(std::uint64_t ticks) noexcept {
    return Duration::from_secs(ticks / UNSIGNED_TICKS_PER_SECOND)
        .saturating_add(Duration::from_nanos(ticks % UNSIGNED_TICKS_PER_SECOND * NANOS_PER_TICK));
  }

  std::int64_t ticks_ = 0;
};

inline constexpr WallTime WallTime::UNIX_EPOCH = WallTime::from_ticks(116'444'736'000'000'000);

// Debug rendering as UTC, for example "1970-01-01T00:16:40Z" or "1601-01-01T00:00:00.0000001Z".
std::ostream& operator<<(std::ostream& out, WallTime instant);
std::ostream& operator<<(std::ostream& out, const DurationSince& result);

}  // namespace service
