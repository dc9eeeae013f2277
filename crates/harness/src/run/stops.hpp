#pragma once
// Why the run stopped a test itself (its deadline, the run's budget, a thread or process that
// could not start, an outside signal, a child process that ended without a result), and the
// failure that says so. The run loop and its executors name the reason; its text is made here, once.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/events.hpp"
#include "run/threads/running_test.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace service::harness {

enum class Stop : std::uint8_t {
  TimedOut,
  OutOfTime,
  ThreadRefused,
  ProcessRefused,
  OutsideSignal,
  Lost,
  EndedBadly,
  TookDescriptor,  // the test ended with a report's descriptor closed or replaced
};

struct StopReason {
  Stop stop = Stop::TimedOut;
  std::string detail{};              // the system's error text, the signal's name, or how the process ended
  std::chrono::nanoseconds limit{};  // TimedOut: the timeout the test outlived, its own or --timeout's
};

// "12s".
[[nodiscard]] inline std::string whole_seconds(std::chrono::nanoseconds span) {
  return decimal_text(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + "s";
}

// The report's last line: "timed out after 3s", "stopped by SIGTERM", ...
[[nodiscard]] inline std::string stop_text(const StopReason& reason) {
  switch (reason.stop) {
    case Stop::TimedOut: return joined({"timed out after ", whole_seconds(reason.limit)});
    case Stop::OutOfTime: return "the run's time budget was about to run out";
    case Stop::ThreadRefused: return joined({"could not start a thread: ", reason.detail});
    case Stop::ProcessRefused: return joined({"could not start the test's process: ", reason.detail});
    case Stop::OutsideSignal: return joined({text::STOPPED_BY, reason.detail});
    case Stop::Lost: return joined({"lost: the test process ended without a result (", reason.detail, ")"});
    case Stop::EndedBadly: return joined({"the test passed, but its process then ended badly (", reason.detail, ")"});
    case Stop::TookDescriptor:
      return joined({"the test closed or replaced descriptor ", reason.detail,
                     ", which the harness writes a report to, and did not put it back"});
  }
  return reason.detail;
}

// What kind of failure a stop is.
[[nodiscard]] constexpr FailureKind failure_kind(Stop stop) noexcept {
  switch (stop) {
    case Stop::TimedOut: return FailureKind::Timeout;
    case Stop::Lost:
    case Stop::EndedBadly: return FailureKind::Exit;
    case Stop::OutOfTime:
    case Stop::ThreadRefused:
    case Stop::ProcessRefused:
    case Stop::OutsideSignal:
    case Stop::TookDescriptor: return FailureKind::Stop;
  }
  return FailureKind::Stop;
}

// What the result line says in parentheses, for the reasons a reader must see there.
[[nodiscard]] inline std::string stop_cause(const StopReason& reason) {
  switch (reason.stop) {
    case Stop::OutsideSignal: return stop_text(reason);
    case Stop::Lost: return reason.detail;
    case Stop::EndedBadly: return joined({reason.detail, " after the test passed"});
    case Stop::TookDescriptor: return joined({"closed or replaced report descriptor ", reason.detail});
    case Stop::TimedOut:
    case Stop::OutOfTime:
    case Stop::ThreadRefused:
    case Stop::ProcessRefused: return {};
  }
  return {};
}

// Adds a text of the harness's after what a test wrote, on lines of its own.
inline void append_report(CapturedOutput& output, std::string_view report) { output.add_line(report); }

// Shows failures after what a test wrote, on lines of their own.
[[gnu::cold]] inline void show_failures(CapturedOutput& output, const std::vector<Failure>& failures) {
  for (const Failure& failure : failures) {
    output.show(failure);
  }
}

// A test the run loop stopped, failed with its report at the end of what it wrote.
[[nodiscard, gnu::cold]] inline TestFinished stopped_test(const TestDescriptor& test, std::size_t index,
                                                          const StopReason& reason, CapturedOutput output,
                                                          std::chrono::nanoseconds elapsed) {
  TestFinished event{.test = &test, .index = index};
  TestResult& result = event.result;
  result.outcome = Outcome::Failed;
  result.output = std::move(output);
  result.failures.push_back(Failure{
      .kind = failure_kind(reason.stop), .thread = std::string(test.name.text), .statement = stop_text(reason)});
  show_failures(result.output, result.failures);
  result.elapsed = elapsed;
  result.cause = stop_cause(reason);
  return event;
}

}  // namespace service::harness
