#pragma once
// ServiceRuntime: what a running service holds from start-up on. It builds the scheduler and
// the sync-status policy with the service's fixed defaults, records successful synchronisations
// against the wall clock, and exposes a health report, a sync-health label and an activity
// count. The count never wraps: an increment past its maximum throws and changes nothing.
// Its state can be taken as a value and restored after a restart; a runtime never restored
// starts from the defaults.

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "service/duration.hpp"
#include "service/runtime/runtime_state.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/scheduler.hpp"
#include "service/sync_status/sync_status_policy.hpp"

namespace service {

inline constexpr std::string_view SERVICE_NAME = "korvale-service";
inline constexpr std::uint64_t STALE_AFTER_HOURS = 12;

inline constexpr BackoffPolicy DEFAULT_BACKOFF{
    .base_delay = Duration::from_secs(15),
    .max_delay = Duration::from_secs(120),
    .max_attempts = 3,
};

inline constexpr SchedulerConfig DEFAULT_SCHEDULER_CONFIG{
    .base_interval = Duration::from_secs(300),
    .min_interval = Duration::from_secs(240),
    .max_interval = Duration::from_secs(900),
    .backoff = DEFAULT_BACKOFF,
};

inline constexpr std::string_view HEALTH_STARTING = "starting";
inline constexpr std::string_view HEALTH_OK = "ok";
inline constexpr std::string_view RESTORE_SYNCED_WITHOUT_SUCCESS = "a synced runtime state needs its last success";
inline constexpr std::string_view RESTORE_SUCCESS_WITHOUT_SYNC = "a runtime state with a last success must be synced";

// Refers to constant texts only; the report owns nothing.
struct HealthReport {
  std::string_view status{};   // HEALTH_STARTING until the first marked sync, then HEALTH_OK
  std::string_view service{};  // always SERVICE_NAME

  friend constexpr bool operator==(const HealthReport&, const HealthReport&) noexcept = default;
};

std::ostream& operator<<(std::ostream& out, const HealthReport& report);

// A single-owner value: mark_synced, tick and poll need exclusive access.
class ServiceRuntime {
 public:
  ServiceRuntime();

  // "ok" once any sync was marked, however old it has become.
  [[nodiscard]] HealthReport health() const noexcept;
  // Records a successful synchronisation at the current wall-clock time.
  void mark_synced() noexcept;
  // The sync state's label at the current wall-clock time.
  [[nodiscard]] std::string_view sync_health() const;

  // Both count one activity; they are interchangeable.
  void tick();
  void poll();
  [[nodiscard]] std::uint64_t activity_count() const noexcept { return activity_count_; }

  [[nodiscard]] const Scheduler& scheduler() const noexcept { return scheduler_; }
  [[nodiscard]] Scheduler& scheduler() noexcept { return scheduler_; }
  [[nodiscard]] const SyncStatusPolicy& sync_policy() const noexcept { return sync_policy_; }

  [[nodiscard]] RuntimeState state() const noexcept;
  // Resumes from a saved state: health() and sync_health() answer from its last success, and the
  // scheduler resumes at its interval brought into the configured bounds. A state that is synced
  // without a last success, or the reverse, throws std::invalid_argument and changes nothing.
  void restore(const RuntimeState& state);

 private:
  void bump_activity();

  bool synced_ = false;
  Scheduler scheduler_;
  SyncStatusPolicy sync_policy_;
  std::uint64_t activity_count_ = 0;
};

}  // namespace service
