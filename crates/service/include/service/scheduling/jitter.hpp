#pragma once
// Jitter: how a backoff delay is drawn at random within a range derived from the exponential one,
// so that many instances failing together do not retry together. None (the default) keeps the
// exponential delay exactly. With d = delay_for_attempt(attempt), which is already capped at
// max_delay, the ranges, inclusive at both ends and to the nanosecond, are:
//
//   None           d exactly; nothing is drawn
//   Full           [0, d]
//   Equal          [d / 2 (rounded down to the nanosecond), d]
//   Decorrelated   [min(base_delay, max_delay), min(max_delay, 3 * max(base_delay, previous))]
//
// where `previous` is the delay the last attempt gave, held in a JitterState by whoever asks
// (the Scheduler holds its own). Attempt 1 starts a new run of failures, so it uses base_delay
// as `previous` whatever the state holds; attempt 0 waits nothing in every scheme. No range
// exceeds max_delay, and no step wraps: the products saturate before the cap is applied.
//
// Draws come from any uniform random bit generator the caller passes by reference (a seeded
// engine in tests, the service's own in production): nothing is allocated and no global source
// is read. Every draw ends in bounded time and in range whatever the generator gives: a constant
// generator yields a constant delay, the range's top when stuck at its max() and its bottom when
// stuck at its min().

#include <bit>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "service/duration.hpp"
#include "service/wide_nanoseconds.hpp"

namespace service {

enum class Jitter : std::uint8_t { None, Full, Equal, Decorrelated };

// The scheme's name: "none", "full", "equal" or "decorrelated".
[[nodiscard]] constexpr std::string_view to_string(Jitter jitter) noexcept {
  switch (jitter) {
    case Jitter::None: return "none";
    case Jitter::Full: return "full";
    case Jitter::Equal: return "equal";
    case Jitter::Decorrelated: return "decorrelated";
  }
  return "unknown";
}

// The scheme named `name` (as to_string gives it), or nothing.
[[nodiscard]] constexpr std::optional<Jitter> jitter_from_name(std::string_view name) noexcept {
  for (const Jitter jitter : {Jitter::None, Jitter::Full, Jitter::Equal, Jitter::Decorrelated}) {
    if (to_string(jitter) == name) {
      return jitter;
    }
  }
  return std::nullopt;
}

// Debug rendering: the scheme's name.
std::ostream& operator<<(std::ostream& out, Jitter jitter);

// The standard's uniform random bit generator requirements, without the cost of <random>.
template <class Random>
concept RandomBitSource = std::invocable<Random&> && std::unsigned_integral<std::invoke_result_t<Random&>> && requires {
  { Random::min() } -> std::same_as<std::invoke_result_t<Random&>>;
  { Random::max() } -> std::same_as<std::invoke_result_t<Random&>>;
  requires std::bool_constant<(Random::min() < Random::max())>::value;
};

// What decorrelated jitter remembers between attempts: the delay the last attempt gave (zero
// before any). Every scheme records its delay here, so switching schemes stays in range.
struct JitterState {
  Duration previous_delay{};

