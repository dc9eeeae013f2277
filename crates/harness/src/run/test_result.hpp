#pragma once
// TestResult: one finished test's result, in the one shape the run loops hand over, the run
// state keeps, the reports read and an isolated child's record carries. Its failures are values,
// in the order they were recorded; each report composes their text where it writes it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/harness/failure.hpp"

namespace service::harness {

enum class Outcome : std::uint8_t { Passed, Failed, Ignored };

[[nodiscard]] constexpr std::string_view to_string(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Failed: return "failed";
    case Outcome::Ignored: return "ignored";
  }
  return "unknown";
}

struct TestResult {
  Outcome outcome = Outcome::Passed;
  std::string output{};                   // what the test wrote, its failure report included; empty when not captured
  std::vector<Failure> failures{};        // why it failed, first to last; empty unless it failed
  std::string message{};                  // why it was ignored: the registry's message, or a runtime skip's reason
  std::chrono::nanoseconds elapsed{0};
  std::string cause{};                                 // why the harness failed it, for its result line: "signal SIGSEGV"
  std::uint32_t tries = 1;                             // with retries: the try that decided the outcome
  std::vector<std::vector<Failure>> failed_tries{};    // the failures of the tries before it, each try's own
  bool flaky = false;                       // failed, then passed on a retry
  std::uint32_t runs = 1;                   // with --repeat: the runs made, the failed one last
};

}  // namespace service::harness
