// The scenario tests: the backoff curve, the staleness threshold, and the scheduler's interval
// with the runtime's health views.

#include "harness/harness.hpp"
#include "service/duration.hpp"
#include "service/scheduling/backoff_policy.hpp"

namespace {

using harness::check_eq;
using service::BackoffPolicy;
using service::Duration;

void scheduler_backoff_grows_delay_with_caps() {
  const BackoffPolicy policy{
      .base_delay = Duration::from_secs(10),
      .max_delay = Duration::from_secs(30),
      .max_attempts = 5,
  };
  check_eq(policy.delay_for_attempt(1), Duration::from_secs(10));
  check_eq(policy.delay_for_attempt(2), Duration::from_secs(20));
  check_eq(policy.delay_for_attempt(3), Duration::from_secs(30));
  check_eq(policy.delay_for_attempt(4), Duration::from_secs(30));
}

constexpr harness::TestDescriptor TESTS[] = {
    {.name = "scheduler_backoff_grows_delay_with_caps", .function = scheduler_backoff_grows_delay_with_caps},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }
