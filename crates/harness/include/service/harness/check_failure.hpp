#pragma once
// CheckFailure: what a failed check throws. It is deliberately not a std::exception, so a
// test's own `catch (const std::exception&)` cannot swallow a failed check.

#include <string>
#include <utility>

#include "service/harness/source_location.hpp"

namespace service::harness {

class CheckFailure {
 public:
  CheckFailure(std::string message, SourceLocation where, bool recorded = false)
      : message_(std::move(message)), where_(where), recorded_(recorded) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] SourceLocation where() const noexcept { return where_; }
  // The failure is in a report already (the test's, or the run's), so catching it records nothing.
  [[nodiscard]] bool recorded() const noexcept { return recorded_; }

 private:
  std::string message_;
  SourceLocation where_;
  bool recorded_;
};

// What skip() throws to end the test; like CheckFailure, no std::exception.
struct SkipRequest {};

}  // namespace service::harness
