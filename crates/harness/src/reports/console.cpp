/*
 * Prints a run for people: a line or a character for each result as events arrive, then the
 * closing summary. on_event builds each piece in a string, then writes and flushes it, while
 * write_early_end sends the same templates into a RawWriter when the run is cut short. Both paths
 * share the count of results printed and the index of the test whose line is still open, so an
 * early end carries on where the events stopped. RunStarted has to come first, because it decides
 * whether tests are announced as they start.
 */
#include "reports/console.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "config/options.hpp"
#include "reports/output.hpp"
#include "reports/pieces.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace pieces {
namespace {

constexpr int CONSOLE_SUMMARY_DECIMALS = 2;
constexpr int CONSOLE_RESULT_DECIMALS = 3;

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

}  // namespace
}  // namespace pieces

namespace {

constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

// Terse mode breaks its line of result characters after this many, with a progress count.
constexpr std::size_t TERSE_LINE_LENGTH = 88;
// The lines naming the tests that did not run, and the flaky ones, list names up to about this
// many bytes.
constexpr std::size_t NAMES_ROOM = 400;
// The rerun command stays below what any shell takes comfortably on one line.
constexpr std::size_t RERUN_ROOM = 4000;

template <class Sink>
void test_count(Sink& out, std::size_t count) {
  text::append_decimal(out, count);
  out.append(count == 1 ? " test" : " tests");
}

// Ends without a newline, so that the result can follow on the same line, at once or after the
// test has run.
template <class Sink>
void test_line_start(Sink& out, const TestDescriptor& test) {
  out.append("test ");
  out.append(test.name.text);
  if (test.expected == Expectation::Fail) {
    out.append(" - should fail");
  }
  out.append(" ... ");
}

// "N tests WHAT: a, b, and K more", naming the tests `each_name(name)` calls name(NAME) for.
template <class Sink, class EachName>
void names_line(Sink& out, std::size_t count, std::string_view what, EachName each_name) {
  // `count` has to equal the number of names `each_name` gives, since the "and K more" at the end
  // is worked out from it.
  test_count(out, count);
  out.append(what);
  std::size_t written = 0;
  std::size_t listed = 0;
  bool full = false;
  each_name([&](std::string_view name) {
    if (full) {
      return;
    }
    // The first name is written however long it is. With five names of 150 bytes, the second fits
    // (152 + 150 = 302), the third does not (304 + 150 = 454), and the line ends in ", and 3
    // more". The visitor cannot be stopped, so `full` makes the remaining calls do nothing.
    if (listed > 0 && written + name.size() > NAMES_ROOM) {
      out.append(", and ");
      text::append_decimal(out, count - listed);
      out.append(" more");
      full = true;
      return;
    }
    out.append(listed == 0 ? "" : ", ");
    out.append(name);
    written += name.size() + 2;
    ++listed;
  });
  out.append("\n");
}

}  // namespace

ConsoleReport::ConsoleReport(Output& out, const RunState& state, ConsoleSettings settings) noexcept
    : out_(out), state_(state), settings_(std::move(settings)) {}

// Each line reads like "NAME: test TAGS (shard 2 of 3)". The shard is worked out from the test's
// name and the shard count alone. The list is built whole and goes out in one write.
void write_console_list(Output& out, const Selection& selection, const std::optional<Sharding>& sharding,
                        bool count_line) {
  // Appended piece by piece: a chain of additions would be expanded for every piece.
  std::string text;
  for (const SelectedTest& selected : selection.tests) {
    text += selected.test->name.text;
    text += ": test";
    if (!selected.test->tags.empty()) {
      text += ' ';
      text += selected.test->tags;
    }
    if (sharding) {
      text += " (shard ";
      text::append_decimal(text, shard_of(selected.test->name.text, sharding->count));
      text += " of ";
      text::append_decimal(text, sharding->count);
      text += ")";
    }
    text += '\n';
  }
  if (count_line) {
    // Always 0 benchmarks: the format has a place for them, and this harness runs none.
    text += '\n';
    test_count(text, selection.tests.size());
    text += ", 0 benchmarks\n";
  }
  out.write(text);
  out.flush();
}

int ConsoleReport::fd() const noexcept { return out_.fd(); }

// The reset follows the text directly, so the color never reaches the punctuation or the newline
// after it. Without color the text goes out bare.
template <class Sink>
void ConsoleReport::paint(Sink& out, std::string_view text, std::string_view color) const {
  if (settings_.color) {
    out.append(color);
  }
  out.append(text);
  if (settings_.color) {
    out.append(RESET);
  }
}

