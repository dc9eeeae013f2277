// The runtime's views over its life, at exact instants: the wall clock it reads is set by hand.

#include <string_view>
#include <vector>

#include "manual_clock.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/startup.hpp"
#include "service/wall_time.hpp"

namespace {

using service::Duration;
using service::ServiceRuntime;
using service::WallTime;
using service::harness::check_eq;

// A whole number of seconds far enough past the epoch that stepping ten seconds back still gives
// an instant after it.
const WallTime SYNCED_AT = WallTime::UNIX_EPOCH + Duration::from_secs(1'000'000);
constexpr Duration TWELVE_HOURS = Duration::from_secs(12 * Duration::SECONDS_PER_HOUR);
// The smallest step between two WallTime values, so a limit plus ONE_TICK is the first instant
// beyond that limit.
constexpr Duration ONE_TICK = Duration::from_nanos(WallTime::NANOS_PER_TICK);

WallTime ticks_before(WallTime at, std::int64_t ticks) { return WallTime::from_ticks(at.ticks() - ticks); }

void views_follow_the_clock_after_a_sync() {
  struct Moment {
    WallTime at;
    std::string_view sync_health;
  };
  // The limit belongs to the healthy side: an age of exactly twelve hours passes and one tick more
  // is stale. A clock ten seconds behind the sync gives no positive age, and that too must read as
  // healthy.
  const std::vector<Moment> moments{
      {SYNCED_AT, "healthy"},
      {SYNCED_AT + TWELVE_HOURS, "healthy"},
      {SYNCED_AT + TWELVE_HOURS + ONE_TICK, "stale"},
      {SYNCED_AT + TWELVE_HOURS.saturating_mul(365), "stale"},
      {ticks_before(SYNCED_AT, 10 * WallTime::TICKS_PER_SECOND), "healthy"},  // the clock stepped back
  };
  ServiceRuntime runtime;
  // The clock has to be set before mark_synced, which records whatever it reads at that moment.
  manual_clock::set(SYNCED_AT);
  runtime.mark_synced();
  check_eq(runtime.sync_policy().status().last_success, SYNCED_AT);  // the instant it read
  for (const Moment& moment : moments) {
    manual_clock::set(moment.at);
    check_eq(runtime.sync_health(), moment.sync_health);
    check_eq(runtime.health().status, "ok");  // however old the sync, once synced
  }
}

void a_second_sync_moves_the_window() {
  ServiceRuntime runtime;
  manual_clock::set(SYNCED_AT);
  runtime.mark_synced();
  const WallTime later = SYNCED_AT + Duration::from_secs(Duration::SECONDS_PER_HOUR);
  manual_clock::set(later);
  runtime.mark_synced();
  check_eq(runtime.sync_policy().status().last_success, later);
  // Counted from the second sync, one hour later, the age here is eleven hours and a tick, so only
  // a window that moved gives healthy.
  manual_clock::set(SYNCED_AT + TWELVE_HOURS + ONE_TICK);  // stale by the first sync, not by the second
  check_eq(runtime.sync_health(), "healthy");
  manual_clock::set(later + TWELVE_HOURS + ONE_TICK);
  check_eq(runtime.sync_health(), "stale");
}

void never_synced_stays_degraded_and_starting() {
  const ServiceRuntime runtime;
  // The second instant is 12,000 hours, or 500 days, after SYNCED_AT: time alone must not turn
  // degraded into stale, as no sync was recorded to grow old.
  for (const WallTime at : {WallTime::UNIX_EPOCH, SYNCED_AT + TWELVE_HOURS.saturating_mul(1000)}) {
    manual_clock::set(at);
    check_eq(runtime.sync_health(), "degraded");
    check_eq(runtime.health().status, "starting");
  }
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "views_follow_the_clock_after_a_sync", .function = views_follow_the_clock_after_a_sync},
    {.name = "a_second_sync_moves_the_window", .function = a_second_sync_moves_the_window},
    {.name = "never_synced_stays_degraded_and_starting", .function = never_synced_stays_degraded_and_starting},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
