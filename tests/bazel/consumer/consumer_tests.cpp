// A test file of another workspace: the library and the harness through their public headers.

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/scheduling/backoff_policy.hpp"

namespace {

void backoff_doubles_up_to_its_cap() {
  const service::BackoffPolicy policy{
      .base_delay = service::Duration::from_secs(15), .max_delay = service::Duration::from_secs(40), .max_attempts = 5};
  service::harness::check_eq(policy.delay_for_attempt(2), service::Duration::from_secs(30));
  service::harness::check_eq(policy.delay_for_attempt(3), service::Duration::from_secs(40));
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "backoff_doubles_up_to_its_cap", .function = backoff_doubles_up_to_its_cap},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
