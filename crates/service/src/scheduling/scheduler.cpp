#include "service/scheduling/scheduler.hpp"

#include <ostream>

namespace service {

std::ostream& operator<<(std::ostream& out, const SchedulerConfig& config) {
  return out << "SchedulerConfig { base_interval: " << config.base_interval << ", min_interval: " << config.min_interval
             << ", max_interval: " << config.max_interval << ", backoff: " << config.backoff << " }";
}

std::ostream& operator<<(std::ostream& out, const Scheduler& scheduler) {
  return out << "Scheduler { config: " << scheduler.config() << ", current_interval: " << scheduler.current_interval()
             << " }";
}

}  // namespace service
