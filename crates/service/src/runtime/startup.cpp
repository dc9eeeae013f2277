#include "service/runtime/startup.hpp"

#include <ostream>

#include "service/checked_arithmetic.hpp"
#include "service/wall_time.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, const HealthReport& report) {
  return out << "HealthReport { status: \"" << report.status << "\", service: \"" << report.service << "\" }";
}

ServiceRuntime::ServiceRuntime()
    : scheduler_(DEFAULT_SCHEDULER_CONFIG),
      sync_policy_(Duration::from_secs(STALE_AFTER_HOURS * Duration::SECONDS_PER_HOUR)) {}

HealthReport ServiceRuntime::health() const noexcept { return {synced_ ? HEALTH_OK : HEALTH_STARTING, SERVICE_NAME}; }

void ServiceRuntime::mark_synced() noexcept {
  synced_ = true;
  sync_policy_.record_success(WallTime::now());
}

std::string_view ServiceRuntime::sync_health() const { return sync_policy_.status_at(WallTime::now()).label(); }

void ServiceRuntime::tick() { bump_activity(); }

void ServiceRuntime::poll() { bump_activity(); }

void ServiceRuntime::bump_activity() { activity_count_ = checked_add(activity_count_, 1); }

}  // namespace service
