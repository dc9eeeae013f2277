#pragma once
// BackoffPolicy: turns a count of consecutive failures into the delay before the next attempt.
// The delay starts at base_delay, doubles per further attempt and is capped at max_delay.
// Every step saturates (the power of two and the product), so no attempt count can wrap: from
// attempt 33 on the factor stays at 2^32 - 1, so a cap beyond base_delay times that is never met.
// The jittered form draws the delay within its scheme's range (jitter.hpp); Jitter::None gives
// the plain delay exactly.

#include <cstdint>
#include <iosfwd>
#include <limits>

#include "service/duration.hpp"
#include "service/scheduling/jitter.hpp"

namespace service {

// 2^exponent, or the largest uint32 when that does not fit.
[[nodiscard]] constexpr std::uint32_t saturating_pow2(std::uint32_t exponent) noexcept {
  constexpr std::uint32_t BITS = std::numeric_limits<std::uint32_t>::digits;
  return exponent < BITS ? std::uint32_t{1} << exponent : std::numeric_limits<std::uint32_t>::max();
}

struct BackoffPolicy {
  Duration base_delay{};
  Duration max_delay{};
  std::uint32_t max_attempts = 0;  // carried for the owner; the delay ignores it

  // Attempt 0 is no failure and waits nothing; attempt n waits base_delay * 2^(n-1), capped.
  [[nodiscard]] constexpr Duration delay_for_attempt(std::uint32_t attempt) const noexcept {
    if (attempt == 0) {
      return Duration::ZERO;
    }
    const Duration delay = base_delay.saturating_mul(saturating_pow2(attempt - 1));
    return delay > max_delay ? max_delay : delay;
  }

  // The delay drawn from `random` within the scheme's range; `state` holds the previous delay,
  // which decorrelated jitter grows from, and is updated for every non-zero attempt.
  template <RandomBitSource Random>
  [[nodiscard]] constexpr Duration delay_for_attempt(std::uint32_t attempt, Jitter jitter, JitterState& state,
                                                     Random& random) const {
    if (attempt == 0) {
      return Duration::ZERO;
    }
    Duration delay;
    switch (jitter) {
      case Jitter::None: delay = delay_for_attempt(attempt); break;
      case Jitter::Full: delay = uniform_duration(Duration::ZERO, delay_for_attempt(attempt), random); break;
      case Jitter::Equal: {
        const Duration exponential = delay_for_attempt(attempt);
        delay = uniform_duration(half_of(exponential), exponential, random);
        break;
      }
      case Jitter::Decorrelated: {
        const Duration previous = attempt == 1 ? base_delay : jitter_detail::greater(base_delay, state.previous_delay);
        const Duration grown = previous.saturating_mul(jitter_detail::DECORRELATED_GROWTH);
        delay = uniform_duration(jitter_detail::lesser(base_delay, max_delay), jitter_detail::lesser(max_delay, grown),
                                 random);
        break;
      }
    }
    state.previous_delay = delay;
    return delay;
  }

  friend constexpr bool operator==(const BackoffPolicy&, const BackoffPolicy&) noexcept = default;
};

std::ostream& operator<<(std::ostream& out, const BackoffPolicy& policy);

}  // namespace service