namespace {

// " (WHY)" after a result: how the harness ended the test, and what its retries and repeats
// came to; nothing when there is nothing to say.
template <class Sink>
void append_why(Sink& out, const TestView& view, std::uint32_t max_tries, std::uint32_t runs) {
  // Tries are told only when there was more than one: a test flaky on its second try of three gets
  // "(flaky: passed on try 2 of 3)", one that failed each time "(failed all 3 tries)", and a plain
  // failure on a single try gets no tries part.
  const bool every_try_failed = view.outcome == Outcome::Failed && !view.flaky && view.tries > 1;
  const bool repeated = runs > 1 && view.outcome != Outcome::Ignored;
  if (view.cause.empty() && !view.flaky && !every_try_failed && !repeated) {
    return;
  }
  out.append(" (");
  for (const std::string_view part : view.cause) {
    out.append(part);
  }
  // Empty until something stands inside the parentheses, so that the first part, whichever it is,
  // has no "; " before it.
  std::string_view separator = view.cause.empty() ? "" : "; ";
  if (view.flaky || every_try_failed) {
    out.append(separator);
    out.append(view.flaky ? "flaky: passed on try " : "failed all ");
    text::append_decimal(out, view.tries);
    out.append(view.flaky ? " of " : " tries");
    if (view.flaky) {
      text::append_decimal(out, max_tries);
    }
    separator = "; ";
  }
  if (repeated) {
    out.append(separator);
    pieces::append_runs(out, view, runs);
  }
  out.append(")");
}

}  // namespace

template <class Sink>
void ConsoleReport::result(Sink& out, const TestView& view) {
  // Counted before the terse check below, so that the 88th character is the one that ends the
  // line; closing() relies on the same count to tell whether a terse line is still unfinished.
  ++done_;
  if (settings_.format == OutputFormat::Terse) {
    switch (view.outcome) {
      case Outcome::Passed: paint(out, ".", GREEN); break;
      case Outcome::Failed: paint(out, "F", RED); break;
      case Outcome::Ignored: paint(out, "i", YELLOW); break;
    }
    // With 200 tests, the first full line ends in " 88/200". The total is the number of records,
    // not of results so far.
    if (done_ % TERSE_LINE_LENGTH == 0) {
      out.append(" ");
      text::append_decimal(out, done_);
      out.append("/");
      text::append_decimal(out, state_.records().size());
      out.append("\n");
    }
    return;
  }
  switch (view.outcome) {
    case Outcome::Passed: paint(out, "ok", GREEN); break;
    case Outcome::Failed: paint(out, "FAILED", RED); break;
    case Outcome::Ignored:
      paint(out, "ignored", YELLOW);
      if (!view.message.empty()) {
        out.append(", ");
        out.append(view.message);
      }
      break;
  }
  append_why(out, view, state_.max_tries(), state_.runs());
  // A test that has not finished, as an early end may report it, shows no time.
  if (settings_.report_time && view.outcome != Outcome::Ignored && view.progress == Progress::Finished) {
    out.append(" <");
    text::append_seconds(out, view.elapsed_ns, pieces::CONSOLE_RESULT_DECIMALS);
    out.append("s>");
  }
  out.append("\n");
}

// The result, after "test NAME ... " unless the line was opened when the test started.
template <class Sink>
void ConsoleReport::result_line(Sink& out, std::size_t index, const TestView& view) {
  // When `open_line_` is this index, TestStarted has already written "test NAME ... " and only the
  // result is missing. Terse results carry no name at all.
  if (settings_.format != OutputFormat::Terse && open_line_ != index) {
    test_line_start(out, *view.test);
  }
  // Cleared because result() ends the line in the pretty format; a stale index would make a later
  // slow notice add a stray newline.
  open_line_ = NONE;
  result(out, view);
}

// Goes over the tests twice: first for the captured output of each, then for a plain list of
// names. The heading waits for the first listed test, so an outcome with nothing to list prints
// nothing. A failed test without output still counts, and appears in the second list only.
void ConsoleReport::outputs(text::SinkRef out, std::string_view heading, Outcome outcome, const EndView* end) const {
  bool any = false;
  // A passed test is listed only for its output.
  const auto listed = [&](const TestView& view) { return outcome != Outcome::Passed || view.has_output(); };
  state_.each_with(outcome, end, [&](const TestView& view) {
    if (!listed(view)) {
      return;
    }
    if (!any) {
      out.append("\n");
      out.append(heading);
      out.append(":\n\n");
      any = true;
    }
    if (!view.has_output()) {
      return;
    }
    out.append("---- ");
    out.append(view.test->name.text);
    out.append(" stdout ----\n");
    view.append_output(out);
    // Leaves one blank line after the output either way: output ending in a newline needs one
    // more, any other needs two.
    out.append(view.output_last_character() == '\n' ? "\n" : "\n\n");
  });
  if (!any) {
    return;
  }
  out.append(heading);
  out.append(":\n");
  state_.each_with(outcome, end, [&](const TestView& view) {
    if (listed(view)) {
      out.append("    ");
      out.append(view.test->name.text);
      out.append("\n");
    }
  });
}

