// Deliberately failing checks on the library's own types, run from outside to pin how a failed
// scenario reports its values and failures.

#include <cstdint>
#include <limits>

#include "service/checked_arithmetic.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/startup.hpp"
#include "service/sync_status/sync_status_policy.hpp"
#include "service/wall_time.hpp"

namespace {

using service::Duration;
using service::harness::check_eq;

// A whole number of seconds against 1.5 s, so the report shows a duration both without and with a
// fraction.
void reports_durations() { check_eq(Duration::from_secs(315), Duration(1, 500'000'000)); }

void reports_sync_states() { check_eq(service::SyncState::Healthy, service::SyncState::Stale); }

// The status comes from a newly built runtime that has been neither ticked nor polled.
void reports_texts() { check_eq(service::ServiceRuntime().health().status, "ok"); }

// One tick and one poll come first, so the reported count belongs to a runtime that has been
// driven, not a fresh one.
void reports_counts() {
  service::ServiceRuntime runtime;
  runtime.tick();
  runtime.poll();
  check_eq(runtime.activity_count(), 3U);
}

// No check is made here: 2^64 - 1 plus 1 has no 64-bit value, so the failure has to come out of
// checked_add itself.
void reports_counter_overflow() {
  static_cast<void>(service::checked_add(std::numeric_limits<std::uint64_t>::max(), 1));
}

// Starts at the largest tick count, so adding even one second leaves the range, and the addition
// itself must fail.
void reports_instant_overflow() {
  static_cast<void>(service::WallTime::from_ticks(std::numeric_limits<std::int64_t>::max()) + Duration::from_secs(1));
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "reports_durations", .function = reports_durations},
    {.name = "reports_sync_states", .function = reports_sync_states},
    {.name = "reports_texts", .function = reports_texts},
    {.name = "reports_counts", .function = reports_counts},
    {.name = "reports_counter_overflow", .function = reports_counter_overflow},
    {.name = "reports_instant_overflow", .function = reports_instant_overflow},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
