/*
 * Translates parsed options into the run's settings, filling an open thread limit from the
 * hardware.
 */
#include "config/run_settings.hpp"

#include "platform/platform.hpp"

namespace service::harness {

RunSettings run_settings(const Options& options) {
  // Tries count the first run too, so 2 retries give max_tries 3, while repeat is already a total.
  return {
      .thread_limit = options.test_threads.value_or(platform::hardware_threads()),
      .capture = options.nocapture ? CaptureMode::Passthrough : CaptureMode::Capture,
      .deadlines = {.timeout = options.timeout, .budget = options.budget},
      .max_tries = options.retries + 1,
      .runs = options.repeat,
      .flaky_result = options.flaky_result,
      .fail_fast = options.fail_fast,
      .keep_passed_output = options.show_output,
  };
}

}  // namespace service::harness