// `end` is null when the run finished normally. Otherwise it is passed on to each query of the
// state that takes it, so that the lists and the counts describe the same early end.
void ConsoleReport::closing(text::SinkRef out, const EndView* end) {
  if (settings_.format == OutputFormat::Terse && done_ % TERSE_LINE_LENGTH != 0) {
    out.append("\n");
  }
  if (settings_.show_output) {
    outputs(out, "successes", Outcome::Passed, end);
  }
  outputs(out, "failures", Outcome::Failed, end);
  // An early end that no test is blamed for is told here, beside the failures that belong to no
  // test, and makes this section appear even when there are no such failures.
  const bool unblamed = end != nullptr && end->unblamed();
  if (!state_.unowned_failures().empty() || unblamed) {
    out.append("\nfailures outside any test:\n\n");
    for (const Failure& failure : state_.unowned_failures()) {
      text::append_failure(out, text::view_of(failure));
      out.append("\n\n");
    }
    if (unblamed) {
      out.append(pieces::UNBLAMED_ENDING);
      out.append(end->ending().how);
      out.append("\n");
      if (!end->ending().detail.empty()) {
        out.append(end->ending().detail);
        out.append("\n");
      }
      out.append("\n");
    }
  }
  const Tally tally = state_.tally(end);
  out.append("\ntest result: ");
  // The word comes from the tally's verdict on the run, not from comparing the failed count with
  // zero here.
  if (tally.run_failed) {
    paint(out, "FAILED", RED);
  } else {
    paint(out, "ok", GREEN);
  }
  pieces::console_summary_counts(out, tally.summary);
  for (const std::string& filter : state_.unmatched_filters()) {
    out.append("note: the filter ");
    text::append_quoted(out, filter, '\'');
    out.append(" matched no test\n");
  }
  if (tally.not_run != 0) {
    // names_line passes in `name`, its own visitor; the lambda only turns the state's views into
    // names for it.
    names_line(out, tally.not_run, " did not run: ", [&](auto name) {
      state_.each_not_run(end, [&](const TestView& view) { name(view.test->name.text); });
    });
  }
  const auto flaky = [&](std::size_t i) { return state_.records()[i].result.flaky; };
  // Counted first, because names_line needs the total before it sees a name, and a count of zero
  // leaves the line out.
  if (const auto count = static_cast<std::size_t>(
          std::count_if(state_.by_name().begin(), state_.by_name().end(), [&](std::size_t i) { return flaky(i); }));
      count != 0) {
    names_line(out, count,
               count == 1 ? " was flaky, passing only on a retry: " : " were flaky, passing only on a retry: ",
               [&](auto name) {
                 for (std::size_t i = 0; i < state_.records().size(); ++i) {
                   if (flaky(i)) {
                     name(state_.records()[i].test->name.text);
                   }
                 }
               });
  }
  if (settings_.format == OutputFormat::Terse && state_.runs() > 1) {
    repeat_lines(out);  // a terse result tells no runs
  }
  rerun_line(out, end, tally.summary.failed);
}

// With --repeat, in the terse format: how many runs each test had, and which failed on a later one.
void ConsoleReport::repeat_lines(text::SinkRef out) const {
  out.append("each test ran up to ");
  text::append_decimal(out, state_.runs());
  out.append(" times, until a run failed (--repeat)\n");
  // More than one run means that the first one passed, since repeats stop at a failure. Unfinished
  // tests are left out.
  const auto failed_later = [&](std::size_t i) {
    const TestResult& result = state_.records()[i].result;
    return state_.records()[i].progress == Progress::Finished && result.outcome == Outcome::Failed && result.runs > 1;
  };
  const auto count = static_cast<std::size_t>(
      std::count_if(state_.by_name().begin(), state_.by_name().end(), [&](std::size_t i) { return failed_later(i); }));
  if (count == 0) {
    return;
  }
  names_line(out, count, " failed on a run after the first: ", [&](auto name) {
    for (const std::size_t i : state_.by_name()) {
      if (failed_later(i)) {
        name(state_.records()[i].test->name.text);
      }
    }
  });
}