  friend constexpr bool operator==(const JitterState&, const JitterState&) noexcept = default;
};

namespace jitter_detail {

using Wide = wide_nanoseconds::Unsigned;

inline constexpr int WORD_BITS = std::numeric_limits<std::uint64_t>::digits;
inline constexpr std::uint32_t DECORRELATED_GROWTH = 3;

[[nodiscard]] constexpr int bit_width(Wide value) noexcept {
  const auto high = static_cast<std::uint64_t>(value >> WORD_BITS);
  return high != 0 ? WORD_BITS + static_cast<int>(std::bit_width(high))
                   : static_cast<int>(std::bit_width(static_cast<std::uint64_t>(value)));
}

// Whole uniform bits per call of Random: all of them when its range is a power of two (every
// standard engine but the linear congruential ones), else the largest power of two below it,
// with the draws above it rejected.
template <RandomBitSource Random>
inline constexpr int BITS_PER_CALL = [] {
  static_assert(sizeof(std::invoke_result_t<Random&>) <= sizeof(std::uint64_t), "at most 64-bit results");
  const std::uint64_t span = std::uint64_t{Random::max()} - std::uint64_t{Random::min()};
  return span == std::numeric_limits<std::uint64_t>::max() ? WORD_BITS : static_cast<int>(std::bit_width(span + 1)) - 1;
}();

// Draws in a row that a sound generator has rejected with a chance below 2^-64 (each rejection
// below is less likely than not). Past them the generator is taken as stuck and its last draw is
// brought into range instead, so that every draw ends however broken the generator is.
inline constexpr int REJECTIONS_MAX = 64;

// `count` (at most 64) uniform bits from one accepted call; a generator stuck above the power of
// two its draws are cut to gives all ones.
template <RandomBitSource Random>
[[nodiscard]] constexpr std::uint64_t call_bits(Random& random, int count) {
  constexpr int BITS = BITS_PER_CALL<Random>;
  const std::uint64_t mask = count == WORD_BITS ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  for (int tries = 0; tries < REJECTIONS_MAX; ++tries) {
    const std::uint64_t drawn = std::uint64_t{random()} - std::uint64_t{Random::min()};
    bool in_range = true;  // a whole-word generator never misses
    if constexpr (BITS < WORD_BITS) {
      in_range = (drawn >> BITS) == 0;
    }
    if (in_range) {
      return drawn & mask;
    }
  }
  return mask;  // the rejected draw, above the range, lowered to its top
}

// 64 uniform bits, from as many calls as they take.
template <RandomBitSource Random>
[[nodiscard]] constexpr std::uint64_t random_word(Random& random) {
  constexpr int BITS = BITS_PER_CALL<Random>;
  if constexpr (BITS == WORD_BITS) {
    return call_bits(random, WORD_BITS);
  } else {
    std::uint64_t word = 0;
    for (int have = 0; have < WORD_BITS; have += BITS) {
      const int take = WORD_BITS - have < BITS ? WORD_BITS - have : BITS;
      word = (word << take) | call_bits(random, take);
    }
    return word;
  }
}

// `count` (at most 128) uniform bits.
template <RandomBitSource Random>
[[nodiscard]] constexpr Wide random_bits(Random& random, int count) {
  constexpr int BITS = BITS_PER_CALL<Random>;
  Wide bits = 0;
  for (int have = 0; have < count;) {
    const int take = count - have < BITS ? count - have : BITS;
    bits = (bits << take) | call_bits(random, take);
    have += take;
  }
  return bits;
}

// Uniform in [0, limit], by rejection of the draws above it: fewer than two tries on average; a
// stuck generator's draw above it gives `limit`.
template <RandomBitSource Random>
[[nodiscard]] constexpr Wide uniform_up_to(Wide limit, Random& random) {
  const int width = bit_width(limit);
  for (int tries = 0; tries < REJECTIONS_MAX; ++tries) {
    const Wide candidate = random_bits(random, width);
    if (candidate <= limit) {
      return candidate;
    }
  }
  return limit;
}

// Uniform in [0, count) for a count of at least 1, by Lemire's multiply-and-shift: one 64-bit
// word and no division, but for the rare rejection test. A stuck generator's rejected word is
// kept: it is in range, only biased.
template <RandomBitSource Random>
[[nodiscard]] constexpr std::uint64_t uniform_below(std::uint64_t count, Random& random) {
  Wide product = Wide{random_word(random)} * count;
  auto low = static_cast<std::uint64_t>(product);
  if (low < count) {
    const std::uint64_t threshold = (0 - count) % count;
    for (int tries = 1; low < threshold && tries < REJECTIONS_MAX; ++tries) {
      product = Wide{random_word(random)} * count;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> WORD_BITS);
}

// Spans below this many seconds (about 580 years) fit in 64-bit nanoseconds with room for the
// count of uniform_below; every real delay does.
inline constexpr std::uint64_t NARROW_SECONDS =
    std::numeric_limits<std::uint64_t>::max() / Duration::NANOS_PER_SECOND - 1;

[[nodiscard]] constexpr std::uint64_t narrow_nanos_of(Duration span) noexcept {
  return span.seconds() * Duration::NANOS_PER_SECOND + span.nanoseconds();
}

[[nodiscard]] constexpr Duration lesser(Duration a, Duration b) noexcept { return b < a ? b : a; }
[[nodiscard]] constexpr Duration greater(Duration a, Duration b) noexcept { return a < b ? b : a; }

}  // namespace jitter_detail

// Uniform in [low, high] to the nanosecond; `low` when high is not above it.
template <RandomBitSource Random>
[[nodiscard]] constexpr Duration uniform_duration(Duration low, Duration high, Random& random) {
  if (!(low < high)) {
    return low;
  }
  if (high.seconds() < jitter_detail::NARROW_SECONDS) {
    const std::uint64_t from = jitter_detail::narrow_nanos_of(low);
    return Duration::from_nanos(from +
                                jitter_detail::uniform_below(jitter_detail::narrow_nanos_of(high) - from + 1, random));
  }
  const jitter_detail::Wide from = wide_nanoseconds::of(low);
  return wide_nanoseconds::to_duration(from + jitter_detail::uniform_up_to(wide_nanoseconds::of(high) - from, random));
}

// Half of `span`, rounded down to the nanosecond.
[[nodiscard]] constexpr Duration half_of(Duration span) noexcept {
  if (span.seconds() < jitter_detail::NARROW_SECONDS) {
    return Duration::from_nanos(jitter_detail::narrow_nanos_of(span) / 2);
  }
  return wide_nanoseconds::to_duration(wide_nanoseconds::of(span) / 2);
}

class RandomSource;

// Any generator but a handle itself, which copies instead.
template <class Random>
concept GeneratorToHandle = RandomBitSource<Random> && !std::same_as<std::remove_cv_t<Random>, RandomSource>;

// A non-owning handle on any uniform random bit generator, for holders that cannot be templates
// on it (SyncLoop): each call gives 64 uniform bits drawn from the generator, which must outlive
// the handle.
class RandomSource {
 public:
  using result_type = std::uint64_t;  // NOLINT(readability-identifier-naming): the standard's name

  // Implicit, so that a generator can be passed wherever a handle is asked for.
  template <GeneratorToHandle Random>
  RandomSource(Random& random) noexcept : generator_(&random), draw_(&draw_from<Random>) {}

  [[nodiscard]] static constexpr result_type min() noexcept { return 0; }
  [[nodiscard]] static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }
  result_type operator()() { return draw_(generator_); }

 private:
  template <class Random>
  static result_type draw_from(void* generator) {
    return jitter_detail::random_word(*static_cast<Random*>(generator));
  }

  void* generator_;
  result_type (*draw_)(void*);
};

}  // namespace service
