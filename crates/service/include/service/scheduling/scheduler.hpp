#pragma once
// Scheduler: the interval its owner should wait before the next synchronisation.
// A failure widens it by the backoff delay up to max_interval; a success narrows it by
// SUCCESS_STEP down to min_interval. Each operation applies only its own bound, and the
// configuration is taken as given (min above max, or a base outside the range, is allowed).
// With jitter, a failure adds the delay drawn in its scheme's range (jitter.hpp) instead, so the
// interval becomes min(max_interval, current + drawn): it never passes the ceiling. The scheduler
// holds the JitterState its decorrelated draws grow from, which a restart restores.

#include <cstdint>
#include <iosfwd>

#include "service/duration.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/jitter.hpp"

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

  // As on_failure(attempt), with the delay drawn from `random` in the scheme's range; Jitter::None
  // draws nothing and gives the plain interval exactly.
  template <RandomBitSource Random>
  constexpr Duration on_failure(std::uint32_t attempt, Jitter jitter, Random& random) {
    const Duration delay = config_.backoff.delay_for_attempt(attempt, jitter, jitter_state_, random);
    const Duration candidate = current_interval_.saturating_add(delay);
    current_interval_ = candidate > config_.max_interval ? config_.max_interval : candidate;
    return current_interval_;
  }

  // Returns the new interval.
  constexpr Duration on_success() noexcept {
    const Duration candidate = current_interval_.saturating_sub(SUCCESS_STEP);
    current_interval_ = candidate < config_.min_interval ? config_.min_interval : candidate;
    return current_interval_;
  }

  // Resumes at a saved interval, raised to min_interval and then lowered to max_interval, so that
  // a configuration changed since the save still bounds it; returns the new interval.
  constexpr Duration restore_interval(Duration interval) noexcept {
    const Duration raised = interval < config_.min_interval ? config_.min_interval : interval;
    current_interval_ = raised > config_.max_interval ? config_.max_interval : raised;
    return current_interval_;
  }

  [[nodiscard]] constexpr const JitterState& jitter_state() const noexcept { return jitter_state_; }
  // Resumes the decorrelated draws from a saved state.
  constexpr void restore_jitter_state(JitterState state) noexcept { jitter_state_ = state; }

  friend constexpr bool operator==(const Scheduler&, const Scheduler&) noexcept = default;

 private:
  SchedulerConfig config_;
  Duration current_interval_;
  JitterState jitter_state_{};
};

std::ostream& operator<<(std::ostream& out, const SchedulerConfig& config);
std::ostream& operator<<(std::ostream& out, const Scheduler& scheduler);

}  // namespace service
