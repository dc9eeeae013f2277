#pragma once
// TestOutcome: how a test ended, as every report and a reporter of one's own name it. A test
// that was selected but never ran has no outcome: the run's end counts it as not run.

#include <cstdint>
#include <string_view>

namespace service::harness {

enum class TestOutcome : std::uint8_t { Passed, Failed, Ignored };

[[nodiscard]] constexpr std::string_view to_string(TestOutcome outcome) noexcept {
  switch (outcome) {
    case TestOutcome::Passed: return "passed";
    case TestOutcome::Failed: return "failed";
    case TestOutcome::Ignored: return "ignored";
  }
  return "unknown";
}

}  // namespace service::harness
