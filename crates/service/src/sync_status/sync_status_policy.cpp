/*
 * Keeps the latest sync status and renders it as text. Staleness is not stored: record_success()
 * saves the time of success, and status_at() works out Stale on a copy, so a query leaves the
 * policy unchanged.
 */
#include "service/sync_status/sync_status_policy.hpp"

#include <ostream>

#include "time_text.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, SyncState state) {
  using time_text::Raw;
  switch (state) {
    case SyncState::Healthy: return out << Raw{"Healthy"};
    case SyncState::Degraded: return out << Raw{"Degraded"};
    case SyncState::Stale: return out << Raw{"Stale"};
  }
  // Reached by a value outside the enumerators, such as one cast from an integer: 7 prints as
  // SyncState(7).
  return out << Raw{"SyncState("} << time_text::Decimal{static_cast<unsigned>(state)} << Raw{")"};
}

std::ostream& operator<<(std::ostream& out, const SyncStatus& status) {
  using time_text::Raw;
  out << Raw{"SyncStatus { state: "} << status.state << Raw{", last_success: "};
  if (status.last_success) {
    out << *status.last_success;
  } else {
    out << Raw{"none"};
  }
  out << Raw{", last_error: "};
  if (status.last_error) {
    out << Raw{"\""} << Raw{*status.last_error} << Raw{"\""};
  } else {
    out << Raw{"none"};
  }
  return out << Raw{" }"};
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
    // A clock set back to before the last success counts as zero elapsed, which cannot exceed the
    // limit. An age of exactly stale_after_ is not stale yet.
    const Duration elapsed = now.duration_since(*snapshot.last_success).value_or(Duration::ZERO);
    if (elapsed > stale_after_) {
      snapshot.state = SyncState::Stale;
    }
  }
  return snapshot;
}

}  // namespace service
