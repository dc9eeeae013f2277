#pragma once
// The three scenarios of scheduler_tests, run by bench/run's peers (the same tests written for
// GoogleTest, Catch2 and doctest): each scenario returns what scheduler_tests checks, and each
// peer checks it with its own framework's assertions, so the peers do the same work.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "service/duration.hpp"
#include "service/runtime/startup.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/scheduler.hpp"
#include "service/sync_status/sync_status_policy.hpp"
#include "service/wall_time.hpp"

namespace peer {

using service::Duration;

// Attempts 1 to 4 of a policy of 10 s doubling up to 30 s, with the delay expected of each.
inline const std::array<std::pair<std::uint32_t, Duration>, 4> BACKOFF_DELAYS{{
    {1, Duration::from_secs(10)},
    {2, Duration::from_secs(20)},
    {3, Duration::from_secs(30)},
    {4, Duration::from_secs(30)},
}};

[[nodiscard]] inline service::BackoffPolicy backoff_policy() {
  return {.base_delay = Duration::from_secs(10), .max_delay = Duration::from_secs(30), .max_attempts = 5};
}

struct Staleness {
  service::SyncState before;  // a second before the 12-hour threshold
  service::SyncState after;   // a second after it
};

[[nodiscard]] inline Staleness staleness_around_threshold() {
  const service::WallTime base = service::WallTime::UNIX_EPOCH + Duration::from_secs(1'000);
  service::SyncStatusPolicy policy(Duration::from_secs(43'200));
  policy.record_success(base);
  return {policy.status_at(base + Duration::from_secs(43'199)).state,
          policy.status_at(base + Duration::from_secs(43'201)).state};
}

struct Adaptation {
  Duration initial;
  Duration after_failure;
  Duration after_success;
  std::string_view status_before_sync;
  std::string_view health_after_sync;
  std::uint64_t activities;
};

[[nodiscard]] inline Adaptation adapt_interval_and_sync() {
  service::Scheduler scheduler(service::SchedulerConfig{
      .base_interval = Duration::from_secs(300),
      .min_interval = Duration::from_secs(240),
      .max_interval = Duration::from_secs(900),
      .backoff = {.base_delay = Duration::from_secs(15), .max_delay = Duration::from_secs(120), .max_attempts = 3},
  });
  Adaptation result{};
  result.initial = scheduler.current_interval();
  scheduler.on_failure(1);
  result.after_failure = scheduler.current_interval();
  scheduler.on_success();
  result.after_success = scheduler.current_interval();
  service::ServiceRuntime runtime;
  result.status_before_sync = runtime.health().status;
  runtime.mark_synced();
  result.health_after_sync = runtime.sync_health();
  runtime.tick();
  runtime.poll();
  result.activities = runtime.activity_count();
  return result;
}

}  // namespace peer
