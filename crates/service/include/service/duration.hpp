#pragma once
// Duration: a non-negative span of time in whole seconds plus nanoseconds.
// Invariant: nanoseconds() < NANOS_PER_SECOND. Arithmetic clamps to [ZERO, MAX], never wraps;
// only the carrying constructor fails, when its carry does not fit.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {

class Duration {
 public:
  static constexpr std::uint32_t NANOS_PER_SECOND = 1'000'000'000;
  static constexpr std::uint64_t SECONDS_PER_MINUTE = 60;
  static constexpr std::uint64_t SECONDS_PER_HOUR = 60 * SECONDS_PER_MINUTE;
  static constexpr std::string_view CONSTRUCTOR_OVERFLOW = "overflow in Duration::new";

  static const Duration ZERO;
  static const Duration MAX;

  constexpr Duration() noexcept = default;

  // Carries whole seconds out of `nanoseconds`; throws std::overflow_error when they do not fit.
  constexpr Duration(std::uint64_t seconds, std::uint32_t nanoseconds)
      : seconds_(seconds), nanoseconds_(nanoseconds % NANOS_PER_SECOND) {
    const std::uint64_t carry = nanoseconds / NANOS_PER_SECOND;
    if (seconds_ > SECONDS_MAX - carry) {
      throw std::overflow_error(std::string(CONSTRUCTOR_OVERFLOW));
    }
    seconds_ += carry;
  }

  [[nodiscard]] static constexpr Duration from_secs(std::uint64_t seconds) noexcept {
    return Duration(Normalised{}, seconds, 0);
  }

  // Any count of nanoseconds fits: the seconds it makes stay below 2^35.
  [[nodiscard]] static constexpr Duration from_nanos(std::uint64_t nanoseconds) noexcept {
    return Duration(Normalised{}, nanoseconds / NANOS_PER_SECOND,
                    static_cast<std::uint32_t>(nanoseconds % NANOS_PER_SECOND));
  }

  [[nodiscard]] constexpr std::uint64_t seconds() const noexcept { return seconds_; }
  [[nodiscard]] constexpr std::uint32_t nanoseconds() const noexcept { return nanoseconds_; }

  [[nodiscard]] constexpr Duration saturating_add(Duration other) const noexcept {
    std::uint32_t nanos = nanoseconds_ + other.nanoseconds_;  // < 2^31: no wrap
    std::uint64_t carry = 0;
    if (nanos >= NANOS_PER_SECOND) {
      nanos -= NANOS_PER_SECOND;
      carry = 1;
    }
    if (seconds_ > SECONDS_MAX - other.seconds_ || seconds_ + other.seconds_ > SECONDS_MAX - carry) {
      return MAX;
    }
    return Duration(Normalised{}, seconds_ + other.seconds_ + carry, nanos);
  }

  [[nodiscard]] constexpr Duration saturating_sub(Duration other) const noexcept {
    if (*this <= other) {
      return Duration{};
    }
    if (nanoseconds_ >= other.nanoseconds_) {
      return Duration(Normalised{}, seconds_ - other.seconds_, nanoseconds_ - other.nanoseconds_);
    }
    return Duration(Normalised{}, seconds_ - other.seconds_ - 1, nanoseconds_ + NANOS_PER_SECOND - other.nanoseconds_);
  }

  [[nodiscard]] constexpr Duration saturating_mul(std::uint32_t factor) const noexcept {
    // nanoseconds_ * factor < 10^9 * 2^32 < 2^63, so the nanosecond product cannot wrap.
    const std::uint64_t nanos = std::uint64_t{nanoseconds_} * factor;
    const std::uint64_t carry = nanos / NANOS_PER_SECOND;
    if (factor != 0 && seconds_ > SECONDS_MAX / factor) {
      return MAX;
    }
    const std::uint64_t whole = seconds_ * factor;
    if (whole > SECONDS_MAX - carry) {
      return MAX;
    }
    return Duration(Normalised{}, whole + carry, static_cast<std::uint32_t>(nanos % NANOS_PER_SECOND));
  }

  // clang-tidy 14 takes the synthesised comparison with 0 for a null pointer.
  friend constexpr auto operator<=>(const Duration&,
                                    const Duration&) noexcept = default;  // NOLINT(modernize-use-nullptr)
  friend constexpr bool operator==(const Duration&, const Duration&) noexcept = default;

 private:
  static constexpr std::uint64_t SECONDS_MAX = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint32_t NANOS_MAX = NANOS_PER_SECOND - 1;

  struct Normalised {};
  constexpr Duration(Normalised /*unused*/, std::uint64_t seconds, std::uint32_t nanoseconds) noexcept
      : seconds_(seconds), nanoseconds_(nanoseconds) {}

  std::uint64_t seconds_ = 0;
  std::uint32_t nanoseconds_ = 0;
};

inline constexpr Duration Duration::ZERO{};
inline constexpr Duration Duration::MAX{Normalised{}, SECONDS_MAX, NANOS_MAX};

// Debug rendering with a unit: "300s", "1.5s", "250ms", "10us", "7ns", "0ns".
std::ostream& operator<<(std::ostream& out, Duration value);

}  // namespace service