// "rerun the failed tests: PROGRAM --exact OPTIONS 'a' 'b'", or for the first ones only when the
// command would grow too long for a shell's line.
void ConsoleReport::rerun_line(text::SinkRef out, const EndView* end, std::size_t failed) const {
  const std::string_view program = settings_.rerun_program;
  if (program.empty() || failed == 0) {
    return;
  }
  const bool plain = text::is_plain_shell_word(program);
  std::size_t room = (plain ? program.size() : text::shell_quoted_size(program)) + settings_.rerun_options.size();
  std::size_t fitting = 0;
  state_.each_with(Outcome::Failed, end, [&](const TestView& view) {
    // The 1 is the space before the name. With 20 bytes for program and options and names of 99
    // bytes when quoted, 39 names reach 3920 and the 40th would make 4020, so 39 fit. `room` keeps
    // growing past the limit, so a short name later on is never counted: those that fit are always
    // the first ones, which the second pass below depends on.
    room += 1 + text::shell_quoted_size(view.test->name.text);
    if (room <= RERUN_ROOM) {
      ++fitting;
    }
  });
  // `failed` has to be the number of tests each_with visits for Outcome::Failed, or the wording
  // would not match the names that follow.
  if (fitting == failed) {
    out.append("rerun the failed tests: ");
  } else {
    out.append("rerun the first ");
    text::append_decimal(out, fitting);
    out.append(" of ");
    text::append_decimal(out, failed);
    out.append(" failed tests: ");
  }
  if (plain) {
    out.append(program);
  } else {
    text::append_shell_quoted(out, program);
  }
  // Appended with no separator, so the options have to bring their own leading space.
  out.append(settings_.rerun_options);
  const bool dashed = std::any_of(state_.records().begin(), state_.records().end(),
                                  [](const TestRecord& record) { return record.test->name.text.starts_with('-'); });
  if (dashed) {
    out.append(" --");  // a name that looks like an option stays a name
  }
  std::size_t written = 0;
  state_.each_with(Outcome::Failed, end, [&](const TestView& view) {
    if (written < fitting) {
      out.append(" ");
      text::append_shell_quoted(out, view.test->name.text);
      ++written;
    }
  });
  out.append("\n");
}

void ConsoleReport::on_event(const Event& event) {
  std::string text;
  if (const auto* started = std::get_if<RunStarted>(&event)) {
    // Settled once for the whole run, from the thread limit and the format; TestStarted events
    // only read it.
    announce_at_start_ =
        settings_.watched && names_tests_as_they_start(started->thread_limit, settings_.format == OutputFormat::Pretty);
    text.append("running ");
    test_count(text, started->test_count);
    if (started->shuffle_seed) {
      text.append(" (shuffle seed: ");
      text::append_decimal(text, *started->shuffle_seed);
      text.append(")");
    }
    text.append("\n");
  } else if (const auto* test = std::get_if<TestStarted>(&event)) {
    // When tests are not announced, the text stays empty and the whole line is written with the
    // result.
    if (announce_at_start_) {
      test_line_start(text, *test->test);
      open_line_ = test->index;
    }
  } else if (const auto* slow = std::get_if<TestSlow>(&event)) {
    if (settings_.format == OutputFormat::Terse) {
      return;
    }
    // Breaks off an open line and forgets it, so that the result later starts a new one: "test a
    // ... ", then the notice on its own line, then "test a ... ok".
    text.append(open_line_ != NONE ? "\n" : "");
    open_line_ = NONE;
    text.append("test ");
    text.append(slow->test->name.text);
    text.append(" has been running for over ");
    // Whole seconds, cut and not rounded: a threshold of 1.5 seconds would read as 1.
    text::append_decimal(
        text, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(slow->threshold).count()));
    text.append(" seconds\n");
  } else if (const auto* finished = std::get_if<TestReported>(&event)) {
    // The result is read from the run's state, not from the event, so the state has to hold it
    // before the event arrives here.
    result_line(text, finished->index, state_.view(finished->index, nullptr));
  } else {
    closing(text, nullptr);
  }
  out_.write(text);
  // Flushed after each event, so that an opened "test NAME ... " shows while the test is still
  // running.
  out_.flush();
}

void ConsoleReport::write_early_end(RawWriter& out, const EndView& end) noexcept {
  // Results not yet printed come first, through the same result_line as in a normal run, so that
  // the terse count and an open line are carried on; only then can closing() tell whether a terse
  // line needs its newline.
  state_.each_unreported(end, [&](std::size_t index, const TestView& view) { result_line(out, index, view); });
  closing(out, &end);
}

}  // namespace service::harness
