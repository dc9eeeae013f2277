#pragma once
// failure_of: runs a body that must fail a check, and returns the failure's report, so a test of
// the checks themselves can compare what a failure says; ReportCase, a table's row of such bodies.

#include <stdexcept>
#include <string>
#include <string_view>

#include "run/threads/running_test.hpp"
#include "service/harness/check_failure.hpp"

namespace service::harness::testing {

template <class Body>
std::string failure_of(Body body) {
  const UnrecordedChecks unrecorded;  // inspected here, not the test's failure
  try {
    body();
  } catch (const CheckFailure& failure) {
    return failure.message();
  }
  throw std::logic_error("the check did not fail");
}

// A row of a table of failing checks: the body that fails, and the report its failure makes.
struct ReportCase {
  std::string_view name;
  void (*body)();
  std::string_view report;
};

}  // namespace service::harness::testing
