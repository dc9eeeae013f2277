#pragma once
// RuntimeState: a ServiceRuntime's state as a value, to keep across a restart: whether it has
// synced, its last success, the scheduler's interval and the activity count. Invariant of a
// state a runtime gives: synced exactly when there is a last success (ServiceRuntime::restore
// refuses any other).

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "service/duration.hpp"
#include "service/wall_time.hpp"

namespace service {

struct RuntimeState {
  bool synced = false;
  std::optional<WallTime> last_success{};  // the sync policy's recorded success
  Duration interval{};                     // the scheduler's current interval
  std::uint64_t activity_count = 0;

  friend constexpr bool operator==(const RuntimeState&, const RuntimeState&) noexcept = default;
};

std::ostream& operator<<(std::ostream& out, const RuntimeState& state);

}  // namespace service
