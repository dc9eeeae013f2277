#pragma once
// Watchdog: the deadlines of the tests and of the run in one place (how long a stopped child
// process is given to end is the process executor's). A test is announced once, over all its
// tries, when it has run longer than the slow threshold, and fails when it outlives its own
// timeout (its descriptor's) or else --timeout;
// the whole run ends shortly before the time budget a build system gave it (TEST_TIMEOUT) runs
// out. Time enters as values, so the run loop passes its clock's readings and tests their own.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/run_settings.hpp"

namespace service::harness {

// TEST_TIMEOUT's account is written this share of the budget before it runs out, at most
// MAX_BUDGET_MARGIN before.
inline constexpr int BUDGET_MARGIN_DIVISOR = 10;
inline constexpr std::chrono::seconds MAX_BUDGET_MARGIN{10};

// How long a run may go on of the budget a build system gave it: the budget less its margin.
[[nodiscard]] constexpr std::chrono::nanoseconds usable_budget(std::chrono::nanoseconds budget) noexcept {
  return budget - std::min<std::chrono::nanoseconds>(budget / BUDGET_MARGIN_DIVISOR, MAX_BUDGET_MARGIN);
}

class Watchdog {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Watchdog(const Deadlines& deadlines, TimePoint run_started) noexcept
      : deadlines_(deadlines), run_ends_(deadlines.budget ? run_started + usable_budget(*deadlines.budget) : NEVER) {}

  // How long a test whose descriptor gives `own_timeout_seconds` may run: that, else --timeout's
  // limit (none: as long as it takes).
  [[nodiscard]] std::optional<std::chrono::nanoseconds> timeout_for(std::uint32_t own_timeout_seconds) const noexcept {
    if (own_timeout_seconds != 0) {
      return std::chrono::seconds(own_timeout_seconds);
    }
    return deadlines_.timeout;
  }

  // Test `index`, whose descriptor gives `own_timeout_seconds`, started (or started a retry) at `now`.
  void started(std::size_t index, TimePoint now, std::uint32_t own_timeout_seconds = 0) {
    const std::optional<std::chrono::nanoseconds> timeout = timeout_for(own_timeout_seconds);
    watched_.push_back({.index = index,
                        .slow_at = now + deadlines_.slow_threshold,
                        .fails_at = timeout ? now + *timeout : NEVER,
                        .announced = std::find(announced_.begin(), announced_.end(), index) != announced_.end()});
  }

  // Test `index` ended, or was failed: nothing more is due for it.
  void ended(std::size_t index) noexcept {
    std::erase_if(watched_, [index](const Watched& watched) { return watched.index == index; });
  }

  // The next moment something falls due; none when nothing is watched and the run has no budget.
  [[nodiscard]] std::optional<TimePoint> next() const noexcept {
    TimePoint soonest = run_over_ ? NEVER : run_ends_;
    for (const Watched& watched : watched_) {
      soonest = std::min({soonest, watched.announced ? NEVER : watched.slow_at, watched.fails_at});
    }
    return soonest == NEVER ? std::nullopt : std::optional(soonest);
  }

  struct Due {
    std::vector<std::size_t> slow;       // to announce, each once
    std::vector<std::size_t> timed_out;  // to fail: they outlived their timeouts
    bool run_over = false;               // the run's budget is spent: stop everything, once
  };

  // What is due at `now`; a test that timed out is no longer watched.
  [[nodiscard]] Due due(TimePoint now) {
    Due due;
    if (run_ends_ != NEVER && !run_over_ && now >= run_ends_) {
      run_over_ = true;
      due.run_over = true;
    }
    for (Watched& watched : watched_) {
      if (watched.fails_at != NEVER && now >= watched.fails_at) {
        due.timed_out.push_back(watched.index);
      } else if (!watched.announced && now >= watched.slow_at) {
        watched.announced = true;
        announced_.push_back(watched.index);
        due.slow.push_back(watched.index);
      }
    }
    for (const std::size_t index : due.timed_out) {
      ended(index);
    }
    return due;
  }

 private:
  // No deadline: a plain value rather than an optional, which g++ at -O3 misjudges as unset.
  static constexpr TimePoint NEVER = TimePoint::max();

  struct Watched {
    std::size_t index;
    TimePoint slow_at;
    TimePoint fails_at;  // NEVER without a timeout
    bool announced = false;
  };

  Deadlines deadlines_;
  TimePoint run_ends_;                  // NEVER without a budget
  std::vector<std::size_t> announced_;  // announced as slow: a retry is not announced again
  bool run_over_ = false;
  std::vector<Watched> watched_;
};

}  // namespace service::harness
