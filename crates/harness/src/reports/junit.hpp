#pragma once
// The JUnit XML report: one testsuites document, written when the run finishes, in the shape
// CI test-report readers accept, its cases in the order the tests started. Each test case is rendered as it finishes,
// so a run that ends early can still close the document with what it has. A failed test carries its failure report in
// <failure> and its captured output in <system-out>; an ignored one is <skipped/> with its message. Times are in
// seconds; characters XML cannot hold are replaced visibly.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "events.hpp"

namespace service::harness {

class Output;

class JunitReport final : public EventSink {
 public:
  JunitReport(Output& out, std::string suite_name) : out_(out), suite_name_(std::move(suite_name)) {}

  void on_event(const Event& event) override;

  // The test cases rendered so far, and the suite's name: what a premature end closes.
  [[nodiscard]] const std::string& rendered_cases() const noexcept { return cases_; }
  [[nodiscard]] const std::string& suite_name() const noexcept { return suite_name_; }

 private:
  Output& out_;
  std::string suite_name_;
  struct Piece {
    std::size_t started;  // the test's place in the start order
    std::size_t offset;   // where its case stands in cases_
    std::size_t length;
  };

  std::string cases_;  // in the order the tests finished
  std::vector<Piece> pieces_;
  std::unordered_map<const TestDescriptor*, std::size_t> start_order_;
};

}  // namespace service::harness
