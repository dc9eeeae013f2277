// The service runtime: its defaults, its views over a life, and a counter that never wraps.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/checked_arithmetic.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/startup.hpp"
#include "service/sync_status/sync_status_policy.hpp"

namespace {

using service::Duration;
using service::HealthReport;
using service::ServiceRuntime;
using service::harness::check_eq;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

void new_runtime_is_starting_degraded_and_idle() {
  const ServiceRuntime runtime;
  check_eq(runtime.health(), HealthReport{.status = "starting", .service = "korvale-service"});
  check_eq(runtime.sync_health(), "degraded");
  check_eq(runtime.activity_count(), 0U);
}

void runtime_builds_its_parts_with_the_defaults() {
  const ServiceRuntime runtime;
  // Nothing has succeeded or failed yet, so the interval is still the configured base_interval.
  check_eq(runtime.scheduler().current_interval(), Duration::from_secs(300));
  check_eq(
      runtime.scheduler().config(),
      service::SchedulerConfig{
          .base_interval = Duration::from_secs(300),
          .min_interval = Duration::from_secs(240),
          .max_interval = Duration::from_secs(900),
          .backoff = {.base_delay = Duration::from_secs(15), .max_delay = Duration::from_secs(120), .max_attempts = 3},
      });
  // 43,200 s is 12 * 3,600 s, so this and STALE_AFTER_HOURS below must change together.
  check_eq(runtime.sync_policy().stale_after(), Duration::from_secs(43'200));
  check_eq(service::SERVICE_NAME, "korvale-service");
  check_eq(service::STALE_AFTER_HOURS, 12U);
}

void marking_a_sync_makes_the_runtime_ok_and_healthy() {
  ServiceRuntime runtime;
  runtime.mark_synced();
  check_eq(runtime.sync_health(), "healthy");
  check_eq(runtime.health(), HealthReport{.status = "ok", .service = "korvale-service"});
  // auto makes this a copy, so the second mark_synced cannot alter it and the two instants can be
  // compared.
  const auto first = runtime.sync_policy().status().last_success;
  runtime.mark_synced();  // moves the staleness window forward
  check_eq(first.has_value(), true);
  // Equal instants are accepted, since two calls this close together may read the same clock tick.
  check_eq(*runtime.sync_policy().status().last_success >= *first, true);
  check_eq(runtime.health().status, "ok");
}

void tick_and_poll_each_count_one_activity() {
  ServiceRuntime runtime;
  runtime.tick();
  runtime.poll();
  // Both operations feed one shared counter, so their order does not matter: one tick and one poll
  // give 2, and three more calls give 5.
  check_eq(runtime.activity_count(), 2U);
  runtime.poll();
  runtime.poll();
  runtime.tick();
  check_eq(runtime.activity_count(), 5U);
}

void checked_add_throws_instead_of_wrapping() {
  struct Case {
    std::uint64_t value;
    std::uint64_t increment;
    bool fits;
  };
  // The cases sit on both sides of the limit. U64_MAX + 0 still fits, so a full counter alone is
  // no error; it is the sum that counts, whichever operand is the large one.
  const std::vector<Case> cases{
      {0, 1, true}, {U64_MAX - 1, 1, true}, {U64_MAX, 0, true}, {U64_MAX, 1, false}, {1, U64_MAX, false},
  };
  for (const Case& item : cases) {
    std::uint64_t counter = item.value;
    // Stays as it is when nothing is thrown, so one comparison below covers the cases that fit and
    // those that do not.
    std::string message = "no overflow";
    try {
      // When checked_add throws, the assignment does not take place, so counter keeps its old
      // value: from U64_MAX with increment 1 it is still U64_MAX.
      counter = service::checked_add(counter, item.increment);
    } catch (const std::overflow_error& error) {
      message = error.what();
    }
    check_eq(message, item.fits ? "no overflow" : "attempt to add with overflow");
    // The sum is worked out only where it fits, so the expected value itself cannot wrap.
    check_eq(counter, item.fits ? item.value + item.increment : item.value);  // unchanged on failure
  }
}

void activity_at_the_counter_maximum_fails_and_changes_nothing() {
  struct Case {
    std::string_view operation;
    // A pointer to member lets both operations run through the same steps below.
    void (ServiceRuntime::*count)();
  };
  const std::vector<Case> cases{{"tick", &ServiceRuntime::tick}, {"poll", &ServiceRuntime::poll}};
  for (const Case& item : cases) {
    const service::harness::Context context(item.operation);
    ServiceRuntime runtime;
    // A restored count is the only way to the top short of 2^64 increments.
    runtime.restore({.interval = Duration::from_secs(300), .activity_count = U64_MAX - 1});
    (runtime.*item.count)();
    // The first call goes from U64_MAX - 1 to U64_MAX, showing that the highest value can be
    // reached and only the step after it fails.
    check_eq(runtime.activity_count(), U64_MAX);
    const auto error = service::harness::check_throws<std::overflow_error>([&] { (runtime.*item.count)(); });
    check_eq(std::string_view(error.what()), "attempt to add with overflow");
    check_eq(runtime.activity_count(), U64_MAX);
  }
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "new_runtime_is_starting_degraded_and_idle", .function = new_runtime_is_starting_degraded_and_idle},
    {.name = "runtime_builds_its_parts_with_the_defaults", .function = runtime_builds_its_parts_with_the_defaults},
    {.name = "marking_a_sync_makes_the_runtime_ok_and_healthy",
     .function = marking_a_sync_makes_the_runtime_ok_and_healthy},
    {.name = "tick_and_poll_each_count_one_activity", .function = tick_and_poll_each_count_one_activity},
    {.name = "checked_add_throws_instead_of_wrapping", .function = checked_add_throws_instead_of_wrapping},
    {.name = "activity_at_the_counter_maximum_fails_and_changes_nothing",
     .function = activity_at_the_counter_maximum_fails_and_changes_nothing},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
