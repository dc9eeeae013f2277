/*
 * Calls one test function and turns its return or its exception into a result, reversed for a test
 * that is expected to fail. Each report goes to std::cerr as soon as it is known and before the
 * expectation is applied, so a test that fails as expected still leaves its report in the output
 * while its result is a pass.
 */
#include "test_boundary.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "harness/check_failure.hpp"

namespace harness {
namespace {

constexpr std::string_view NOT_FAILED_AS_EXPECTED = "test did not fail as expected";
constexpr std::string_view NO_FUNCTION = "no test function registered";
constexpr std::string_view NON_STANDARD_EXCEPTION = "exception not derived from std::exception";

std::string header(const TestDescriptor& test) { return "thread '" + std::string(test.name.text) + "' failed"; }

// Runs the test; returns its failure report, or nothing when it returned normally.
std::optional<std::string> invoke(const TestDescriptor& test) {
  try {
    test.function();
    return std::nullopt;
  } catch (const CheckFailure& failure) {
    const SourceLocation& where = failure.where();
    return header(test) + " at " + std::string(where.file) + ':' + std::to_string(where.line) + ':' +
           std::to_string(where.column) + ":\n" + failure.message();
  } catch (const std::exception& error) {
    return header(test) + ":\n" + error.what();
  } catch (const char* text) {
    // A null pointer can be thrown as text too, and appending it to a string would be undefined.
    return header(test) + ":\n" + (text != nullptr ? text : "(null)");
  } catch (const std::string& text) {
    return header(test) + ":\n" + text;
  } catch (...) {
    return header(test) + ":\n" + std::string(NON_STANDARD_EXCEPTION);
  }
}

}  // namespace

BoundaryResult run_at_boundary(const TestDescriptor& test) {
  // Such a test is never called and gets the default result: passed, with no report.
  if (test.compile_only || test.no_run) {
    return {};
  }
  std::optional<std::string> failure =
      test.function != nullptr ? invoke(test) : header(test) + ":\n" + std::string(NO_FUNCTION);
  if (failure) {
    std::cerr << *failure << '\n';
  }
  // The null check keeps a test without a function failed: otherwise its missing function would
  // count as the expected failure.
  if (test.function != nullptr && test.expected == Expectation::Fail) {
    if (failure) {
      return {};  // failed as it should
    }
    failure = header(test) + ":\n" + std::string(NOT_FAILED_AS_EXPECTED);
    std::cerr << *failure << '\n';
  }
  if (!failure) {
    return {};
  }
  return {Outcome::Failed, std::move(*failure)};
}

}  // namespace harness
