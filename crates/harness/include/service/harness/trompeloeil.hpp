#pragma once
// The trompeloeil adapter: a violated expectation of a trompeloeil mock becomes a failure of the
// running test, at the expectation's file and line, in the report of every format and mode.
// Optional: include it (after or instead of <trompeloeil.hpp>) in any one file of a test program
// that uses trompeloeil; the harness itself never includes it, and needs nothing else installed.
//
// A call no expectation allows, or one out of sequence, fails the test at once, as `check` does:
// the call throws, so the code under test goes no further. An expectation left unmet when it goes
// out of scope fails the test and lets it go on, as `expect` does, since it is reported from a
// destructor. While another exception unwinds the stack nothing is thrown, and a violation fails
// the test as an unmet expectation does.

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <trompeloeil.hpp>

#include "service/harness/check.hpp"
#include "service/harness/source_location.hpp"

namespace service::harness::detail {

// What the failure says before trompeloeil's own account of the call or the expectation.
inline constexpr std::string_view MOCK_VIOLATION = "mock expectation violated";

// trompeloeil's line numbers are unsigned long; a position keeps 32 bits, and clamps.
[[nodiscard]] constexpr std::uint32_t mock_line(unsigned long line) noexcept {
  return line > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(line);
}

inline void report_mock_violation(trompeloeil::severity severity, const char* file, unsigned long line,
                                  const std::string& account) {
  const bool fatal = severity == trompeloeil::severity::fatal && std::uncaught_exceptions() == 0;
  // A call no expectation matches has no position (line 0): only the account names it.
  const SourceLocation where{.file = file != nullptr ? file : "", .line = mock_line(line), .column = 0};
  std::string_view text = account;
  while (!text.empty() && text.back() == '\n') {  // the report ends its lines itself
    text.remove_suffix(1);
  }
  report_plain(fatal ? Severity::Fatal : Severity::NonFatal, MOCK_VIOLATION, text, where);
}

// Installed once per program, before main, whichever files include this header.
inline const bool MOCK_REPORTER_INSTALLED = [] {
  trompeloeil::set_reporter(report_mock_violation);
  return true;
}();

}  // namespace service::harness::detail
