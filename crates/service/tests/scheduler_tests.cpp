// The scenario tests: the backoff curve, the staleness threshold, and the scheduler's interval
// with the runtime's health views.

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/startup.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/scheduler.hpp"
#include "service/sync_status/sync_status_policy.hpp"
#include "service/wall_time.hpp"

namespace {

using service::BackoffPolicy;
using service::Duration;
using service::Scheduler;
using service::SchedulerConfig;
using service::ServiceRuntime;
using service::SyncState;
using service::SyncStatusPolicy;
using service::WallTime;
using service::harness::check_eq;

void scheduler_backoff_grows_delay_with_caps() {
  const BackoffPolicy policy{
      .base_delay = Duration::from_secs(10),
      .max_delay = Duration::from_secs(30),
      .max_attempts = 5,
  };
  // The delay is 10 s doubled for each attempt after the first, then held to max_delay: 10, 20,
  // then 40 and 80 both cut to 30.
  check_eq(policy.delay_for_attempt(1), Duration::from_secs(10));
  check_eq(policy.delay_for_attempt(2), Duration::from_secs(20));
  check_eq(policy.delay_for_attempt(3), Duration::from_secs(30));
  check_eq(policy.delay_for_attempt(4), Duration::from_secs(30));
}

void sync_status_policy_only_marks_stale_after_12_hours() {
  const WallTime base = WallTime::UNIX_EPOCH + Duration::from_secs(1'000);
  SyncStatusPolicy policy(Duration::from_secs(43'200));
  // Both the success and the later questions are given their instants as arguments, so the ages
  // are exact whatever the clock says.
  policy.record_success(base);

  // One second on each side of the 43,200 s limit; the limit itself is not tried here.
  const service::SyncStatus fresh = policy.status_at(base + Duration::from_secs(43'199));
  check_eq(fresh.state, SyncState::Healthy);
  const service::SyncStatus stale = policy.status_at(base + Duration::from_secs(43'201));
  check_eq(stale.state, SyncState::Stale);
}

void scheduler_tests_adapts_interval_and_runtime_exposes_sync_health() {
  Scheduler scheduler(SchedulerConfig{
      .base_interval = Duration::from_secs(300),
      .min_interval = Duration::from_secs(240),
      .max_interval = Duration::from_secs(900),
      .backoff = {.base_delay = Duration::from_secs(15), .max_delay = Duration::from_secs(120), .max_attempts = 3},
  });
  check_eq(scheduler.current_interval(), Duration::from_secs(300));
  // Attempt 1 has a backoff delay of 15 s, which is added to the interval: 300 + 15 = 315.
  scheduler.on_failure(1);
  check_eq(scheduler.current_interval(), Duration::from_secs(315));
  // A success takes 30 s off, 315 - 30 = 285, which is above the 240 s floor and so is not raised.
  scheduler.on_success();
  check_eq(scheduler.current_interval(), Duration::from_secs(285));

  // This runtime is not given the scheduler above, so the failure and success recorded there have
  // no bearing on it.
  ServiceRuntime runtime;
  check_eq(runtime.health().status, "starting");
  runtime.mark_synced();
  check_eq(runtime.sync_health(), "healthy");
  runtime.tick();
  runtime.poll();
  check_eq(runtime.activity_count(), 2U);
}

// main passes only this table to run_all, so a test has to be listed here to run.
constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "scheduler_backoff_grows_delay_with_caps", .function = scheduler_backoff_grows_delay_with_caps},
    {.name = "scheduler_tests_adapts_interval_and_runtime_exposes_sync_health",
     .function = scheduler_tests_adapts_interval_and_runtime_exposes_sync_health},
    {.name = "sync_status_policy_only_marks_stale_after_12_hours",
     .function = sync_status_policy_only_marks_stale_after_12_hours},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
