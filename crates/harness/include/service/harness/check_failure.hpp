#pragma once
// CheckFailure: what a failed check throws. It is deliberately not a std::exception, so a
// test's own `catch (const std::exception&)` cannot swallow a failed check.

#include <string>
#include <utility>

#include "service/harness/source_location.hpp"

namespace service::harness {

class CheckFailure {
 public:
  CheckFailure(std::string message, SourceLocation where) : message_(std::move(message)), where_(where) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] SourceLocation where() const noexcept { return where_; }

 private:
  std::string message_;
  SourceLocation where_;
};

// What skip() throws to end the test; like CheckFailure, no std::exception.
struct SkipRequest {};

}  // namespace service::harness
