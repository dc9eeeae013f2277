/*
 * Holds the service's running state: a synced flag, an activity count, a scheduler and a
 * SyncStatusPolicy. mark_synced sets the flag and records the success in the policy, tick and poll
 * raise the count, state takes a snapshot and restore puts one back. The flag and the policy's
 * last success must change together, since restore refuses a snapshot where they disagree.
 */
#include "service/runtime/startup.hpp"

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "service/checked_arithmetic.hpp"
#include "service/wall_time.hpp"
#include "time_text.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, const HealthReport& report) {
  using time_text::Raw;
  return out << Raw{"HealthReport { status: \""} << Raw{report.status} << Raw{"\", service: \""} << Raw{report.service}
             << Raw{"\" }"};
}

std::ostream& operator<<(std::ostream& out, const RuntimeState& state) {
  using time_text::Raw;
  out << Raw{"RuntimeState { synced: "} << Raw{state.synced ? "true" : "false"} << Raw{", last_success: "};
  if (state.last_success) {
    out << *state.last_success;
  } else {
    out << Raw{"none"};
  }
  return out << Raw{", interval: "} << state.interval << Raw{", activity_count: "}
             << time_text::Decimal{state.activity_count} << Raw{" }"};
}

ServiceRuntime::ServiceRuntime()
    : scheduler_(DEFAULT_SCHEDULER_CONFIG),
      sync_policy_(Duration::from_secs(STALE_AFTER_HOURS * Duration::SECONDS_PER_HOUR)) {}

RuntimeState ServiceRuntime::state() const noexcept {
  return {.synced = synced_,
          .last_success = sync_policy_.status().last_success,
          .interval = scheduler_.current_interval(),
          .activity_count = activity_count_};
}

// The mismatch test comes before any change, so a refused state leaves the runtime as it was. The
// staleness limit is carried over from the current policy, as state does not report it.
void ServiceRuntime::restore(const RuntimeState& state) {
  if (state.synced != state.last_success.has_value()) {
    throw std::invalid_argument(state.synced ? std::string(RESTORE_SYNCED_WITHOUT_SUCCESS)
                                             : std::string(RESTORE_SUCCESS_WITHOUT_SYNC));
  }
  // Everything that can throw is built first; what follows cannot fail.
  SyncStatusPolicy policy(sync_policy_.stale_after());
  if (state.last_success) {
    policy.record_success(*state.last_success);
  }
  synced_ = state.synced;
  sync_policy_ = std::move(policy);
  static_cast<void>(scheduler_.restore_interval(state.interval));
  activity_count_ = state.activity_count;
}

// Looks at the flag alone, so an old success does not change the answer; sync_health is what
// reports staleness.
HealthReport ServiceRuntime::health() const noexcept { return {synced_ ? HEALTH_OK : HEALTH_STARTING, SERVICE_NAME}; }

void ServiceRuntime::mark_synced() noexcept {
  synced_ = true;
  sync_policy_.record_success(WallTime::now());
}

// The status is a temporary, but its label views a string literal, so the returned view stays
// valid.
std::string_view ServiceRuntime::sync_health() const { return sync_policy_.status_at(WallTime::now()).label(); }

void ServiceRuntime::tick() { bump_activity(); }

void ServiceRuntime::poll() { bump_activity(); }

void ServiceRuntime::bump_activity() { activity_count_ = checked_add(activity_count_, 1); }

}  // namespace service
