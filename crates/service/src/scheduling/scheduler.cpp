/*
 * Prints a scheduler and its configuration as nested one-line text. The Scheduler inserter calls
 * the SchedulerConfig one, which inserts the backoff policy in turn, so a change to an inner
 * rendering shows in the outer text.
 */
#include "service/scheduling/scheduler.hpp"

#include <ostream>

#include "time_text.hpp"

namespace service {

std::ostream& operator<<(std::ostream& out, const SchedulerConfig& config) {
  using time_text::Raw;
  return out << Raw{"SchedulerConfig { base_interval: "} << config.base_interval << Raw{", min_interval: "}
             << config.min_interval << Raw{", max_interval: "} << config.max_interval << Raw{", backoff: "}
             << config.backoff << Raw{" }"};
}

std::ostream& operator<<(std::ostream& out, const Scheduler& scheduler) {
  using time_text::Raw;
  return out << Raw{"Scheduler { config: "} << scheduler.config() << Raw{", current_interval: "}
             << scheduler.current_interval() << Raw{" }"};
}

}  // namespace service
