// The backoff policy and the adaptive scheduler: worked values, saturation and bounds.

#include <cstdint>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/scheduler.hpp"

namespace {

using service::BackoffPolicy;
using service::Duration;
using service::Scheduler;
using service::SchedulerConfig;
using service::harness::check_eq;

constexpr Duration secs(std::uint64_t seconds) { return Duration::from_secs(seconds); }

constexpr std::uint32_t U32_MAX = 4'294'967'295U;

void saturating_pow2_is_exact_until_it_saturates() {
  struct Case {
    std::uint32_t exponent;
    std::uint32_t expected;
  };
  const std::vector<Case> cases{
      {0, 1}, {1, 2}, {10, 1'024}, {31, 2'147'483'648U}, {32, U32_MAX}, {33, U32_MAX}, {U32_MAX, U32_MAX},
  };
  for (const Case& item : cases) {
    check_eq(service::saturating_pow2(item.exponent), item.expected);
  }
}

void backoff_doubles_per_attempt_up_to_the_cap() {
  struct Case {
    BackoffPolicy policy;
    std::uint32_t attempt;
    Duration expected;
  };
  const BackoffPolicy short_cap{.base_delay = secs(10), .max_delay = secs(30), .max_attempts = 5};
  const BackoffPolicy defaults{.base_delay = secs(15), .max_delay = secs(120), .max_attempts = 3};
  const BackoffPolicy uncapped{.base_delay = Duration(0, 1), .max_delay = Duration::MAX};
  const std::vector<Case> cases{
      {short_cap, 0, secs(0)},
      {short_cap, 1, secs(10)},
      {short_cap, 2, secs(20)},
      {short_cap, 3, secs(30)},  // 40 s capped
      {short_cap, 4, secs(30)},
      {short_cap, 5, secs(30)},
      {short_cap, 33, secs(30)},
      {defaults, 0, secs(0)},
      {defaults, 1, secs(15)},
      {defaults, 2, secs(30)},
      {defaults, 3, secs(60)},
      {defaults, 4, secs(120)},  // equal to the cap: returned as computed
      {defaults, 5, secs(120)},  // 240 s capped; max_attempts 3 changes nothing
      {defaults, 33, secs(120)},
      {defaults, U32_MAX, secs(120)},
      // Attempt 32 doubles 31 times; from attempt 33 on the factor saturates at 2^32 - 1.
      {uncapped, 32, Duration(2, 147'483'648)},
      {uncapped, 33, Duration(4, 294'967'295)},
      {uncapped, 1'000, Duration(4, 294'967'295)},
      // A fractional base doubles exactly, carrying nanoseconds into seconds.
      {{.base_delay = Duration(1, 500'000'000), .max_delay = secs(60)}, 2, secs(3)},
      {{.base_delay = Duration(1, 500'000'000), .max_delay = secs(60)}, 3, secs(6)},
      // Zero base or zero cap: zero for every attempt.
      {{.base_delay = secs(0), .max_delay = secs(60)}, 7, secs(0)},
      {{.base_delay = secs(10), .max_delay = secs(0)}, 1, secs(0)},
      // A base above the cap gives the cap for every attempt but 0.
      {{.base_delay = secs(100), .max_delay = secs(60)}, 0, secs(0)},
      {{.base_delay = secs(100), .max_delay = secs(60)}, 1, secs(60)},
      // The product saturates at Duration::MAX instead of wrapping.
      {{.base_delay = Duration::MAX, .max_delay = Duration::MAX}, 2, Duration::MAX},
      {{.base_delay = secs(1ULL << 40U), .max_delay = Duration::MAX}, 40, Duration::MAX},
  };
  for (const Case& item : cases) {
    check_eq(item.policy.delay_for_attempt(item.attempt), item.expected);
  }
  static_assert(BackoffPolicy{.base_delay = secs(10), .max_delay = secs(30)}.delay_for_attempt(3) == secs(30));
}

constexpr SchedulerConfig DEFAULTS{
    .base_interval = secs(300),
    .min_interval = secs(240),
    .max_interval = secs(900),
    .backoff = {.base_delay = secs(15), .max_delay = secs(120), .max_attempts = 3},
};

struct Step {
  enum Kind : std::uint8_t { Failure, Success } kind;
  std::uint32_t attempt;
  Duration expected;
};

// Applies each step, checking the returned interval and the one reported afterwards.
void replay(SchedulerConfig config, const std::vector<Step>& steps) {
  Scheduler scheduler(config);
  check_eq(scheduler.current_interval(), config.base_interval);
  for (const Step& step : steps) {
    const Duration returned = step.kind == Step::Failure ? scheduler.on_failure(step.attempt) : scheduler.on_success();
    check_eq(returned, step.expected);
    check_eq(scheduler.current_interval(), step.expected);
  }
}

void scheduler_follows_the_worked_sequence() {
  replay(DEFAULTS, {
                       {Step::Failure, 1, secs(315)},
                       {Step::Success, 0, secs(285)},
                       {Step::Success, 0, secs(255)},
                       {Step::Success, 0, secs(240)},  // 225 s raised to the floor
                       {Step::Failure, 4, secs(360)},
                       {Step::Failure, 5, secs(480)},
                       {Step::Failure, 5, secs(600)},
                       {Step::Failure, 5, secs(720)},
                       {Step::Failure, 5, secs(840)},
                       {Step::Failure, 5, secs(900)},  // 960 s capped
                   });
}

void scheduler_applies_only_each_operations_own_bound() {
  SchedulerConfig above_max = DEFAULTS;
  above_max.base_interval = secs(1'000);
  // A failure that adds nothing still caps; successes step down by 30 s, not to the ceiling.
  replay(above_max, {{Step::Failure, 0, secs(900)}});
  replay(above_max, {{Step::Success, 0, secs(970)}, {Step::Success, 0, secs(940)}});

  SchedulerConfig below_min = DEFAULTS;
  below_min.base_interval = secs(100);
  // Failures never lift the interval to the floor; a success does.
  replay(below_min, {{Step::Failure, 0, secs(100)}, {Step::Failure, 1, secs(115)}, {Step::Success, 0, secs(240)}});

  SchedulerConfig at_ceiling = DEFAULTS;
  at_ceiling.base_interval = secs(900);
  replay(at_ceiling, {{Step::Failure, 0, secs(900)}, {Step::Success, 0, secs(870)}});

  SchedulerConfig at_floor = DEFAULTS;
  at_floor.base_interval = secs(270);
  replay(at_floor, {{Step::Success, 0, secs(240)}, {Step::Success, 0, secs(240)}, {Step::Failure, 1, secs(255)}});

  // Under 30 s a success gives zero before the floor, and a zero floor keeps it.
  replay({.base_interval = secs(20), .max_interval = secs(900), .backoff = DEFAULTS.backoff},
         {{Step::Success, 0, secs(0)}, {Step::Success, 0, secs(0)}});
  replay({.base_interval = Duration(29, 999'999'999), .min_interval = Duration(0, 1), .max_interval = secs(900)},
         {{Step::Success, 0, Duration(0, 1)}});

  // Min above max is accepted as given: each bound still applies alone.
  replay({.base_interval = secs(500), .min_interval = secs(800), .max_interval = secs(600)},
         {{Step::Success, 0, secs(800)}, {Step::Failure, 0, secs(600)}});

  // The sum saturates at Duration::MAX rather than wrapping below the ceiling.
  replay({.base_interval = Duration::MAX,
          .max_interval = Duration::MAX,
          .backoff = {.base_delay = secs(1), .max_delay = secs(1)}},
         {{Step::Failure, 1, Duration::MAX}});
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "saturating_pow2_is_exact_until_it_saturates", .function = saturating_pow2_is_exact_until_it_saturates},
    {.name = "backoff_doubles_per_attempt_up_to_the_cap", .function = backoff_doubles_per_attempt_up_to_the_cap},
    {.name = "scheduler_follows_the_worked_sequence", .function = scheduler_follows_the_worked_sequence},
    {.name = "scheduler_applies_only_each_operations_own_bound",
     .function = scheduler_applies_only_each_operations_own_bound},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
