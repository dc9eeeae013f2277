#include "service/scheduling/backoff_policy.hpp"

#include <ostream>

namespace service {

std::ostream& operator<<(std::ostream& out, const BackoffPolicy& policy) {
  return out << "BackoffPolicy { base_delay: " << policy.base_delay << ", max_delay: " << policy.max_delay
             << ", max_attempts: " << policy.max_attempts << " }";
}

}  // namespace service
