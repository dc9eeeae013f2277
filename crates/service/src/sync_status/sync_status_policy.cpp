#include "service/sync_status/sync_status_policy.hpp"

#include <ostream>

namespace service {

std::ostream& operator<<(std::ostream& out, SyncState state) {
  switch (state) {
    case SyncState::Healthy: return out << "Healthy";
    case SyncState::Degraded: return out << "Degraded";
    case SyncState::Stale: return out << "Stale";
  }
  return out << "SyncState(" << static_cast<unsigned>(state) << ')';
}

std::ostream& operator<<(std::ostream& out, const SyncStatus& status) {
  out << "SyncStatus { state: " << status.state << ", last_success: ";
  if (status.last_success) {
    out << *status.last_success;
  } else {
    out << "none";
  }
  out << ", last_error: ";
  if (status.last_error) {
    out << '"' << *status.last_error << '"';
  } else {
    out << "none";
  }
  return out << " }";
}

SyncStatusPolicy::SyncStatusPolicy(Duration stale_after)
    : stale_after_(stale_after), status_{SyncState::Degraded, std::nullopt, std::string(NOT_RUN_YET)} {}

void SyncStatusPolicy::record_success(WallTime at) noexcept {
  status_.last_success = at;
  status_.last_error.reset();
  status_.state = SyncState::Healthy;
}

SyncStatus SyncStatusPolicy::status_at(WallTime now) const {
  SyncStatus snapshot = status_;
  if (snapshot.last_success) {
    const Duration elapsed = now.duration_since(*snapshot.last_success).value_or(Duration::ZERO);
    if (elapsed > stale_after_) {
      snapshot.state = SyncState::Stale;
    }
  }
  return snapshot;
}

}  // namespace service
