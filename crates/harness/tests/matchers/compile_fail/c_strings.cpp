// Must not compile: a matcher comparing two C strings would compare their addresses.

#include <vector>

#include "service/harness/harness.hpp"
#include "service/harness/matchers.hpp"

void compares_pointers() {
  const std::vector<const char*> names{"abc"};
  service::harness::expect_that(names, service::harness::contains("abc"));
}
