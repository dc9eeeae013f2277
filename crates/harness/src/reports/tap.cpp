/*
 * Turns the run's events into TAP text, one test line per result, with the plan before them and
 * the closing comments after. on_event() composes the text of an event in a string, then writes
 * and flushes it in one step, while write_early_end() sends the rest straight to a RawWriter. Both
 * go through test_line(), not_run_lines() and closing(), which is why the sink is a parameter.
 * They also share the counter written_, so an early end carries on the numbering where the events
 * left it.
 */
#include "reports/tap.hpp"

#include <string>
#include <string_view>

#include "reports/output.hpp"
#include "reports/pieces.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

// A test's name as a TAP description: '#' would start a directive, so it and '\' are escaped.
template <class Sink>
void append_description(Sink& out, std::string_view name) {
  while (!name.empty()) {
    const std::size_t special = name.find_first_of("#\\");
    // With no special character left, `special` is npos and substr() takes the whole rest, so this
    // one append serves both cases. The name `a#b\c` comes out as `a\#b\\c`.
    out.append(name.substr(0, special));
    if (special == std::string_view::npos) {
      return;
    }
    out.append(name[special] == '#' ? "\\#" : "\\\\");
    name.remove_prefix(special + 1);
  }
}

// A YAML double-quoted scalar, which takes JSON's escapes: its key and opening quote.
template <class Sink>
void yaml_key(Sink& out, std::string_view key) {
  out.append("  ");
  out.append(key);
  out.append(": \"");
}

// Writes a whole entry: the parts are escaped one after another inside a single pair of quotes, so
// the reader sees one value.
template <class Sink>
void yaml_string(Sink& out, std::string_view key, const Parts& parts) {
  yaml_key(out, key);
  pieces::append_json_parts(out, parts);
  out.append("\"\n");
}

// Takes a text piece by piece and writes each of its lines as a TAP comment.
template <class Sink>
class CommentLines {
 public:
  explicit CommentLines(Sink& out) noexcept : out_(out) {}

  // The state outlasts the call, so a line split over several pieces gets one "# " only: "a\nb"
  // and then "c\n" give "# a" and "# bc". An empty piece writes nothing.
  void append(std::string_view part) {
    while (!part.empty()) {
      if (line_start_) {
        out_.append("# ");
        line_start_ = false;
      }
      const std::size_t end = part.find('\n');
      out_.append(part.substr(0, end == std::string_view::npos ? part.size() : end + 1));
      if (end == std::string_view::npos) {
        break;
      }
      line_start_ = true;
      part.remove_prefix(end + 1);
    }
  }

  // True before any text and right after a newline, that is, when no line is left open.
  [[nodiscard]] bool line_start() const noexcept { return line_start_; }

 private:
  Sink& out_;
  bool line_start_ = true;
};

// Each line of what `write(lines)` writes as a TAP comment, the last one ended.
template <class Sink, class Write>
void comment_lines_of(Sink& out, Write write) {
  CommentLines<Sink> lines(out);
  write(lines);
  // Text that already ended in a newline gets no blank line after it, and empty text writes
  // nothing at all.
  if (!lines.line_start()) {
    out.append("\n");
  }
}

template <class Sink>
void comment_lines(Sink& out, const Parts& text) {
  comment_lines_of(out, [&](CommentLines<Sink>& lines) {
    for (const std::string_view part : text) {
      lines.append(part);
    }
  });
}

}  // namespace

int TapReport::fd() const noexcept { return out_.fd(); }

