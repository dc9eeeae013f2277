#pragma once
// TestResult: one finished test's result, in the one shape the executors hand over, the run
// state keeps, the reports read and an isolated child's record carries. Its failures are values,
// in the order they were recorded; each report composes their text where it writes it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/harness/failure.hpp"
#include "service/harness/outcome.hpp"

namespace service::harness {

using Outcome = TestOutcome;

// A failure shown among a test's lines: where in the text it goes (at a line's start), and the
// failure, which ends that line.
struct ShownFailure {
  std::size_t at = 0;
  Failure failure;
};

// What a test wrote, and the failures shown among its lines, in the order it all happened. The
// failures stay values, composed only by a report that writes the output; the text holds the
// line breaks that set them apart.
struct CapturedOutput {
  std::string text{};
  std::vector<ShownFailure> shown{};

  CapturedOutput() = default;
  // Text alone: what a child process wrote, through a pipe.
  CapturedOutput(std::string written) noexcept : text(std::move(written)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool empty() const noexcept { return text.empty() && shown.empty(); }
  // Shows `failure` after what was written so far, on lines of its own.
  void show(Failure failure) {
    if (!text.empty() && text.back() != '\n') {
      text += '\n';
    }
    shown.push_back({.at = text.size(), .failure = std::move(failure)});
  }
  // Adds `later` after what is here, its failures shown where they were in it.
  void append(CapturedOutput&& later) {
    const std::size_t offset = text.size();
    text += later.text;
    for (ShownFailure& each : later.shown) {
      each.at += offset;
      shown.push_back(std::move(each));
    }
  }
  // Adds a text the harness writes after the test's output, on lines of its own.
  void add_line(std::string_view line) {
    if (!at_line_start()) {
      text += '\n';
    }
    text += line;
    text += '\n';
  }

 private:
  [[nodiscard]] bool at_line_start() const noexcept {
    return (shown.empty() || shown.back().at != text.size()) ? text.empty() || text.back() == '\n' : true;
  }
};

struct TestResult {
  Outcome outcome = Outcome::Passed;
  CapturedOutput output{};          // what the test wrote, its failures shown in it; empty when not captured
  std::vector<Failure> failures{};  // why it failed, first to last; empty unless it failed
  std::string message{};            // why it was ignored: the registry's message, or a runtime skip's reason
  std::chrono::nanoseconds elapsed{0};
  std::string cause{};                               // why the harness failed it, for its result line: "signal SIGSEGV"
  std::uint32_t tries = 1;                           // with retries: the try that decided the outcome
  std::vector<std::vector<Failure>> failed_tries{};  // the failures of the tries before it, each try's own
  bool flaky = false;                                // failed, then passed on a retry
  std::uint32_t runs = 1;                            // with --repeat: the runs made, the failed one last
};

}  // namespace service::harness
