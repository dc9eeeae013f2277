#pragma once
// Failure: why a test failed, as a value from where it happened to the report that writes it.
// A failed check, an exception that escaped the test, a death statement, the harness stopping
// a test, a crash or an early exit all make one; the result keeps it in parts, and each report
// composes the text it writes from those parts, so that no report reads another's text back.
// Its texts are already bounded and escaped as a report shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/harness/source_location.hpp"

namespace service::harness {

enum class FailureKind : std::uint8_t {
  Check,           // a check failed
  Exception,       // an exception escaped the test
  DeathStatement,  // a death statement's child did not end as predicted, or the statement could not run
  Timeout,         // the test outlived its --timeout
  Stop,            // the harness stopped it: the run's budget, an outside signal, no thread or process
  Crash,           // a signal ended it, or its process
  Exit,            // it called exit, or its process ended without a result
  Terminate,       // std::terminate
  Memory,          // memory ran out
};

[[nodiscard]] constexpr std::string_view to_string(FailureKind kind) noexcept {
  switch (kind) {
    case FailureKind::Check: return "check";
    case FailureKind::Exception: return "exception";
    case FailureKind::DeathStatement: return "death statement";
    case FailureKind::Timeout: return "timeout";
    case FailureKind::Stop: return "stop";
    case FailureKind::Crash: return "crash";
    case FailureKind::Exit: return "exit";
    case FailureKind::Terminate: return "terminate";
    case FailureKind::Memory: return "memory";
  }
  return "unknown";
}

// One labelled piece after the statement: a compared value ("  left", " right"), a matcher's
// explanation, a difference. The label keeps the alignment it is shown with.
struct FailurePart {
  std::string label;
  std::string text;

  friend bool operator==(const FailurePart&, const FailurePart&) = default;
};

struct Failure {
  FailureKind kind = FailureKind::Check;
  std::optional<SourceLocation> where{};  // the failed check's or death statement's position, or the table's
                                          // whose row threw; none for an exception out of the test or an ending
  std::string thread{};                   // the name of the thread it happened on: the test's own, a
                                          // harness::Thread's, "<unnamed>" for another; empty for a fixed text
  std::string statement{};                // the report's first line, without the message: "assertion `left ==
                                          // right` failed", "timed out after 3s", "signal SIGSEGV"
  std::string message{};                  // the message the check or death statement was given; empty if none
  std::vector<FailurePart> parts{};       // the compared values or the matcher's explanation
  std::vector<std::string> contexts{};    // every context on its thread in force, outermost first
  std::string diff{};                     // lines below the statement, each after a newline: those two compared
                                          // texts differ in, or how a death statement's child ended and wrote
  std::string note{};                     // a line the statement needs after it: an ending's detail
  bool attributed = false;                // raised on a thread no test owns, and given to the only running
                                          // test: its position is not the test's own

  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace service::harness
