/*
 * Writes the run as JSON lines, one complete object per line, and the JSON form of a listing.
 * While the run goes on, on_event turns each event into a string, then writes and flushes it.
 * After a premature end, write_early_end sends the tests still unreported and the closing part
 * straight to a RawWriter. Both paths share finished_line and closing, and the small field helpers
 * are templates over the sink, so a line has the same shape either way. The closing suite line
 * comes last in both.
 */
#include "reports/json.hpp"

#include <string>

#include "config/tags.hpp"
#include "reports/output.hpp"
#include "reports/pieces.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace pieces {
namespace {

// Starts with a comma, so it must follow an earlier field of an open object. The name is written
// unescaped and has to be plain text such as the literals passed here.
template <class Sink>
void json_field_name(Sink& out, std::string_view name) {
  out.append(",\"");
  out.append(name);
  out.append("\":");
}

// The parts are escaped one by one and run together into a single string value, with nothing put
// between them.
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

// Takes nanoseconds and writes seconds as an unquoted number, with the decimals the machine
// formats share.
template <class Sink>
void json_seconds_field(Sink& out, std::string_view name, std::uint64_t nanoseconds) {
  json_field_name(out, name);
  text::append_seconds(out, nanoseconds, MACHINE_DECIMALS);
}

// ,"tags":["slow","db"] for a tagged test; nothing for one without tags. A tag's name needs no
// escaping: the registry holds none with a character JSON escapes.
template <class Sink>
void json_tags_field(Sink& out, std::string_view tags) {
  // The opening bracket is written along with the first tag, so without this return an untagged
  // test would get a lone closing bracket.
  if (tags.empty()) {
    return;
  }
  json_field_name(out, "tags");
  // The separator also opens the array: the first tag is preceded by [" and each later one by ,"
  // so that slow and db come out as ["slow" then ,"db" before the final bracket.
  const char* separator = "[\"";
  for_each_tag(tags, [&](std::string_view tag) {
    out.append(separator);
    out.append(tag);
    out.append("\"");
    separator = ",\"";
  });
  out.append("]");
}

// {"type":"test","event":EVENT,"name":NAME  (the caller adds fields and the closing "}\n")
template <class Sink>
void json_test_event(Sink& out, std::string_view event, std::string_view name) {
  // The event word is appended unescaped and must be a plain literal; the test's name goes through
  // escaping.
  out.append(R"({"type":"test","event":")");
  out.append(event);
  out.append("\"");
  json_string_field(out, "name", {name});
}

// A finished test's whole line. A failed test's failure is written always, with its position
// when known; an ignored test's message, and the output when `with_output`, only when not
// empty; its tries with retries, and its runs with --repeat.
template <class Sink>
void json_test_finished(Sink& out, const TestView& view, bool with_output, std::uint32_t planned_runs) {
  const std::string_view name = view.test->name.text;
  switch (view.outcome) {
    case Outcome::Passed: json_test_event(out, "ok", name); break;
    case Outcome::Failed: json_test_event(out, "failed", name); break;
    case Outcome::Ignored: json_test_event(out, "ignored", name); break;
  }
  json_tags_field(out, view.test->tags);
  // An ignored test has no elapsed time to report, so the field is left out instead of showing a
  // zero.
  if (view.outcome != Outcome::Ignored) {
    json_seconds_field(out, "exec_time", view.elapsed_ns);
  }
  // All of the test's failures share one string value, whose quotes are written here around the
  // escaped text.
  if (view.outcome == Outcome::Failed) {
    json_field_name(out, "failure");
    out.append("\"");
    append_json_failures(out, view.failures);
    out.append("\"");
    if (view.where) {
      json_string_field(out, "file", {view.where->file});
      json_number_field(out, "line", view.where->line);
      json_number_field(out, "column", view.where->column);
    }
  }
  if (view.outcome == Outcome::Ignored && !view.message.empty()) {
    json_string_field(out, "message", {view.message});
  }
  // A missing field means a single try at most; a test tried three times gets "tries":3.
  if (view.tries > 1) {
    json_number_field(out, "tries", view.tries);
  }
  // Written just when true, so a reader must take its absence as false.
  if (view.flaky) {
    json_field_name(out, "flaky");
    out.append("true");
  }
  // The planned number belongs to the whole run and the other to this test, so both are given: a
  // test with 2 of 5 planned runs shows "runs":2,"planned_runs":5.
  if (planned_runs > 1 && view.outcome != Outcome::Ignored) {
    json_number_field(out, "runs", view.runs);
    json_number_field(out, "planned_runs", planned_runs);
  }
  if (with_output && view.has_output()) {
    json_field_name(out, "stdout");
    out.append("\"");
    append_json_output(out, view);
    out.append("\"");
  }
  out.append("}\n");
}

}  // namespace
}  // namespace pieces

// The first line gives the number of test lines that follow. The whole listing is built in memory
// and written once.
void write_json_list(Output& out, const Selection& selection) {
  // Appended piece by piece: a chain of additions would be expanded for every piece.
  std::string text = R"({"type":"list","format_version":)";
  text::append_decimal(text, JsonReport::FORMAT_VERSION);
  text += R"(,"test_count":)";
  text::append_decimal(text, selection.tests.size());
  text += "}\n";
  for (const SelectedTest& selected : selection.tests) {
    const TestDescriptor& test = *selected.test;
    text += R"({"type":"test","name":")";
    text::append_json(text, test.name.text);
    // Both literals begin with the quote that closes the name's value, which the lines above left
    // open.
    text += test.ignored ? R"(","ignored":true)" : R"(","ignored":false)";
    if (!test.ignore_message.empty()) {
      // Depends on the message alone, whatever the ignored flag says.
      text += R"(,"ignore_message":")";
      text::append_json(text, test.ignore_message);
      text += "\"";
    }
    pieces::json_tags_field(text, test.tags);
    text += R"(,"file":")";
    text::append_json(text, test.name.file);
    text += R"(","line":)";
    text::append_decimal(text, test.name.line);
    text += R"(,"column":)";
    text::append_decimal(text, test.name.start_column);
    text += "}\n";
  }
  out.write(text);
  out.flush();
}

