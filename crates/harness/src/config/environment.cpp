/*
 * Takes a snapshot of the run's environment variables, resolving paths at once and leaving numbers
 * as text for parse_options to check and word errors about.
 */
#include "config/environment.hpp"

#include "platform/platform.hpp"

namespace service::harness {

std::optional<std::string> env_path(const char* name) {
  std::optional<std::string> value = platform::env_value(name);
  if (value) {
    // Resolved against the directory current at this call; an absent value skips this and stays
    // absent.
    value = platform::absolute_path(*value);
  }
  return value;
}

Environment read_environment() {
  // NO_COLOR is reduced to whether env_value gives a value, whatever it says.
  return {
      .test_total_shards = platform::env_value("TEST_TOTAL_SHARDS"),
      .test_shard_index = platform::env_value("TEST_SHARD_INDEX"),
      .gtest_total_shards = platform::env_value("GTEST_TOTAL_SHARDS"),
      .gtest_shard_index = platform::env_value("GTEST_SHARD_INDEX"),
      .test_timeout = platform::env_value("TEST_TIMEOUT"),
      .shard_status_file = env_path("TEST_SHARD_STATUS_FILE"),
      .xml_output_file = env_path("XML_OUTPUT_FILE"),
      .premature_exit_file = env_path("TEST_PREMATURE_EXIT_FILE"),
      .test_filter = platform::env_value("TESTBRIDGE_TEST_ONLY"),
      .no_color = platform::env_value("NO_COLOR").has_value(),
  };
}

}  // namespace service::harness
