#include "reports/junit.hpp"

#include "config/tags.hpp"
#include "reports/output.hpp"
#include "reports/pieces.hpp"

namespace service::harness {
namespace pieces {
namespace {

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

// Takes a failure's text as the one writer writes it and keeps it on one line: each line
// trimmed of its leading spaces and the lines joined by "; ", empty ones left out.
template <class Sink>
class OneLine {
 public:
  explicit OneLine(Sink& out) noexcept : out_(out) {}

  void append(std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view piece = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      if (line_start_) {
        while (!piece.empty() && piece.front() == ' ') {
          piece.remove_prefix(1);
        }
      }
      if (!piece.empty()) {
        if (line_start_ && !first_line_) {
          out_.append("; ");
        }
        text::append_xml(out_, piece);
        line_start_ = false;
        first_line_ = false;
      }
      if (end != std::string_view::npos) {
        line_start_ = true;
      }
    }
  }

 private:
  Sink& out_;
  bool line_start_ = true;  // no character of the current line written yet
  bool first_line_ = true;
};

// The message attribute of a failure: what failed, on one line. The first failure without its
// header, so the assertion comes with its values, an exception with its text; any later one
// with its own.
template <class Sink>
void xml_headline_attribute(Sink& out, const text::FailureList& failures) {
  xml_attribute_name(out, "message");
  OneLine<Sink> line(out);
  bool first = true;
  failures.each([&](const text::FailureView& failure) {
    if (first) {
      text::append_failure_body(line, failure);
    } else {
      line.append("\n");
      text::append_failure(line, failure);
    }
    first = false;
  });
  out.append("\"");
}

// The failures of earlier tries, in the common JUnit convention: <flakyFailure> in a test that
// passed in the end, <rerunFailure> in one that failed every try.
template <class Sink>
void junit_retries(Sink& out, std::string_view element, const std::vector<std::vector<Failure>>& tries) {
  for (const std::vector<Failure>& failed : tries) {
    const text::FailureList failures(failed);
    out.append("      <");
    out.append(element);
    xml_headline_attribute(out, failures);
    xml_attribute(out, "type", {"failure"});
    out.append(">");
    append_xml_failures(out, failures);
    out.append("</");
    out.append(element);
    out.append(">\n");
  }
}

template <class Sink>
void junit_property(Sink& out, std::string_view name, std::uint64_t value) {
  out.append("        <property");
  xml_attribute(out, "name", {name});
  xml_number_attribute(out, "value", value);
  out.append("/>\n");
}

// What JUnit has no element for, as the testcase's properties: its tags, one "tag" each, the
// runs of --repeat, and that a test the run failed for being flaky was flaky (its earlier
// tries' failures alone cannot say so when the first failure is the one reported).
template <class Sink>
void junit_properties(Sink& out, const TestView& view, std::uint32_t planned_runs) {
  const bool flaky_failed = view.flaky && view.outcome == Outcome::Failed;
  const bool repeated = planned_runs > 1 && view.ran() && view.outcome != Outcome::Ignored;
  const std::string_view tags = view.test->tags;
  if (!repeated && !flaky_failed && tags.empty()) {
    return;
  }
  out.append("      <properties>\n");
  for_each_tag(tags, [&](std::string_view tag) {
    out.append("        <property");
    xml_attribute(out, "name", {"tag"});
    xml_attribute(out, "value", {tag});
    out.append("/>\n");
  });
  if (repeated) {
    junit_property(out, "runs", view.runs);
    junit_property(out, "planned_runs", planned_runs);
  }
  if (flaky_failed) {
    junit_property(out, "flaky", 1);
    junit_property(out, "tries", view.tries);
  }
  out.append("      </properties>\n");
}

// Why a test was skipped, telling a test the registry ignores from one that skipped itself.
template <class Sink>
void junit_skipped(Sink& out, const TestView& view) {
  out.append("      <skipped");
  if (!view.ran()) {
    xml_attribute(out, "message", {NOT_RUN_MESSAGE});
  } else if (!view.run) {
    xml_attribute(out, "message", {view.message.empty() ? "ignored" : "ignored: ", view.message});
  } else {
    xml_attribute(out, "message", {view.message.empty() ? "skipped" : "skipped: ", view.message});
  }
  out.append("/>\n");
}

// One <testcase>, at the test's position in its source; with retries, the earlier tries'
// failures follow its last one.
template <class Sink>
void junit_case(Sink& out, std::string_view suite, const TestView& view, std::uint32_t planned_runs) {
  out.append("    <testcase");
  xml_attribute(out, "classname", {suite});
  xml_attribute(out, "name", {view.test->name.text});
  xml_seconds_attribute(out, "time", view.ran() ? view.elapsed_ns : 0);
  xml_attribute(out, "file", {view.test->name.file});
  xml_number_attribute(out, "line", view.test->name.line);
  const Outcome outcome = view.ran() ? view.outcome : Outcome::Ignored;
  const bool retried = view.failed_tries != nullptr && !view.failed_tries->empty();
  if (outcome == Outcome::Passed && !retried && planned_runs <= 1 && view.test->tags.empty()) {  // nothing inside it
    out.append("/>\n");
    return;
  }
  out.append(">\n");
  junit_properties(out, view, planned_runs);
  switch (outcome) {
    case Outcome::Passed:
      if (retried) {
        junit_retries(out, "flakyFailure", *view.failed_tries);
      }
      break;
    case Outcome::Ignored: junit_skipped(out, view); break;
    case Outcome::Failed: {
      out.append("      <failure");
      xml_headline_attribute(out, view.failures);
      xml_attribute(out, "type", {"failure"});
      out.append(">");
      append_xml_failures(out, view.failures);
      out.append("</failure>\n");
      if (retried) {
        junit_retries(out, view.flaky ? "flakyFailure" : "rerunFailure", *view.failed_tries);
      }
      if (view.has_output()) {
        out.append("      <system-out>");
        append_xml_output(out, view);
        out.append("</system-out>\n");
      }
      break;
    }
  }
  out.append("    </testcase>\n");
}

}  // namespace
}  // namespace pieces

int JunitReport::fd() const noexcept { return out_.fd(); }

void JunitReport::document(text::SinkRef out, const EndView* end) const {
  const bool unblamed = end != nullptr && end->unblamed();
  const std::size_t unowned = state_.unowned_failures().size() + (unblamed ? 1 : 0);
  pieces::junit_open(out, suite_name_, state_.tally(end), unowned);
  for (std::size_t i = 0; i < state_.records().size(); ++i) {
    pieces::junit_case(out, suite_name_, state_.view(i, end), state_.runs());
  }
  if (unowned != 0) {
    out.append("    <system-err>");
    for (const Failure& failure : state_.unowned_failures()) {
      pieces::append_xml_failures(out, text::FailureList({&failure, 1}));
      out.append("\n");
    }
    if (unblamed) {
      pieces::append_xml_parts(out, {pieces::UNBLAMED_ENDING, end->ending().how, "\n", end->ending().detail});
    }
    out.append("</system-err>\n");
  }
  pieces::junit_close(out);
}

void JunitReport::on_event(const Event& event) {
  if (std::holds_alternative<RunFinished>(event)) {
    std::string text;
    document(text, nullptr);
    out_.write(text);
    out_.flush();
  }
}

void JunitReport::write_early_end(RawWriter& out, const EndView& end) noexcept { document(out, &end); }

}  // namespace service::harness
