#pragma once
// The pieces of each report format, written against any sink with append(std::string_view): a
// std::string while the run goes on, a RawWriter when a premature end closes the report, so
// that each report's one writer reads the same either way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "events.hpp"
#include "state.hpp"
#include "text.hpp"

namespace service::harness::format {

inline constexpr int CONSOLE_SUMMARY_DECIMALS = 2;
inline constexpr int CONSOLE_RESULT_DECIMALS = 3;
inline constexpr int MACHINE_DECIMALS = 6;  // JSON and JUnit
// Why a test that was selected did not run, where a format gives each test a place.
inline constexpr std::string_view NOT_RUN_MESSAGE = "not run: the run ended early";
// Opens the account of an ending no test is blamed for, among the failures outside any test.
inline constexpr std::string_view UNBLAMED_ENDING = "the run ended: ";

// ". 1 passed; ...; finished in 0.00s\n": the summary line after its "test result: WORD".
template <class Sink>
void console_summary_counts(Sink& out, const Summary& counts) {
  out.append(". ");
  text::append_decimal(out, counts.passed);
  out.append(" passed; ");
  text::append_decimal(out, counts.failed);
  out.append(" failed; ");
  text::append_decimal(out, counts.ignored);
  out.append(" ignored; ");
  // Always 0: the format has a place for benchmarks, which this harness does not run.
  text::append_decimal(out, counts.measured);
  out.append(" measured; ");
  text::append_decimal(out, counts.filtered_out);
  out.append(" filtered out; finished in ");
  text::append_seconds(out, text::clamped_nanoseconds(counts.elapsed), CONSOLE_SUMMARY_DECIMALS);
  out.append("s\n");
}

template <class Sink>
void json_field_name(Sink& out, std::string_view name) {
  out.append(",\"");
  out.append(name);
  out.append("\":");
}

template <class Sink>
void append_json_parts(Sink& out, const Parts& parts) {
  for (const std::string_view part : parts) {
    text::append_json(out, part);
  }
}

template <class Sink>
void append_xml_parts(Sink& out, const Parts& parts) {
  for (const std::string_view part : parts) {
    text::append_xml(out, part);
  }
}

template <class Sink>
void json_string_field(Sink& out, std::string_view name, const Parts& parts) {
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

// With retries: how many tries the test took, and whether it passed only on a retry.
struct Tries {
  std::uint32_t count = 1;
  bool flaky = false;
};

// A finished test's whole line. A failed test's `failure` is written always, with `where` when
// known; an ignored test's `ignore_message`, and `output`, only when not empty.
template <class Sink>
void json_test_finished(Sink& out, Outcome outcome, std::string_view name, std::uint64_t elapsed_ns,
                        const Parts& failure, std::string_view ignore_message, const Parts& output,
                        const SourceLocation* where = nullptr, Tries tries = {}) {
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
  if (tries.count > 1) {
    json_number_field(out, "tries", tries.count);
  }
  if (tries.flaky) {
    json_field_name(out, "flaky");
    out.append("true");
  }
  if (!output.empty()) {
    json_string_field(out, "stdout", output);
  }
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
void xml_attribute(Sink& out, std::string_view name, const Parts& parts) {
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
void junit_counts(Sink& out, const Tally& tally, std::size_t errors) {
  xml_number_attribute(out, "tests", tally.selected);
  xml_number_attribute(out, "failures", tally.summary.failed);
  xml_number_attribute(out, "errors", errors);
  xml_number_attribute(out, "skipped", tally.summary.ignored + tally.not_run);
  xml_seconds_attribute(out, "time", text::clamped_nanoseconds(tally.summary.elapsed));
}

template <class Sink>
void junit_open(Sink& out, std::string_view suite, const Tally& tally, std::size_t errors) {
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites");
  xml_attribute(out, "name", {suite});
  junit_counts(out, tally, errors);
  out.append(">\n  <testsuite");
  xml_attribute(out, "name", {suite});
  junit_counts(out, tally, errors);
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
void xml_headline_attribute(Sink& out, const Parts& failure) {
  xml_attribute_name(out, "message");
  bool header = text::opens_with_failure_header(failure.front());
  bool line_start = true;  // no character of the current line written yet
  bool first_line = true;
  for (std::string_view part : failure) {
    while (!part.empty()) {
      const std::size_t end = part.find('\n');
      std::string_view piece = part.substr(0, end);
      part = end == std::string_view::npos ? std::string_view{} : part.substr(end + 1);
      if (!header) {
        if (line_start) {
          while (!piece.empty() && piece.front() == ' ') {
            piece.remove_prefix(1);
          }
        }
        if (!piece.empty()) {
          if (line_start && !first_line) {
            out.append("; ");
          }
          text::append_xml(out, piece);
          line_start = false;
          first_line = false;
        }
      }
      if (end != std::string_view::npos) {
        header = false;
        line_start = true;
      }
    }
  }
  out.append("\"");
}

// The failures of earlier tries, in the common JUnit convention: <flakyFailure> in a test that
// passed in the end, <rerunFailure> in one that failed every try.
template <class Sink>
void junit_retries(Sink& out, std::string_view element, const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) {
    out.append("      <");
    out.append(element);
    xml_headline_attribute(out, {failure});
    xml_attribute(out, "type", {"failure"});
    out.append(">");
    text::append_xml(out, failure);
    out.append("</");
    out.append(element);
    out.append(">\n");
  }
}

// One <testcase>; with retries, the earlier tries' failures follow its last one.
template <class Sink>
void junit_case(Sink& out, std::string_view suite, std::string_view name, Outcome outcome, std::uint64_t elapsed_ns,
                const Parts& failure, std::string_view ignore_message, const Parts& output,
                const std::vector<std::string>* failed_tries = nullptr, bool flaky = false) {
  out.append("    <testcase");
  xml_attribute(out, "classname", {suite});
  xml_attribute(out, "name", {name});
  xml_seconds_attribute(out, "time", elapsed_ns);
  const bool retried = failed_tries != nullptr && !failed_tries->empty();
  switch (outcome) {
    case Outcome::Passed:
      if (!retried) {
        out.append("/>\n");
        return;
      }
      out.append(">\n");
      junit_retries(out, "flakyFailure", *failed_tries);
      break;
    case Outcome::Ignored:
      out.append(">\n      <skipped");
      xml_attribute(out, "message", {ignore_message});
      out.append("/>\n");
      break;
    case Outcome::Failed: {
      out.append(">\n      <failure");
      xml_headline_attribute(out, failure);
      xml_attribute(out, "type", {"failure"});
      out.append(">");
      append_xml_parts(out, failure);
      out.append("</failure>\n");
      if (retried) {
        junit_retries(out, flaky ? "flakyFailure" : "rerunFailure", *failed_tries);
      }
      if (!output.empty()) {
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
