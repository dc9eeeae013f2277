// A consumer that builds the library from source as a subdirectory.

#include <cstdio>
#include <service/scheduling/backoff_policy.hpp>

int main() {
  const service::BackoffPolicy policy{.base_delay = service::Duration::from_secs(10),
                                      .max_delay = service::Duration::from_secs(30)};
  const bool capped = policy.delay_for_attempt(3) == service::Duration::from_secs(30);
  std::puts(capped ? "backoff capped" : "backoff not capped");
  return capped ? 0 : 1;
}
