/*
 * Turns each run event into one JSON object on a line of its own and writes it out at once. The
 * visitor picks the shape by the event's type: suite objects for the run's start and its summary,
 * test objects for what happens to a single test. The pieces are joined as text: an object is
 * opened with its type and event, further members follow with a leading comma, and the closing
 * brace is added in one place at the end.
 */
#include "harness/json_report.hpp"

#include <ostream>
#include <string>
#include <type_traits>

#include "harness/report.hpp"
#include "text_escape.hpp"

namespace harness {
namespace {

constexpr int TIME_DECIMALS = 6;

// Begins with a comma, so it can only follow a member already written; the value must be valid
// JSON already, since nothing is quoted here.
std::string field(std::string_view name, const std::string& json_value) {
  return ",\"" + std::string(name) + "\":" + json_value;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// Leaves the object open for further fields; the name goes through json_string, while the event
// word is inserted as it is.
std::string test_event(std::string_view event, const TestDescriptor& test) {
  return R"({"type":"test","event":")" + std::string(event) + '"' + field("name", json_string(test.name.text));
}

}  // namespace

void JsonReport::on_event(const Event& event) {
  std::string line = std::visit(
      [this](const auto& value) -> std::string {
        using Type = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Type, RunStarted>) {
          // Without a seed the field is still present, as a bare null.
          return R"({"type":"suite","event":"started")" + field("format_version", number(FORMAT_VERSION)) +
                 field("test_count", number(value.test_count)) +
                 field("shuffle_seed", value.shuffle_seed ? number(*value.shuffle_seed) : "null");
        } else if constexpr (std::is_same_v<Type, TestStarted>) {
          return test_event("started", *value.test);
        } else if constexpr (std::is_same_v<Type, TestSlow>) {
          return test_event("slow", *value.test) + field("threshold", seconds_text(value.threshold, TIME_DECIMALS));
        } else if constexpr (std::is_same_v<Type, TestFinished>) {
          std::string text;
          switch (value.outcome) {
            case Outcome::Passed: text = test_event("ok", *value.test); break;
            case Outcome::Failed: text = test_event("failed", *value.test); break;
            case Outcome::Ignored: text = test_event("ignored", *value.test); break;
          }
          if (value.outcome != Outcome::Ignored) {
            text += field("exec_time", seconds_text(value.elapsed, TIME_DECIMALS));
          }
          if (value.outcome == Outcome::Failed) {
            text += field("failure", json_string(value.failure));
          }
          if (value.outcome == Outcome::Ignored && !value.test->ignore_message.empty()) {
            text += field("message", json_string(value.test->ignore_message));
          }
          // Output of a test that did not fail appears only with show_output_, and empty output
          // leaves the field out.
          if ((value.outcome == Outcome::Failed || show_output_) && !value.output.empty()) {
            text += field("stdout", json_string(value.output));
          }
          return text;
        } else {
          const Summary& summary = value.summary;
          return R"({"type":"suite","event":")" + std::string(summary.failed == 0 ? "ok" : "failed") + '"' +
                 field("passed", number(summary.passed)) + field("failed", number(summary.failed)) +
                 field("ignored", number(summary.ignored)) + field("measured", number(summary.measured)) +
                 field("filtered_out", number(summary.filtered_out)) +
                 field("exec_time", seconds_text(summary.elapsed, TIME_DECIMALS));
        }
      },
      event);
  out_ << line + "}\n" << std::flush;
}

}  // namespace harness
