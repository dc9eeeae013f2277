// A project's own report format, as a user writes one: `events` writes a line for each hook it
// is given, with every field of its view but the times, so that reporter_check.py can compare
// whole reports of normal and premature ends, on threads and with --isolate, with golden files.
// Built again with REPORTER_FIXTURE_CLASH, it also registers that name, which must be refused
// and stop the run before any test.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/harness/death.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/registration.hpp"
#include "service/harness/reporter.hpp"
#include "service/harness/thread.hpp"

namespace {

namespace harness = service::harness;

// A text on one line: newlines as \n, so that each hook's line stays one line.
void write_escaped(std::ostream& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      out << "\\n";
    } else {
      out << c;
    }
  }
}

// Every field of a failure, on the line of its test: a reporter reads it in parts, never as text.
void write_failure(std::ostream& out, const harness::Failure& failure) {
  out << ", failure: " << to_string(failure.kind);
  if (failure.where) {
    out << " at " << failure.where->file << ':' << failure.where->line << ':' << failure.where->column << ':';
  }
  out << " on '" << failure.thread << "': '";
  write_escaped(out, failure.statement);
  out << "'";
  if (!failure.message.empty()) {
    out << ", message '" << failure.message << "'";
  }
  for (const harness::FailurePart& part : failure.parts) {
    out << ", [" << part.label << "] '";
    write_escaped(out, part.text);
    out << "'";
  }
  if (!failure.diff.empty()) {
    out << ", lines '";
    write_escaped(out, failure.diff);
    out << "'";
  }
  for (const std::string& context : failure.contexts) {
    out << ", context '" << context << "'";
  }
  if (!failure.note.empty()) {
    out << ", note '";
    write_escaped(out, failure.note);
    out << "'";
  }
}

class EventsReporter final : public harness::Reporter {
 public:
  void on_run_start(const harness::RunPlan& plan) override {
    out() << "run start: " << plan.tests.size() << " tests, at most " << plan.thread_limit << " at once, "
          << (plan.shuffled() ? "shuffled" : "in order") << ":";
    for (const harness::TestDescriptor* test : plan.tests) {
      out() << ' ' << test->name.text;
    }
    out() << '\n';
  }

  void on_test_start(const harness::TestDescriptor& test) override {
    out() << "test start: " << test.name.text << '\n';
  }

  void on_test_end(const harness::TestEnd& test) override {
    out() << "test end: " << test.test.name.text << ' ' << to_string(test.outcome) << ", try " << test.tries
          << ", runs " << test.runs << (test.flaky ? ", flaky" : "");
    if (!test.message.empty()) {
      out() << ", message '" << test.message << "'";
    }
    if (!test.cause.empty()) {
      out() << ", cause '" << test.cause << "'";
    }
    if (test.failed() != (test.first_failure() != nullptr)) {
      out() << ", the failures do not match the outcome";
    }
    for (const harness::Failure& failure : test.failures) {
      write_failure(out(), failure);
    }
    out() << ", " << test.failed_tries.size() << " failed tries";
    for (const std::vector<harness::Failure>& earlier : test.failed_tries) {
      out() << " (";
      for (const harness::Failure& failure : earlier) {
        out() << to_string(failure.kind) << (failure.where ? " with a position" : "") << ';';
      }
      out() << ')';
    }
    out() << ", output '";
    write_escaped(out(), test.output);
    out() << "'\n";
  }

  void on_run_end(const harness::RunEnd& run) override {
    if (std::getenv("REPORTER_THROW_AT_END") != nullptr) {
      throw std::runtime_error("the run's end could not be written");
    }
    if (std::getenv("REPORTER_CHECK_AT_END") != nullptr) {
      harness::check_eq(run.passed, std::size_t{0}, "nothing passed");
    }
    out() << "run end: " << run.passed << " passed, " << run.failed << " failed, " << run.ignored << " ignored, "
          << run.not_run << " not run, " << run.filtered_out << " filtered out; "
          << (run.ended_early() ? "ended early: " : "ended normally") << run.early_end << '\n';
  }
};

const bool EVENTS_REGISTERED = harness::register_reporter<EventsReporter>("events");
#if defined(REPORTER_FIXTURE_CLASH)
const bool CLASH_REGISTERED = harness::register_reporter<EventsReporter>(REPORTER_FIXTURE_CLASH);
#endif

void passes() { std::cout << "output of a passing test\n"; }

// Writes to descriptor 1 past the captured streams: the report on standard output stays clean.
void writes_to_standard_output() {
  std::printf("printf from a test\n");
  std::fflush(stdout);
}

void fails() {
  std::cout << "the failing test's output\n";
  harness::check_eq(1 + 1, 3);
}

// A check with a message and contexts, failed on a thread of the test's own.
void fails_on_a_worker() {
  const harness::Thread worker("worker", [] {
    const harness::Context outer("row 1");
    const harness::Context inner("column 2");
    harness::check_eq(1 + 1, 3, "two is not three");
  });
}

void throws() { throw std::runtime_error("out of range"); }

void death_statement_lives() {
  static_cast<void>(harness::expect_exit([] {}, harness::exited_with(3), {}, "the worker must stop"));
}

// The row's exception fails the test at the table's position, under the row's context.
void row_throws() {
  constexpr std::array ROWS{1, 2};
  harness::for_each_row(ROWS, [](int row) {
    if (row == 2) {
      throw std::runtime_error("row out of range");
    }
  });
}

void crashes() {
  std::cout << "output before the null write\n";
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void exits() {
  std::cout << "output before exit\n";
  std::exit(0);
}

// With FAULT_READY_FILE set, creates it first, so that a signal can follow its output.
void hangs() {
  std::cout << "output before the hang\n";
  if (const char* ready = std::getenv("FAULT_READY_FILE")) {
    std::ofstream(ready).put('\n');
  }
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void never_runs() {}

constexpr harness::TestDescriptor TESTS[] = {
    {.name = "reporter_a_passes", .function = passes},
    {.name = "reporter_b_fails", .function = fails},
    {.name = "reporter_b_fails_on_a_worker", .function = fails_on_a_worker},
    {.name = "reporter_b_throws", .function = throws},
    {.name = "reporter_b_death_statement_lives", .function = death_statement_lives},
    {.name = "reporter_b_row_throws", .function = row_throws},
    {.name = "reporter_c_ignored", .function = never_runs, .ignored = true, .ignore_message = "not today"},
    {.name = "reporter_c_writes_to_standard_output", .function = writes_to_standard_output},
    {.name = "reporter_d_crashes", .function = crashes},
    {.name = "reporter_d_exits", .function = exits},
    {.name = "reporter_d_hangs", .function = hangs},
    {.name = "reporter_e_passes_after_the_end", .function = passes},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }
