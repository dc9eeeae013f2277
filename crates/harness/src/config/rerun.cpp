#include "config/rerun.hpp"

namespace service::harness {

std::string rerun_options(const Options& options) {
  std::string command;
  command += " --exact";
  switch (options.ignored) {
    case IgnoredMode::Report: break;
    case IgnoredMode::RunOnly: command += " --ignored"; break;
    case IgnoredMode::RunAlso: command += " --include-ignored"; break;
  }
  if (options.isolate) {
    command += " --isolate";
  }
  if (options.nocapture) {
    command += " --nocapture";
  }
  if (options.timeout_seconds) {
    command += " --timeout " + std::to_string(*options.timeout_seconds);
  }
  if (options.retries != 0) {
    command += " --retries " + std::to_string(options.retries);
  }
  if (options.flaky_result == FlakyResult::Fail) {
    command += " --flaky-result fail";
  }
  if (options.repeat != 1) {
    command += " --repeat " + std::to_string(options.repeat);
  }
  return command;
}

}  // namespace service::harness
