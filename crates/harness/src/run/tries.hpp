#pragma once
// Tries: how often a test runs. A failed try runs again, up to a number of more tries
// (--retries); a run that passes runs again, up to a number of runs (--repeat), and the first run
// that fails ends the test. A run that fails and then passes on a retry is flaky: it passes (or,
// when the run says so, fails) with the failures of its earlier tries kept beside its result; one
// that fails every try is reported with its first failure. With the output of passed tests
// shown, a repeated test's output is that of every run, each after a line naming it ("run 2 of
// 3:"). The run loop decides through this one book, whichever executor runs the tries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/options.hpp"
#include "run/events.hpp"
#include "run/stops.hpp"
#include "text/text.hpp"

namespace service::harness {

class Tries {
 public:
  // With one try and one run each it keeps no book at all, so a plain run pays nothing per test.
  Tries(std::size_t tests, std::uint32_t max_tries, std::uint32_t runs, FlakyResult flaky_result,
        bool every_runs_output = false)
      : books_(max_tries > 1 || runs > 1 ? tests : 0),
        max_tries_(max_tries),
        runs_(runs),
        flaky_result_(flaky_result),
        every_runs_output_(every_runs_output && runs > 1) {}

  // Takes the end of one try of test `event.index`. True: it runs again, and `event` is kept.
  // False: `event` is the test's result, completed with its tries and runs, its time that of all
  // its runs; always so when the run cannot start it again (`may_run_again` false).
  bool again(TestFinished& event, bool may_run_again = true) {
    if (books_.empty()) {
      return false;
    }
    Book& book = books_.at(event.index);
    TestResult& result = event.result;
    ++book.tries;
    if (may_run_again && result.outcome == Outcome::Failed && book.tries < max_tries_) {
      book.failures.push_back(result.failures);
      if (!book.kept_failure) {
        book.kept = std::move(result);
        book.kept_failure = true;
      }
      return true;
    }
    settle_run(book, result);
    ++book.runs;
    result.runs = book.runs;
    book.elapsed += result.elapsed;
    if (may_run_again && result.outcome == Outcome::Passed && book.runs < runs_) {
      if (result.flaky) {  // the later runs' result keeps that this one needed a retry
        book.flaky_tries = result.tries;
        keep_flaky_failures(book, result.failed_tries);
        result.failed_tries.clear();
      }
      book.tries = 0;
      book.failures.clear();
      if (every_runs_output_) {
        add_run_output(book.outputs, std::move(result.output), book.runs);
      }
      book.kept = std::move(result);
      return true;
    }
    with_earlier_runs(book, result, book.runs);
    result.elapsed = book.elapsed;
    if (result.outcome == Outcome::Passed && !book.flaky_failures.empty()) {
      if (!result.flaky) {
        result.flaky = true;
        result.tries = book.flaky_tries;
      }
      keep_flaky_failures(book, result.failed_tries);
      result.failed_tries = std::move(book.flaky_failures);
    }
    return false;
  }

  // The run ends before another try could start: the test is reported with its first failure
  // in the run that was being retried; or, between two runs, failed for `why` on the run that
  // did not start, or (`why` null: the run stopped starting tests) as its last run ended.
  [[nodiscard]] TestFinished give_up(const TestDescriptor& test, std::size_t index, const StopReason* why = nullptr) {
    Book& book = books_.at(index);
    if (!book.kept_failure && why != nullptr) {
      TestFinished event = stopped_test(test, index, *why, {}, {});
      event.result.runs = book.runs + 1;
      event.result.elapsed = book.elapsed;
      with_earlier_runs(book, event.result, book.runs + 1);
      return event;
    }
    TestFinished event{.test = &test, .index = index, .result = std::move(book.kept).value_or(TestResult{})};
    with_earlier_runs(book, event.result, book.kept_failure ? book.runs + 1 : book.runs);
    event.result.elapsed = book.elapsed + (book.kept_failure ? event.result.elapsed : std::chrono::nanoseconds{0});
    if (book.kept_failure) {
      event.result.tries = book.tries;
      event.result.failed_tries.assign(book.failures.begin() + 1, book.failures.end());
      event.result.runs = book.runs + 1;
    }
    return event;
  }

  // The run the test's next try belongs to, counted from 1.
  [[nodiscard]] std::uint32_t current_run(std::size_t index) const {
    return books_.empty() ? 1 : books_.at(index).runs + 1;
  }

 private:
  // Failures of earlier tries kept beside a repeated flaky test's result, at most: a test flaky
  // on every run of a long repeat would otherwise keep them all, and the reports write them all.
  static constexpr std::size_t MAX_FLAKY_FAILURES = 20;

  struct Book {
    std::uint32_t tries = 0;                     // of the current run
    std::vector<std::vector<Failure>> failures;  // of the current run's failed tries
    // The current run's first failed try, as it ended (`kept_failure`), or the last run's
    // result, which passed.
    std::optional<TestResult> kept;
    bool kept_failure = false;
    std::uint32_t runs = 0;                            // finished
    std::chrono::nanoseconds elapsed{0};               // of the finished runs
    std::vector<std::vector<Failure>> flaky_failures;  // of the earlier runs that passed on a retry
    std::uint32_t flaky_tries = 1;                     // the try on which the last of those passed
    CapturedOutput outputs;                            // of the runs that passed, when every run's is kept
  };

  // "run 2 of 3:", then what run `run` wrote; nothing for a run that wrote nothing.
  void add_run_output(CapturedOutput& all, CapturedOutput&& output, std::uint32_t run) const {
    if (output.empty()) {
      return;
    }
    all.add_line(joined({"run ", decimal_text(run), " of ", decimal_text(runs_), ":"}));
    all.append(std::move(output));
  }

  // `result` (of run `run`) shows the output of the runs before it, then its own.
  void with_earlier_runs(Book& book, TestResult& result, std::uint32_t run) const {
    if (!every_runs_output_) {
      return;
    }
    CapturedOutput all = std::move(book.outputs);
    book.outputs = {};
    add_run_output(all, std::move(result.output), run);
    result.output = std::move(all);
  }

  static void keep_flaky_failures(Book& book, std::vector<std::vector<Failure>>& failures) {
    for (std::vector<Failure>& failure : failures) {
      if (book.flaky_failures.size() < MAX_FLAKY_FAILURES) {
        book.flaky_failures.push_back(std::move(failure));
      }
    }
  }

  // `result` ends a run: it becomes the run's result, completed with its tries.
  void settle_run(Book& book, TestResult& result) {
    result.tries = book.tries;
    const bool retried = book.kept_failure;
    book.kept_failure = false;
    if (!retried) {
      return;
    }
    if (result.outcome == Outcome::Passed) {
      result.flaky = true;
      if (flaky_result_ == FlakyResult::Pass) {
        result.failed_tries = std::move(book.failures);
        book.kept.reset();
        return;
      }
    } else {
      book.failures.push_back(result.failures);
    }
    // Reported with its first failure; the later ones go beside it, and why the harness ended
    // the last one, if it did, stays in its line.
    TestResult first = std::move(*book.kept);
    book.kept.reset();
    first.tries = result.tries;
    first.flaky = result.flaky;
    first.outcome = Outcome::Failed;
    first.failed_tries.assign(book.failures.begin() + 1, book.failures.end());
    if (first.cause.empty()) {
      first.cause = std::move(result.cause);
    }
    result = std::move(first);
  }

  std::vector<Book> books_;
  std::uint32_t max_tries_;
  std::uint32_t runs_;
  FlakyResult flaky_result_;
  bool every_runs_output_;  // with --show-output and --repeat
};

}  // namespace service::harness