template <class Sink>
void TapReport::test_line(Sink& out, const TestView& view) {
  // Counted before it is written, so numbers start at 1. Each call uses up a number of the plan,
  // so a test must come through here once only.
  ++written_;
  const bool not_run = !view.ran();
  // A test that did not run is "ok" whatever its outcome field holds; the SKIP directive below
  // tells it from a pass.
  out.append(view.outcome == Outcome::Failed && !not_run ? "not ok " : "ok ");
  text::append_decimal(out, written_);
  out.append(" - ");
  append_description(out, view.test->name.text);
  if (not_run || view.outcome == Outcome::Ignored) {
    out.append(" # SKIP");
    const std::string_view reason = not_run ? pieces::NOT_RUN_MESSAGE : view.message;
    if (!reason.empty()) {
      out.append(" ");
      append_description(out, reason);
    }
  }
  out.append("\n");
  // The block belongs to the test line just above it, so it has to come before any comment line
  // about the same test.
  if (!not_run && view.outcome == Outcome::Failed) {
    out.append("  ---\n");
    yaml_key(out, "message");
    pieces::append_json_failures(out, view.failures);
    out.append("\"\n");
    out.append("  severity: fail\n");
    if (view.has_output()) {
      yaml_key(out, "output");
      pieces::append_json_output(out, view);
      out.append("\"\n");
    }
    if (view.where) {
      // The two spaces after the newline add to the two that yaml_key() writes, so "file" is
      // indented by four, level with "line" and "column" under "at:".
      out.append("  at:\n  ");
      yaml_string(out, "file", {view.where->file});
      out.append("    line: ");
      text::append_decimal(out, view.where->line);
      out.append("\n    column: ");
      text::append_decimal(out, view.where->column);
      out.append("\n");
    }
    out.append("  ...\n");
  }
  if (view.flaky) {
    out.append("# ");
    out.append(view.test->name.text);
    out.append(" was flaky: it passed on try ");
    text::append_decimal(out, view.tries);
    out.append("\n");
  }
  if (state_.runs() > 1 && !not_run && view.outcome != Outcome::Ignored) {
    out.append("# ");
    out.append(view.test->name.text);
    out.append(" ");
    pieces::append_runs(out, view, state_.runs());
    out.append("\n");
  }
}

// Tests that never started (the run ended early, or --fail-fast stopped it) get their lines too,
// so that the plan holds.
template <class Sink>
void TapReport::not_run_lines(Sink& out, const EndView* end) {
  state_.each_not_run(end, [&](const TestView& view) { test_line(out, view); });
}

// `end` is null after a normal end, and then only the failures kept in the run state can open the
// comment section. The "Bail out!" line depends on `ended_early` alone, so a run cut short by its
// loop gets it without an EndView.
void TapReport::closing(text::SinkRef out, const EndView* end, std::string_view ended_early) const {
  const bool unblamed = end != nullptr && end->unblamed();
  if (!state_.unowned_failures().empty() || unblamed) {
    out.append("# failures outside any test:\n");
    for (const Failure& failure : state_.unowned_failures()) {
      // Each failure gets a CommentLines of its own, so it starts on a fresh line even if the one
      // before did not end in a newline.
      comment_lines_of(
          out, [&](CommentLines<text::SinkRef>& lines) { text::append_failure(lines, text::view_of(failure)); });
    }
    if (unblamed) {
      // The newline between the parts puts the detail on a comment line of its own; an empty
      // detail adds no line.
      comment_lines(out, {pieces::UNBLAMED_ENDING, end->ending().how, "\n", end->ending().detail});
    }
  }
  if (!ended_early.empty()) {
    out.append("Bail out! the run ended early: ");
    out.append(ended_early);
    out.append("\n");
  }
}

void TapReport::on_event(const Event& event) {
  std::string text;
  if (const auto* started = std::get_if<RunStarted>(&event)) {
    text.append("TAP version 13\n1..");
    text::append_decimal(text, started->test_count);
    text.append("\n");
    if (started->shuffle_seed) {
      text.append("# shuffle seed: ");
      text::append_decimal(text, *started->shuffle_seed);
      text.append("\n");
    }
  } else if (const auto* finished = std::get_if<TestReported>(&event)) {
    test_line(text, state_.view(finished->index, nullptr));
  } else if (const auto* run_finished = std::get_if<RunFinished>(&event)) {
    // The missing test lines come before the closing part, so the plan's count is reached before
    // any "Bail out!".
    not_run_lines(text, nullptr);
    closing(text, nullptr, run_finished->ended_early);
  }
  // Events with no branch above, TestStarted and TestSlow, arrive here with empty text.
  out_.write(text);
  out_.flush();
}

void TapReport::write_early_end(RawWriter& out, const EndView& end) noexcept {
  // Tests without a reported result take the next numbers, then those that never started, and the
  // closing part comes last.
  state_.each_unreported(end, [&](std::size_t /*index*/, const TestView& view) { test_line(out, view); });
  not_run_lines(out, &end);
  closing(out, &end, end.ending().how);
}

}  // namespace service::harness
