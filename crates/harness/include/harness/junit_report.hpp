#pragma once
// The JUnit XML report: one testsuites document, written when the run finishes, in the shape
// CI test-report readers accept. A failed test carries its failure report in <failure> and its
// captured output in <system-out>; an ignored one is <skipped/> with its message. Times are in
// seconds; characters XML cannot hold are replaced visibly.

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "harness/events.hpp"

namespace harness {

class JunitReport final : public EventSink {
 public:
  JunitReport(std::ostream& out, std::string suite_name) : out_(out), suite_name_(std::move(suite_name)) {}

  void on_event(const Event& event) override;

 private:
  struct Case {
    const TestDescriptor* test;
    Outcome outcome;
    std::string failure;
    std::string output;
    std::chrono::nanoseconds elapsed;
  };

  void write(const Summary& summary);

  std::ostream& out_;
  std::string suite_name_;
  std::vector<Case> cases_;  // in the order the tests started
  std::unordered_map<const TestDescriptor*, std::size_t> positions_;
};

}  // namespace harness
