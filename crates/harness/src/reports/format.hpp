#pragma once
// The pieces of each report format that both the reports and the fatal account write: written
// once, against any sink with append(std::string_view), so a report closed by a crash reads
// exactly like one closed normally.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "events.hpp"
#include "text.hpp"

namespace service::harness::format {

inline constexpr int CONSOLE_SUMMARY_DECIMALS = 2;
inline constexpr int CONSOLE_RESULT_DECIMALS = 3;
inline constexpr int MACHINE_DECIMALS = 6;  // JSON and JUnit

using Parts = std::initializer_list<std::string_view>;

[[nodiscard]] inline std::uint64_t nanoseconds(std::chrono::nanoseconds span) noexcept {
  return static_cast<std::uint64_t>(span.count() > 0 ? span.count() : 0);
}

// "\ntest result: WORD. 1 passed; ...; finished in 0.00s\n"; WORD is "ok" or "FAILED", maybe painted.
template <class Sink>
void console_summary(Sink& out, std::string_view word, const Summary& counts) {
  out.append("\ntest result: ");
  out.append(word);
  out.append(". ");
  text::append_decimal(out, counts.passed);
  out.append(" passed; ");
  text::append_decimal(out, counts.failed);
  out.append(" failed; ");
  text::append_decimal(out, counts.ignored);
  out.append(" ignored; ");
  text::append_decimal(out, counts.measured);
  out.append(" measured; ");
  text::append_decimal(out, counts.filtered_out);
  out.append(" filtered out; finished in ");
  text::append_seconds(out, nanoseconds(counts.elapsed), CONSOLE_SUMMARY_DECIMALS);
  out.append("s\n");
}

template <class Sink>
void json_field_name(Sink& out, std::string_view name) {
  out.append(",\"");
  out.append(name);
  out.append("\":");
}

[[nodiscard]] constexpr bool any_text(Parts parts) noexcept {
  for (const std::string_view part : parts) {
    if (!part.empty()) {
      return true;
    }
  }
  return false;
}

template <class Sink>
void append_json_parts(Sink& out, Parts parts) {
  for (const std::string_view part : parts) {
    text::append_json(out, part);
  }
}

template <class Sink>
void append_xml_parts(Sink& out, Parts parts) {
  for (const std::string_view part : parts) {
    text::append_xml(out, part);
  }
}

template <class Sink>
void json_string_field(Sink& out, std::string_view name, Parts parts) {
  json_field_name(out, name);
  out.append("\"");
  append_json_parts(out, parts);
  out.append("\"");
}

template <class Sink>
void json_number_field(Sink& out, std::string_view name, std::uint64_t value) {
  json_field_name(out, name);
  text::append_decimal(out, value);
}

template <class Sink>
void json_seconds_field(Sink& out, std::string_view name, std::uint64_t nanoseconds) {
  json_field_name(out, name);
  text::append_seconds(out, nanoseconds, MACHINE_DECIMALS);
}

// {"type":"test","event":EVENT,"name":NAME  (the caller adds fields and the closing "}\n")
template <class Sink>
void json_test_event(Sink& out, std::string_view event, std::string_view name) {
  out.append(R"({"type":"test","event":")");
  out.append(event);
  out.append("\"");
  json_string_field(out, "name", {name});
}

// A finished test's whole line. `failure` and `output` are written only when not empty.
// Where a failed check stands, for the JSON report.
struct Location {
  std::string_view file{};
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

template <class Sink>
void json_test_finished(Sink& out, Outcome outcome, std::string_view name, std::uint64_t elapsed_ns, Parts failure,
                        std::string_view ignore_message, Parts output, const Location* where = nullptr) {
  switch (outcome) {
    case Outcome::Passed: json_test_event(out, "ok", name); break;
    case Outcome::Failed: json_test_event(out, "failed", name); break;
    case Outcome::Ignored: json_test_event(out, "ignored", name); break;
  }
  if (outcome != Outcome::Ignored) {
    json_seconds_field(out, "exec_time", elapsed_ns);
  }
  if (outcome == Outcome::Failed) {
    json_string_field(out, "failure", failure);
    if (where != nullptr) {
      json_string_field(out, "file", {where->file});
      json_number_field(out, "line", where->line);
      json_number_field(out, "column", where->column);
    }
  }
  if (outcome == Outcome::Ignored && !ignore_message.empty()) {
    json_string_field(out, "message", {ignore_message});
  }
  if (any_text(output)) {
    json_string_field(out, "stdout", output);
  }
  out.append("}\n");
}

template <class Sink>
void json_suite_finished(Sink& out, const Summary& counts) {
  out.append(R"({"type":"suite","event":")");
  out.append(counts.failed == 0 ? "ok" : "failed");
  out.append("\"");
  json_number_field(out, "passed", counts.passed);
  json_number_field(out, "failed", counts.failed);
  json_number_field(out, "ignored", counts.ignored);
  json_number_field(out, "measured", counts.measured);
  json_number_field(out, "filtered_out", counts.filtered_out);
  json_seconds_field(out, "exec_time", nanoseconds(counts.elapsed));
  out.append("}\n");
}

// ` NAME="`: an attribute's opening; its value and closing quote follow.
template <class Sink>
void xml_attribute_name(Sink& out, std::string_view name) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
}

template <class Sink>
void xml_attribute(Sink& out, std::string_view name, Parts parts) {
  xml_attribute_name(out, name);
  append_xml_parts(out, parts);
  out.append("\"");
}

template <class Sink>
void xml_number_attribute(Sink& out, std::string_view name, std::uint64_t value) {
  xml_attribute_name(out, name);
  text::append_decimal(out, value);
  out.append("\"");
}

template <class Sink>
void xml_seconds_attribute(Sink& out, std::string_view name, std::uint64_t nanoseconds) {
  xml_attribute_name(out, name);
  text::append_seconds(out, nanoseconds, MACHINE_DECIMALS);
  out.append("\"");
}

template <class Sink>
void junit_counts(Sink& out, std::size_t tests, const Summary& counts) {
  xml_number_attribute(out, "tests", tests);
  xml_number_attribute(out, "failures", counts.failed);
  xml_number_attribute(out, "errors", 0);
  xml_number_attribute(out, "skipped", counts.ignored);
  xml_seconds_attribute(out, "time", nanoseconds(counts.elapsed));
}

template <class Sink>
void junit_open(Sink& out, std::string_view suite, std::size_t tests, const Summary& counts) {
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites");
  xml_attribute(out, "name", {suite});
  junit_counts(out, tests, counts);
  out.append(">\n  <testsuite");
  xml_attribute(out, "name", {suite});
  junit_counts(out, tests, counts);
  out.append(">\n");
}

template <class Sink>
void junit_close(Sink& out) {
  out.append("  </testsuite>\n</testsuites>\n");
}

// The message attribute of a failure: what failed, on one line. A report's lines after its
// "thread 'NAME' failed at ...:" header, trimmed and joined by "; ", so the assertion comes with
// its values, an exception with its text.
template <class Sink>
void xml_headline_attribute(Sink& out, std::string_view failure) {
  xml_attribute_name(out, "message");
  bool first = true;
  bool header = failure.starts_with("thread '");
  while (!failure.empty()) {
    const std::size_t end = failure.find('\n');
    std::string_view line = failure.substr(0, end);
    failure = end == std::string_view::npos ? std::string_view{} : failure.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    while (!line.empty() && line.front() == ' ') {
      line.remove_prefix(1);
    }
    if (line.empty()) {
      continue;
    }
    out.append(first ? "" : "; ");
    first = false;
    text::append_xml(out, line);
  }
  out.append("\"");
}

// One <testcase>. `headline` is the text its failure's message attribute is made from.
template <class Sink>
void junit_case(Sink& out, std::string_view suite, std::string_view name, Outcome outcome, std::uint64_t elapsed_ns,
                std::string_view headline, Parts failure, std::string_view ignore_message, Parts output) {
  out.append("    <testcase");
  xml_attribute(out, "classname", {suite});
  xml_attribute(out, "name", {name});
  xml_seconds_attribute(out, "time", elapsed_ns);
  switch (outcome) {
    case Outcome::Passed: out.append("/>\n"); return;
    case Outcome::Ignored:
      out.append(">\n      <skipped");
      xml_attribute(out, "message", {ignore_message});
      out.append("/>\n");
      break;
    case Outcome::Failed: {
      out.append(">\n      <failure");
      xml_headline_attribute(out, headline);
      xml_attribute(out, "type", {"failure"});
      out.append(">");
      append_xml_parts(out, failure);
      out.append("</failure>\n");
      if (any_text(output)) {
        out.append("      <system-out>");
        append_xml_parts(out, output);
        out.append("</system-out>\n");
      }
      break;
    }
  }
  out.append("    </testcase>\n");
}

}  // namespace service::harness::format
