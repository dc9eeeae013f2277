#pragma once
// The run loop: starts the selected tests in order, each on a thread of its own named after
// the test, with never more test threads alive than the limit; captures their output; catches
// whatever ends a test at its boundary; and reports everything to a sink as events.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "harness/events.hpp"
#include "harness/selection.hpp"

namespace harness {

enum class CaptureMode : std::uint8_t { Capture, Passthrough };

[[nodiscard]] constexpr std::string_view to_string(CaptureMode mode) noexcept {
  switch (mode) {
    case CaptureMode::Capture: return "capture";
    case CaptureMode::Passthrough: return "passthrough";
  }
  return "unknown";
}

inline constexpr std::chrono::seconds DEFAULT_SLOW_THRESHOLD{60};

struct RunSettings {
  std::size_t thread_limit = 1;  // at least 1
  CaptureMode capture = CaptureMode::Capture;
  std::chrono::nanoseconds slow_threshold = DEFAULT_SLOW_THRESHOLD;  // a test running longer is announced once
  std::optional<std::uint64_t> shuffle_seed{};                       // passed on in RunStarted
};

Summary run_tests(const Selection& selection, const RunSettings& settings, EventSink& sink);

}  // namespace harness
