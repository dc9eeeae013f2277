#pragma once
// The environment variables that shape a run, read once at the start, so that parsing and
// running stay pure. Every path among them is made absolute then: a test that changes
// directory moves nothing.

#include <optional>
#include <string>

namespace service::harness {

// The environment variables that shape a run, The sharding protocols of CI and build systems: TEST_* first, then
// GTEST_*; options win.
struct Environment {
  std::optional<std::string> test_total_shards{};
  std::optional<std::string> test_shard_index{};
  std::optional<std::string> gtest_total_shards{};
  std::optional<std::string> gtest_shard_index{};
  std::optional<std::string> test_timeout{};  // seconds the build system gives the whole run
  std::optional<std::string> shard_status_file{};
  std::optional<std::string> xml_output_file{};
  std::optional<std::string> premature_exit_file{};
  std::optional<std::string> test_filter{};  // TESTBRIDGE_TEST_ONLY: the filter when the command line has none
  bool no_color = false;
};

// Read once, before any test runs: cold, so it is compiled for size.
[[nodiscard, gnu::cold]] Environment read_environment();

// The variable's value as an absolute path; nothing when it is unset or empty.
[[nodiscard]] std::optional<std::string> env_path(const char* name);

}  // namespace service::harness
