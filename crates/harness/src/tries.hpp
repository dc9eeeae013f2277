#pragma once
// Tries: how often a test runs. A failed try runs again, up to a number of more tries
// (--retries); a run that passes runs again, up to a number of runs (--repeat), and the first run
// that fails ends the test. A run that fails and then passes on a retry is flaky: it passes (or,
// when the run says so, fails) with the failures of its earlier tries kept beside its result; one
// that fails every try is reported with its first failure. Both run loops, the one with a thread
// per test and the one with a process per test, decide through this one book.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "events.hpp"
#include "options.hpp"

namespace service::harness {

class Tries {
 public:
  // With one try and one run each it keeps no book at all, so a plain run pays nothing per test.
  Tries(std::size_t tests, std::uint32_t max_tries, std::uint32_t runs, FlakyResult flaky_result)
      : books_(max_tries > 1 || runs > 1 ? tests : 0),
        max_tries_(max_tries),
        runs_(runs),
        flaky_result_(flaky_result) {}

  // Takes the end of one try of test `event.index`. True: it runs again, and `event` is kept.
  // False: `event` is the test's result, completed with its tries and runs; always so when the
  // run cannot start it again (`may_run_again` false).
  bool again(TestFinished& event, bool may_run_again = true) {
    if (books_.empty()) {
      return false;
    }
    Book& book = books_.at(event.index);
    TestResult& result = event.result;
    ++book.tries;
    if (may_run_again && result.outcome == Outcome::Failed && book.tries < max_tries_) {
      book.failures.push_back(result.failure);
      if (!book.first) {
        book.first = std::move(result);
      }
      return true;
    }
    settle_run(book, result);
    ++book.runs;
    result.runs = book.runs;
    if (may_run_again && result.outcome == Outcome::Passed && book.runs < runs_) {
      if (result.flaky) {  // the later runs' result keeps that this one needed a retry
        book.flaky_tries = result.tries;
        book.flaky_failures.insert(book.flaky_failures.end(), std::make_move_iterator(result.failed_tries.begin()),
                                   std::make_move_iterator(result.failed_tries.end()));
      }
      book.tries = 0;
      book.failures.clear();
      book.last = std::move(result);
      return true;
    }
    if (result.outcome == Outcome::Passed && !result.flaky && !book.flaky_failures.empty()) {
      result.flaky = true;
      result.tries = book.flaky_tries;
      result.failed_tries = std::move(book.flaky_failures);
    }
    return false;
  }

  // The run ends before another try could start: the test is reported with its first failure
  // in the run that was being retried, or as its last run ended.
  [[nodiscard]] TestFinished give_up(const TestDescriptor& test, std::size_t index) {
    Book& book = books_.at(index);
    TestFinished event{.test = &test, .index = index};
    if (book.first) {
      event.result = std::move(*book.first);
      event.result.tries = book.tries;
      event.result.failed_tries.assign(book.failures.begin() + 1, book.failures.end());
      event.result.runs = book.runs + 1;
    } else {
      event.result = std::move(book.last);
    }
    return event;
  }

 private:
  struct Book {
    std::uint32_t tries = 0;                  // of the current run
    std::vector<std::string> failures;        // of the current run's failed tries
    std::optional<TestResult> first;          // the current run's first failed try, as it ended
    std::uint32_t runs = 0;                   // finished
    TestResult last;                          // the last finished run's result
    std::vector<std::string> flaky_failures;  // of the earlier runs that passed on a retry
    std::uint32_t flaky_tries = 1;            // the try on which the last of those passed
  };

  // `result` ends a run: it becomes the run's result, completed with its tries.
  void settle_run(Book& book, TestResult& result) {
    result.tries = book.tries;
    if (book.failures.empty()) {
      return;
    }
    if (result.outcome == Outcome::Passed) {
      result.flaky = true;
      if (flaky_result_ == FlakyResult::Pass) {
        result.failed_tries = std::move(book.failures);
        book.first.reset();
        return;
      }
    } else {
      book.failures.push_back(result.failure);
    }
    // Reported with its first failure; the later ones go beside it.
    TestResult first = std::move(*book.first);
    book.first.reset();
    first.tries = result.tries;
    first.flaky = result.flaky;
    first.outcome = Outcome::Failed;
    first.failed_tries.assign(book.failures.begin() + 1, book.failures.end());
    result = std::move(first);
  }

  std::vector<Book> books_;
  std::uint32_t max_tries_;
  std::uint32_t runs_;
  FlakyResult flaky_result_;
};

}  // namespace service::harness
