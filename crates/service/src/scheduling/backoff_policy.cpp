/*
 * Prints a BackoffPolicy as one line of named fields, using Decimal so that stream flags do not
 * alter max_attempts.
 */
#include "service/scheduling/backoff_policy.hpp"

#include <ostream>

#include "time_text.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, const BackoffPolicy& policy) {
  using time_text::Raw;
  return out << Raw{"BackoffPolicy { base_delay: "} << policy.base_delay << Raw{", max_delay: "} << policy.max_delay
             << Raw{", max_attempts: "} << time_text::Decimal{policy.max_attempts} << Raw{" }"};
}

}  // namespace service
