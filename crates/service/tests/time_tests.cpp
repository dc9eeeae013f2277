// Duration and WallTime at their edges, checked against exact 128-bit arithmetic.

#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "exact_time.hpp"
#include "service/chrono.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/render.hpp"
#include "service/wall_time.hpp"

namespace {

using service::Duration;
using service::WallTime;
using service::harness::check_eq;
using service::harness::check_le;

using exact_time::clamped;
using exact_time::from_total;
using exact_time::SignedWide;
using exact_time::total_nanos;
using exact_time::Wide;

// Tests Duration, a count of seconds and nanoseconds, and WallTime, a signed 64-bit count of
// 100-nanosecond ticks, where carries, saturation and overflow happen. Expected values come from
// hand-written tables or from the exact_time helpers, which turn a Duration into one wide total of
// nanoseconds, calculate there and convert back. Arithmetic on pairs runs over a shared list of
// edge values, in both orders. The tests of now() read the system clock and so check bounds
// instead of fixed results.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Runs `body`, which must throw std::overflow_error, and returns its message.
template <class Body>
std::string overflow_message(Body body) {
  // Catches only std::overflow_error, so an exception of another type leaves the helper instead of
  // passing as an overflow. The message is copied into the returned string before the exception
  // object goes away.
  try {
    body();
  } catch (const std::overflow_error& error) {
    return error.what();
  }
  // Differs from the messages the tests expect, so a missing throw shows up as a failed
  // comparison.
  return "no overflow";
}

// Chosen so that sums and products land on both sides of the limits. For example, U64_MAX / 2
// seconds and a half, doubled, is exactly U64_MAX seconds and must not be clamped, while
// Duration::MAX plus one nanosecond must be.
const std::vector<Duration> INTERESTING{
    Duration::ZERO,
    Duration(0, 1),
    Duration(0, 999'999'999),
    Duration::from_secs(1),
    Duration(1, 500'000'000),
    Duration(30, 0),
    Duration(4'294'967'295, 999'999'999),
    Duration(U64_MAX / 2, 500'000'000),
    Duration(U64_MAX - 1, 999'999'999),
    Duration::from_secs(U64_MAX),
    Duration::MAX,
};

void duration_constructor_carries_nanoseconds_into_seconds() {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    std::uint64_t expected_seconds;
    std::uint32_t expected_nanoseconds;
  };
  // The nanoseconds argument may hold more than a second, up to 4,294,967,295, which is 4 seconds
  // and 294,967,295 nanoseconds. The last row uses that carry of 4 to land exactly on U64_MAX
  // seconds, the largest that fits.
  const std::vector<Case> cases{
      {0, 0, 0, 0},
      {0, 999'999'999, 0, 999'999'999},
      {0, 1'000'000'000, 1, 0},
      {7, 2'500'000'000, 9, 500'000'000},
      {5, 4'294'967'295, 9, 294'967'295},
      {U64_MAX, 999'999'999, U64_MAX, 999'999'999},
      {U64_MAX - 4, 4'294'967'295, U64_MAX, 294'967'295},
  };
  for (const Case& item : cases) {
    const Duration value(item.seconds, item.nanoseconds);
    check_eq(value.seconds(), item.expected_seconds);
    check_eq(value.nanoseconds(), item.expected_nanoseconds);
  }
  check_eq(Duration::from_secs(300), Duration(300, 0));
  check_eq(Duration::MAX, Duration(U64_MAX, 999'999'999));
  check_eq(Duration::ZERO, Duration());
}

void duration_constructor_fails_when_the_carry_does_not_fit() {
  check_eq(overflow_message([] { static_cast<void>(Duration(U64_MAX, 1'000'000'000)); }), "overflow in Duration::new");
  // One second more than the last fitting case above: U64_MAX - 3 plus a carry of 4 passes the
  // maximum by one.
  check_eq(overflow_message([] { static_cast<void>(Duration(U64_MAX - 3, 4'294'967'295)); }),
           "overflow in Duration::new");
}

void duration_orders_by_seconds_then_nanoseconds() {
  for (const Duration& a : INTERESTING) {
    for (const Duration& b : INTERESTING) {
      // Comparing single totals settles what the order must be. Since the loops pair each value
      // with itself as well, equality is tested in both outcomes.
      check_eq(a < b, total_nanos(a) < total_nanos(b));
      check_eq(a == b, total_nanos(a) == total_nanos(b));
    }
  }
}

void duration_saturating_arithmetic_matches_exact_arithmetic() {
  for (const Duration& a : INTERESTING) {
    for (const Duration& b : INTERESTING) {
      check_eq(a.saturating_add(b), clamped(total_nanos(a) + total_nanos(b)));
      // The totals are unsigned, so the larger side is tested first; subtracting the other way
      // round would wrap to a huge number instead of giving the zero that saturation calls for.
      const Wide difference = total_nanos(a) > total_nanos(b) ? total_nanos(a) - total_nanos(b) : 0;
      check_eq(a.saturating_sub(b), from_total(difference));
    }
    for (const std::uint32_t factor : {0U, 1U, 2U, 3U, 1'000'000'000U, 2'147'483'648U, 4'294'967'295U}) {
      // The exact product cannot overflow 128 bits: a total is below 2^94 nanoseconds and a factor
      // below 2^32, so it stays under 2^126. The large factors force big carries, as 999,999,999
      // nanoseconds times 1,000,000,000 is 999,999,999 whole seconds.
      check_eq(a.saturating_mul(factor), clamped(total_nanos(a) * factor));
    }
  }
}

void duration_renders_with_a_unit() {
  struct Case {
    Duration value;
    std::string_view text;
  };
  // The unit is the largest one that leaves a nonzero whole part, and trailing zeros of the
  // fraction are dropped. Nothing is rounded: one nanosecond short of a second stays 999.999999ms.
  const std::vector<Case> cases{
      {Duration::ZERO, "0ns"},
      {Duration(0, 7), "7ns"},
      {Duration(0, 10'000), "10us"},
      {Duration(0, 1'500), "1.5us"},
      {Duration(0, 250'000'000), "250ms"},
      {Duration(0, 999'999'999), "999.999999ms"},
      {Duration::from_secs(300), "300s"},
      {Duration(1, 500'000'000), "1.5s"},
      {Duration(1, 1), "1.000000001s"},
      {Duration::MAX, "18446744073709551615.999999999s"},
  };
  for (const Case& item : cases) {
    check_eq(service::harness::render(item.value), item.text);
  }
}

void wall_time_addition_drops_sub_tick_remainders() {
  const WallTime base = WallTime::UNIX_EPOCH + Duration::from_secs(1'000);
  check_eq(base.ticks(), 116'444'736'000'000'000 + 1'000 * WallTime::TICKS_PER_SECOND);
  check_eq((base + Duration(0, 99)).ticks(), base.ticks());
  check_eq((base + Duration(0, 100)).ticks(), base.ticks() + 1);
  // 999,999,999 nanoseconds hold 9,999,999 whole ticks, and the remaining 99 nanoseconds are
  // dropped, not rounded up to a full second.
  check_eq((base + Duration(0, 999'999'999)).ticks(), base.ticks() + 9'999'999);
  check_eq((base + Duration(43'200, 100)).ticks(), base.ticks() + 43'200 * WallTime::TICKS_PER_SECOND + 1);
}

void wall_time_addition_fails_exactly_when_the_sum_does_not_fit() {
  struct Case {
    std::int64_t start;
    Duration span;
    bool fits;
  };
  // 2^64 - 1 ticks, the largest span between two instants: 1844674407370s and 9551615 ticks.
  const Duration widest(1'844'674'407'370, 955'161'500);
  // The rows come in pairs around the limit: 99 spare nanoseconds vanish and still fit, 100 make a
  // tick and do not. From -1 there is room for 2^63 ticks, or 922,337,203,685 seconds and
  // 477,580,800 nanoseconds. That span is itself too large for a signed 64-bit count although the
  // sum fits.
  const std::vector<Case> cases{
      {I64_MAX, Duration::ZERO, true},
      {I64_MAX, Duration(0, 99), true},
      {I64_MAX, Duration(0, 100), false},
      {I64_MAX - 10, Duration(0, 1'000), true},
      {I64_MAX - 10, Duration(0, 1'100), false},
      {I64_MIN, widest, true},
      {I64_MIN, widest.saturating_add(Duration(0, 99)), true},
      {I64_MIN, widest.saturating_add(Duration(0, 100)), false},
      {I64_MIN, Duration::from_secs(U64_MAX), false},
      {0, Duration::MAX, false},
      {-1, Duration::from_secs(922'337'203'685), true},
      {-1, Duration(922'337'203'685, 477'580'800), true},
      {-1, Duration(922'337'203'685, 477'580'900), false},
  };
  for (const Case& item : cases) {
    const WallTime start = WallTime::from_ticks(item.start);
    const Wide span_ticks = total_nanos(item.span) / WallTime::NANOS_PER_TICK;
    // Widened before subtracting because I64_MAX minus a negative start does not fit in 64 bits;
    // from I64_MIN the headroom is 2^64 - 1 ticks.
    const auto headroom = static_cast<Wide>(SignedWide{I64_MAX} - item.start);
    check_eq(span_ticks <= headroom, item.fits);  // the table agrees with exact arithmetic
    if (item.fits) {
      // Added in the wide type for the same reason: the span alone may exceed the signed 64-bit
      // range. The narrowing below is exact, as this branch has already shown that the sum fits.
      const auto sum = static_cast<SignedWide>(item.start) + static_cast<SignedWide>(span_ticks);
      check_eq((start + item.span).ticks(), static_cast<std::int64_t>(sum));
    } else {
      check_eq(overflow_message([&] { static_cast<void>(start + item.span); }),
               "overflow when adding duration to instant");
    }
  }
}

void wall_time_duration_since_runs_both_ways() {
  struct Case {
    std::int64_t later;
    std::int64_t earlier;
  };
  // Both orders matter: {10, 3} gives 700 nanoseconds as a value and {3, 10} the same 700 as an
  // error. The extreme pair is 2^64 - 1 ticks apart, more than a signed 64-bit difference can
  // hold.
  const std::vector<Case> cases{
      {0, 0}, {10, 3}, {3, 10}, {I64_MAX, I64_MIN}, {I64_MIN, I64_MAX}, {-5, 5}, {I64_MAX, I64_MAX - 1},
  };
  for (const Case& item : cases) {
    const WallTime later = WallTime::from_ticks(item.later);
    const WallTime earlier = WallTime::from_ticks(item.earlier);
    const auto difference = static_cast<SignedWide>(item.later) - static_cast<SignedWide>(item.earlier);
    const auto magnitude = static_cast<Wide>(difference < 0 ? -difference : difference);
    const Duration expected = from_total(magnitude * WallTime::NANOS_PER_TICK);
    const service::DurationSince result = later.duration_since(earlier);
    check_eq(result.ok(), difference >= 0);
    // The error carries how far the instants lie apart the wrong way round, so the expected
    // magnitude is the same in both branches.
    check_eq(result.ok() ? result.value() : result.error(), expected);
    check_eq(result.value_or(Duration::MAX), difference >= 0 ? expected : Duration::MAX);
  }
}

void wall_time_orders_and_renders_as_utc() {
  check_eq(WallTime::from_ticks(-1) < WallTime::from_ticks(0), true);
  check_eq(WallTime::UNIX_EPOCH, WallTime::from_ticks(116'444'736'000'000'000));
  struct Case {
    WallTime instant;
    std::string_view text;
  };
  // Tick 0 is the start of 1601, and one tick before it must borrow through the date into 1600 and
  // not print a negative fraction. The 2000 row is a leap day in a century year, and the last two
  // are the ends of the range, with five-digit and negative years.
  const std::vector<Case> cases{
      {WallTime::from_ticks(0), "1601-01-01T00:00:00Z"},
      {WallTime::from_ticks(1), "1601-01-01T00:00:00.0000001Z"},
      {WallTime::from_ticks(-1), "1600-12-31T23:59:59.9999999Z"},
      {WallTime::UNIX_EPOCH, "1970-01-01T00:00:00Z"},
      {WallTime::UNIX_EPOCH + Duration::from_secs(1'000), "1970-01-01T00:16:40Z"},
      {WallTime::UNIX_EPOCH + Duration::from_secs(951'782'400), "2000-02-29T00:00:00Z"},
      {WallTime::from_ticks(I64_MAX), "30828-09-14T02:48:05.4775807Z"},
      {WallTime::from_ticks(I64_MIN), "-27627-04-19T21:11:54.5224192Z"},
  };
  for (const Case& item : cases) {
    check_eq(service::harness::render(item.instant), item.text);
  }
}

void wall_time_now_reads_the_real_time_clock() {
  const WallTime first = WallTime::now();
  const WallTime second = WallTime::now();
  check_eq(first > WallTime::UNIX_EPOCH + Duration::from_secs(1'600'000'000), true);  // after September 2020
  // The fallback of zero accepts a clock set back between the two readings; otherwise the gap only
  // has to be under an hour.
  check_eq(second.duration_since(first).value_or(Duration::ZERO) < Duration::from_secs(3'600), true);
}

void wall_time_now_rounds_the_clock_down_to_its_tick() {
  using Clock = std::chrono::system_clock;
  // Between two readings that fall within one tick, now() must be that tick; rounding up would give
  // the next. Readings take far less than a tick, so most of these do; a clock stepped back is skipped.
  constexpr int READINGS = 1'000;
  for (int reading = 0; reading < READINGS; ++reading) {
    // The order of the three readings matters: now() can be bounded only by a reading taken before
    // it and one taken after.
    const Clock::time_point before = Clock::now();
    const WallTime now = WallTime::now();
    const Clock::time_point after = Clock::now();
    if (after < before) {
      continue;
    }
    // The bounds are converted to ticks first, because now() has already lost its sub-tick part
    // and would otherwise look earlier than a reading taken just before it.
    check_le(service::from_system_clock(before), now);
    check_le(now, service::from_system_clock(after));
  }
}

// The harness is given this table and nothing else, so a test left out of it is compiled but not
// run.
constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "duration_constructor_carries_nanoseconds_into_seconds",
     .function = duration_constructor_carries_nanoseconds_into_seconds},
    {.name = "duration_constructor_fails_when_the_carry_does_not_fit",
     .function = duration_constructor_fails_when_the_carry_does_not_fit},
    {.name = "duration_orders_by_seconds_then_nanoseconds", .function = duration_orders_by_seconds_then_nanoseconds},
    {.name = "duration_saturating_arithmetic_matches_exact_arithmetic",
     .function = duration_saturating_arithmetic_matches_exact_arithmetic},
    {.name = "duration_renders_with_a_unit", .function = duration_renders_with_a_unit},
    {.name = "wall_time_addition_drops_sub_tick_remainders", .function = wall_time_addition_drops_sub_tick_remainders},
    {.name = "wall_time_addition_fails_exactly_when_the_sum_does_not_fit",
     .function = wall_time_addition_fails_exactly_when_the_sum_does_not_fit},
    {.name = "wall_time_duration_since_runs_both_ways", .function = wall_time_duration_since_runs_both_ways},
    {.name = "wall_time_orders_and_renders_as_utc", .function = wall_time_orders_and_renders_as_utc},
    {.name = "wall_time_now_reads_the_real_time_clock", .function = wall_time_now_reads_the_real_time_clock},
    {.name = "wall_time_now_rounds_the_clock_down_to_its_tick",
     .function = wall_time_now_rounds_the_clock_down_to_its_tick},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
