/*
 * Builds a JUnit XML document from the run's events and writes it in one piece when the run
 * finishes. A started test gets a case in start order, its finish fills that case in, and the
 * run's end hands the summary to write. The map from test to position lets tests finish in another
 * order than they started, so a test's start must arrive before its finish.
 */
#include "harness/junit_report.hpp"

#include <ostream>
#include <type_traits>
#include <utility>

#include "harness/report.hpp"
#include "text_escape.hpp"

namespace harness {
namespace {

constexpr int TIME_DECIMALS = 6;

std::string attribute(std::string_view name, std::string_view value) {
  return ' ' + std::string(name) + "=\"" + xml_text(value) + '"';
}

// The failure's first line: a short message for report readers that show one.
std::string_view headline(std::string_view failure) { return failure.substr(0, failure.find('\n')); }

}  // namespace

void JunitReport::on_event(const Event& event) {
  if (const auto* started = std::get_if<TestStarted>(&event)) {
    // The size is read before the push below, so it is the index of the case added there. Passed
    // is only a starting value until the finish replaces it.
    positions_.emplace(started->test, cases_.size());
    cases_.push_back({.test = started->test, .outcome = Outcome::Passed, .failure = {}, .output = {}, .elapsed = {}});
  } else if (const auto* finished = std::get_if<TestFinished>(&event)) {
    Case& test = cases_.at(positions_.at(finished->test));
    test.outcome = finished->outcome;
    test.failure = finished->failure;
    test.output = finished->output;
    test.elapsed = finished->elapsed;
  } else if (const auto* run = std::get_if<RunFinished>(&event)) {
    write(run->summary);
  }
}

void JunitReport::write(const Summary& summary) {
  // The same counts go on both the outer and the inner element, as there is a single suite.
  const std::string counts = attribute("tests", std::to_string(cases_.size())) +
                             attribute("failures", std::to_string(summary.failed)) + attribute("errors", "0") +
                             attribute("skipped", std::to_string(summary.ignored)) +
                             attribute("time", seconds_text(summary.elapsed, TIME_DECIMALS));
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attribute("name", suite_name_) +
                         counts + ">\n  <testsuite" + attribute("name", suite_name_) + counts + ">\n";
  for (const Case& test : cases_) {
    document += "    <testcase" + attribute("classname", suite_name_) + attribute("name", test.test->name.text) +
                attribute("time", seconds_text(test.elapsed, TIME_DECIMALS));
    switch (test.outcome) {
      // The element closes itself here, so continue goes on to the next case and skips the closing
      // tag below.
      case Outcome::Passed: document += "/>\n"; continue;
      case Outcome::Ignored:
        document += ">\n      <skipped" + attribute("message", test.test->ignore_message) + "/>\n";
        break;
      case Outcome::Failed:
        document += ">\n      <failure" + attribute("message", headline(test.failure)) + attribute("type", "failure") +
                    ">" + xml_text(test.failure) + "</failure>\n";
        if (!test.output.empty()) {
          document += "      <system-out>" + xml_text(test.output) + "</system-out>\n";
        }
        break;
    }
    document += "    </testcase>\n";
  }
  document += "  </testsuite>\n</testsuites>\n";
  out_ << document << std::flush;
  // Emptied so that the events of a further run start again from index 0.
  cases_.clear();
  positions_.clear();
}

}  // namespace harness
