#pragma once
// SyncStatusPolicy: remembers the last successful synchronisation and reports, for any instant
// it is asked about, whether the synchronisation is Healthy, Degraded or Stale. Staleness is
// never stored: status_at computes it from the instant passed in and leaves the policy as it is.
// A query instant before the last success counts as zero elapsed time, never as an error.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "service/duration.hpp"
#include "service/wall_time.hpp"

namespace service {

enum class SyncState : std::uint8_t { Healthy, Degraded, Stale };

// The lowercase label monitoring shows: "healthy", "degraded" or "stale".
[[nodiscard]] constexpr std::string_view label(SyncState state) noexcept {
  switch (state) {
    case SyncState::Healthy: return "healthy";
    case SyncState::Degraded: return "degraded";
    case SyncState::Stale: return "stale";
  }
  return "unknown";
}

// Debug rendering: "Healthy", "Degraded" or "Stale".
std::ostream& operator<<(std::ostream& out, SyncState state);

// A snapshot; it owns its copy of the error text.
struct SyncStatus {
  SyncState state = SyncState::Degraded;
  std::optional<WallTime> last_success{};
  std::optional<std::string> last_error{};

  [[nodiscard]] std::string_view label() const noexcept { return service::label(state); }

  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncStatus& status);

class SyncStatusPolicy {
 public:
  static constexpr std::string_view NOT_RUN_YET = "sync has not run yet";

  // `stale_after` is the largest span since the last success that still counts as fresh.
  explicit SyncStatusPolicy(Duration stale_after);

  // Replaces the last success with `at` (even an earlier instant) and clears the error.
  void record_success(WallTime at) noexcept;

  // Stale when strictly more than stale_after has passed since the last success.
  [[nodiscard]] SyncStatus status_at(WallTime now) const;

  [[nodiscard]] Duration stale_after() const noexcept { return stale_after_; }
  // The recorded status: Degraded before the first success, Healthy after it, never Stale.
  [[nodiscard]] const SyncStatus& status() const noexcept { return status_; }

 private:
  Duration stale_after_;
  SyncStatus status_;
};

}  // namespace service