int JsonReport::fd() const noexcept { return out_.fd(); }

// A failed test's output is asked for regardless of the setting, any other test's when
// show_output_ is set; json_test_finished still leaves the field out if there is none.
template <class Sink>
void JsonReport::finished_line(Sink& out, const TestView& view) const {
  const bool with_output = view.outcome == Outcome::Failed || show_output_;
  pieces::json_test_finished(out, view, with_output, state_.runs());
}

// A null end means the run finished normally; otherwise the tally and the tests that did not run
// take the premature end into account. The not_run lines go before the suite line, which a reader
// can then treat as the end of the document.
void JsonReport::closing(text::SinkRef out, const EndView* end) const {
  const Tally tally = state_.tally(end);
  state_.each_not_run(end, [&](const TestView& view) {
    pieces::json_test_event(out, "not_run", view.test->name.text);
    out.append("}\n");
  });
  out.append(R"({"type":"suite","event":")");
  // Comes from the tally's verdict on the run, not from the failed count below, so a reader should
  // not derive one from the other.
  out.append(tally.run_failed ? "failed" : "ok");
  out.append("\"");
  pieces::json_number_field(out, "passed", tally.summary.passed);
  pieces::json_number_field(out, "failed", tally.summary.failed);
  pieces::json_number_field(out, "ignored", tally.summary.ignored);
  pieces::json_number_field(out, "measured", tally.summary.measured);
  pieces::json_number_field(out, "filtered_out", tally.summary.filtered_out);
  if (tally.not_run != 0) {
    pieces::json_number_field(out, "not_run", tally.not_run);
  }
  pieces::json_seconds_field(out, "exec_time", text::clamped_nanoseconds(tally.summary.elapsed));
  // True only with a non-null end, which is what allows the dereferences of end further down.
  const bool unblamed = end != nullptr && end->unblamed();
  if (!state_.unowned_failures().empty() || unblamed) {
    pieces::json_field_name(out, "unowned_failures");
    out.append("[");
    // Shared by the loop and the ending after it: with no failures the ending is the array's first
    // element and gets no comma, after one failure it gets one.
    bool first = true;
    for (const Failure& failure : state_.unowned_failures()) {
      out.append(first ? "\"" : ",\"");
      first = false;
      // Wrapped as a list of one, so that each failure becomes its own array element.
      pieces::append_json_failures(out, text::FailureList({&failure, 1}));
      out.append("\"");
    }
    if (unblamed) {
      out.append(first ? "\"" : ",\"");
      // The newline goes in only when there is a detail to set apart, and is escaped with the
      // other parts, so the record stays on one line.
      pieces::append_json_parts(out, {pieces::UNBLAMED_ENDING, end->ending().how,
                                      end->ending().detail.empty() ? "" : "\n", end->ending().detail});
      out.append("\"");
    }
    out.append("]");
  }
  out.append("}\n");
}

// Each branch builds one event's text, and the single write and flush at the end serve them all.
void JsonReport::on_event(const Event& event) {
  std::string line;
  if (const auto* started = std::get_if<RunStarted>(&event)) {
    line = R"({"type":"suite","event":"started")";
    pieces::json_number_field(line, "format_version", FORMAT_VERSION);
    pieces::json_number_field(line, "test_count", started->test_count);
    pieces::json_field_name(line, "shuffle_seed");
    // The field is present in every started line, as null when the run is not shuffled.
    line += started->shuffle_seed ? decimal_text(*started->shuffle_seed) : "null";
    line += "}\n";
  } else if (const auto* test = std::get_if<TestStarted>(&event)) {
    pieces::json_test_event(line, "started", test->test->name.text);
    line += "}\n";
  } else if (const auto* slow = std::get_if<TestSlow>(&event)) {
    pieces::json_test_event(line, "slow", slow->test->name.text);
    pieces::json_seconds_field(line, "threshold", text::clamped_nanoseconds(slow->threshold));
    line += "}\n";
  } else if (const auto* finished = std::get_if<TestReported>(&event)) {
    // The event carries just an index; the test's result is read from the run state, with no
    // premature end to consider.
    finished_line(line, state_.view(finished->index, nullptr));
  } else {
    // Any event not matched above is taken as the end of the run, so a new kind of event needs its
    // own branch before this one, or it would write the suite line early.
    closing(line, nullptr);
  }
  out_.write(line);
  // Flushed per event, so a reader following the output sees each result as it comes.
  out_.flush();
}

// Writes through the given RawWriter, not out_, and builds no string for a line. Unreported tests
// get their result lines first, since closing ends with the suite line.
void JsonReport::write_early_end(RawWriter& out, const EndView& end) noexcept {
  state_.each_unreported(end, [&](std::size_t /*index*/, const TestView& view) { finished_line(out, view); });
  closing(out, &end);
}

}  // namespace service::harness
