#pragma once
// Scheduler: the interval its owner should wait before the next synchronisation.
// A failure widens it by the backoff delay up to max_interval; a success narrows it by
// SUCCESS_STEP down to min_interval. Each operation applies only its own bound, and the
// configuration is taken as given (min above max, or a base outside the range, is allowed).

#include <cstdint>
#include <iosfwd>

#include "service/duration.hpp"
#include "service/scheduling/backoff_policy.hpp"

namespace service {

inline constexpr Duration SUCCESS_STEP = Duration::from_secs(30);

struct SchedulerConfig {
  Duration base_interval{};  // in force at creation, unclamped
  Duration min_interval{};   // floor applied after a success
  Duration max_interval{};   // ceiling applied after a failure
  BackoffPolicy backoff{};

  friend constexpr bool operator==(const SchedulerConfig&, const SchedulerConfig&) noexcept = default;
};

class Scheduler {
 public:
  constexpr explicit Scheduler(SchedulerConfig config) noexcept
      : config_(config), current_interval_(config.base_interval) {}

  [[nodiscard]] constexpr const SchedulerConfig& config() const noexcept { return config_; }
  [[nodiscard]] constexpr Duration current_interval() const noexcept { return current_interval_; }

  // `attempt` is the caller's count of consecutive failures; returns the new interval.
  constexpr Duration on_failure(std::uint32_t attempt) noexcept {
    const Duration candidate = current_interval_.saturating_add(config_.backoff.delay_for_attempt(attempt));
    current_interval_ = candidate > config_.max_interval ? config_.max_interval : candidate;
    return current_interval_;
  }

  // Returns the new interval.
  constexpr Duration on_success() noexcept {
    const Duration candidate = current_interval_.saturating_sub(SUCCESS_STEP);
    current_interval_ = candidate < config_.min_interval ? config_.min_interval : candidate;
    return current_interval_;
  }

  friend constexpr bool operator==(const Scheduler&, const Scheduler&) noexcept = default;

 private:
  SchedulerConfig config_;
  Duration current_interval_;
};

std::ostream& operator<<(std::ostream& out, const SchedulerConfig& config);
std::ostream& operator<<(std::ostream& out, const Scheduler& scheduler);

}  // namespace service
