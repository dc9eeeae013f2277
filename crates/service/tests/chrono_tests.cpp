// The <chrono> conversions at their edges, against exact 128-bit arithmetic: zero, one tick, the
// largest value the target holds exactly, one past it, and the ends of each range.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ratio>
#include <vector>

#include "exact_time.hpp"
#include "service/chrono.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/wall_time.hpp"

namespace {

using service::Duration;
using service::WallTime;
using service::harness::check_eq;
using std::chrono::nanoseconds;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr long double TWO_TO_THE_64 = 18'446'744'073'709'551'616.0L;
constexpr Duration ONE_TICK = Duration::from_nanos(WallTime::NANOS_PER_TICK);
// The largest Duration that std::chrono::nanoseconds holds: 2^63 - 1 ns.
constexpr Duration LARGEST_NANOSECONDS = Duration::from_nanos(static_cast<std::uint64_t>(I64_MAX));

// `value`, hidden from the optimiser: a conversion folded at compile time can give another result
// for an out-of-range value than the one the program computes at run time.
template <class T>
T at_run_time(T value) {
  volatile T hidden = value;
  return hidden;
}

void durations_convert_to_chrono_exactly_or_saturate() {
  struct Case {
    Duration span;
    std::int64_t nanos;
    std::int64_t millis;
    std::int64_t seconds;
  };
  const std::vector<Case> cases{
      {Duration::ZERO, 0, 0, 0},
      {ONE_TICK, 100, 0, 0},
      {Duration(1, 999'999'999), 1'999'999'999, 1'999, 1},  // truncated to the unit, never rounded up
      {LARGEST_NANOSECONDS, I64_MAX, I64_MAX / 1'000'000, I64_MAX / 1'000'000'000},
      {LARGEST_NANOSECONDS.saturating_add(Duration::from_nanos(1)), I64_MAX, I64_MAX / 1'000'000,
       I64_MAX / 1'000'000'000},
      {Duration::from_secs(static_cast<std::uint64_t>(I64_MAX)), I64_MAX, I64_MAX, I64_MAX},
      {Duration::MAX, I64_MAX, I64_MAX, I64_MAX},
  };
  for (const Case& item : cases) {
    // The reference: exact nanoseconds, divided and clamped in 128 bits.
    const exact_time::Wide exact = exact_time::total_nanos(item.span);
    const auto reference = [&](exact_time::Wide unit) {
      const exact_time::Wide count = exact / unit;
      return count > exact_time::Wide{I64_MAX} ? I64_MAX : static_cast<std::int64_t>(count);
    };
    check_eq(reference(1), item.nanos);
    check_eq(reference(1'000'000), item.millis);
    check_eq(reference(1'000'000'000), item.seconds);
    check_eq(service::to_chrono<nanoseconds>(item.span).count(), item.nanos);
    check_eq(service::to_chrono<std::chrono::milliseconds>(item.span).count(), item.millis);
    check_eq(service::to_chrono<std::chrono::seconds>(item.span).count(), item.seconds);
  }
  check_eq(service::to_chrono<std::chrono::duration<double>>(Duration(1, 500'000'000)).count(), 1.5);
}

void chrono_durations_convert_exactly_or_clamp() {
  struct Case {
    Duration converted;
    Duration expected;
  };
  const std::vector<Case> cases{
      {service::from_chrono(nanoseconds(0)), Duration::ZERO},
      {service::from_chrono(nanoseconds(100)), ONE_TICK},
      {service::from_chrono(nanoseconds(I64_MAX)), LARGEST_NANOSECONDS},
      {service::from_chrono(nanoseconds(-1)), Duration::ZERO},  // negative clamps to zero
      {service::from_chrono(nanoseconds(I64_MIN)), Duration::ZERO},
      {service::from_chrono(std::chrono::seconds(I64_MAX)), Duration::from_secs(static_cast<std::uint64_t>(I64_MAX))},
      {service::from_chrono(std::chrono::milliseconds(-I64_MAX)), Duration::ZERO},
      {service::from_chrono(std::chrono::hours(I64_MAX)), Duration::MAX},  // 3.3e22 s: past Duration::MAX
      {service::from_chrono(std::chrono::hours(5'124'095'576'030'431)),
       Duration::from_secs(18'446'744'073'709'551'600U)},
      {service::from_chrono(std::chrono::duration<std::int64_t, std::pico>(1'999)), Duration::from_nanos(1)},
      {service::from_chrono(std::chrono::duration<double>(1.5)), Duration(1, 500'000'000)},
      {service::from_chrono(std::chrono::duration<double>(-2.0)), Duration::ZERO},
      {service::from_chrono(std::chrono::duration<double>(std::nan(""))), Duration::ZERO},
      {service::from_chrono(std::chrono::duration<double>(HUGE_VAL)), Duration::MAX},
      // A floating count is scaled by its period, not by the period's inverse.
      {service::from_chrono(std::chrono::duration<double, std::milli>(1'500.0)), Duration(1, 500'000'000)},
      {service::from_chrono(std::chrono::duration<double, std::ratio<60>>(0.25)), Duration::from_secs(15)},
      // The largest long double below 2^64 s is exact; 2^64 s itself no longer fits in the seconds.
      {service::from_chrono(std::chrono::duration<long double>(at_run_time(TWO_TO_THE_64 - 1))),
       Duration::from_secs(U64_MAX)},
      {service::from_chrono(std::chrono::duration<long double>(at_run_time(TWO_TO_THE_64))), Duration::MAX},
  };
  for (const Case& item : cases) {
    check_eq(item.converted, item.expected);
  }
  // Every Duration that nanoseconds can hold comes back unchanged.
  for (const Duration span : {Duration::ZERO, ONE_TICK, Duration(299, 999'999'999), LARGEST_NANOSECONDS}) {
    check_eq(service::from_chrono(service::to_chrono<nanoseconds>(span)), span);
  }
}

void instants_convert_to_the_system_clock_and_back() {
  using Clock = std::chrono::system_clock;
  const std::int64_t epoch = WallTime::UNIX_EPOCH.ticks();
  // system_clock counts nanoseconds since 1970 in 64 bits: its last instant in ticks, rounded down.
  const WallTime last_exact = WallTime::from_ticks(epoch + I64_MAX / 100);
  struct Case {
    WallTime instant;
    std::int64_t nanos_since_1970;
  };
  const std::vector<Case> cases{
      {WallTime::UNIX_EPOCH, 0},
      {WallTime::UNIX_EPOCH + ONE_TICK, 100},
      {WallTime::from_ticks(epoch - 1), -100},
      {last_exact, I64_MAX / 100 * 100},
      {WallTime::from_ticks(last_exact.ticks() + 1), I64_MAX},  // one past: clamped
      {WallTime::from_ticks(I64_MAX), I64_MAX},
      {WallTime::from_ticks(I64_MIN), I64_MIN},
  };
  for (const Case& item : cases) {
    const exact_time::SignedWide exact = (exact_time::SignedWide{item.instant.ticks()} - epoch) * 100;
    const exact_time::SignedWide bounded = exact > I64_MAX ? I64_MAX : exact < I64_MIN ? I64_MIN : exact;
    check_eq(static_cast<std::int64_t>(bounded), item.nanos_since_1970);
    check_eq(service::to_system_clock(item.instant).time_since_epoch().count(), item.nanos_since_1970);
  }
  // Back: rounded down to whole ticks, before 1970 too.
  check_eq(service::from_system_clock(Clock::time_point(nanoseconds(199))), WallTime::from_ticks(epoch + 1));
  check_eq(service::from_system_clock(Clock::time_point(nanoseconds(-1))), WallTime::from_ticks(epoch - 1));
  check_eq(service::from_system_clock(Clock::time_point::max()), last_exact);
  check_eq(service::from_system_clock(Clock::time_point::min()),
           WallTime::from_ticks(epoch + (I64_MIN / 100 - 1)));  // I64_MIN is not a multiple of 100
  for (const WallTime instant : {WallTime::UNIX_EPOCH, WallTime::from_ticks(epoch - 12'345), last_exact}) {
    check_eq(service::from_system_clock(service::to_system_clock(instant)), instant);
  }
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "durations_convert_to_chrono_exactly_or_saturate",
     .function = durations_convert_to_chrono_exactly_or_saturate},
    {.name = "chrono_durations_convert_exactly_or_clamp", .function = chrono_durations_convert_exactly_or_clamp},
    {.name = "instants_convert_to_the_system_clock_and_back",
     .function = instants_convert_to_the_system_clock_and_back},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
