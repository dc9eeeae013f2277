#pragma once
// RunSettings: what the options ask of the run itself, in the shapes the run loop, its executors
// and the run state take; made once from the options (run_settings), so that each option
// reaches the run through this one value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "config/options.hpp"

namespace service::harness {

inline constexpr std::chrono::seconds DEFAULT_SLOW_THRESHOLD{60};

enum class CaptureMode : std::uint8_t { Capture, Passthrough };

struct Deadlines {
  std::chrono::nanoseconds slow_threshold = DEFAULT_SLOW_THRESHOLD;  // a test running longer is announced once
  std::optional<std::chrono::nanoseconds> timeout{};                 // a test running longer fails
  std::optional<std::chrono::nanoseconds> budget{};  // the whole run's, as given (the margin is the watchdog's)
};

struct RunSettings {
  std::size_t thread_limit = 1;  // at least 1
  CaptureMode capture = CaptureMode::Capture;
  Deadlines deadlines{};        // the slow notice, --timeout and TEST_TIMEOUT
  std::uint32_t max_tries = 1;  // a failed test runs again until this many
  std::uint32_t runs = 1;       // a passed test runs again until this many
  FlakyResult flaky_result = FlakyResult::Pass;
  bool fail_fast = false;           // no test starts after one has failed
  bool keep_passed_output = false;  // --show-output: passed tests' output is kept for the reports
};

// The run's settings from parsed, settled options; a thread limit left open is one per hardware thread.
[[nodiscard]] RunSettings run_settings(const Options& options);

}  // namespace service::harness
