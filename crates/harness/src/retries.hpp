#pragma once
// Retries: a failed test runs again, up to a number of more tries. A test that fails and then
// passes is flaky: it passes (or, when the run says so, fails) with the failures of its earlier
// tries kept beside its result; one that fails every try is reported with its first failure.
// Both run loops, the one with a thread per test and the one with a process per test, decide
// through this one book.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "events.hpp"
#include "options.hpp"

namespace service::harness {

class Retries {
 public:
  // Without retries it keeps no book at all, so a plain run pays nothing per test.
  Retries(std::size_t tests, std::uint32_t max_tries, FlakyResult flaky_result)
      : tries_(max_tries > 1 ? tests : 0), max_tries_(max_tries), flaky_result_(flaky_result) {}

  // Takes the end of one try of test `event.index`. True: it runs again, and `event` is kept.
  // False: `event` is the test's result, completed with its tries; always so when the run
  // cannot start it again (`may_retry` false).
  bool again(TestFinished& event, bool may_retry = true) {
    if (tries_.empty()) {
      return false;  // one try each
    }
    Book& book = tries_.at(event.index);
    ++book.count;
    if (may_retry && event.outcome == Outcome::Failed && book.count < max_tries_) {
      book.failures.push_back(event.failure);
      if (!book.first) {
        book.first = std::move(event);
      }
      return true;
    }
    event.tries = book.count;
    if (book.failures.empty()) {
      return false;
    }
    if (event.outcome == Outcome::Passed) {
      event.flaky = true;
      if (flaky_result_ == FlakyResult::Pass) {
        event.failed_tries = std::move(book.failures);
        return false;
      }
    } else {
      book.failures.push_back(event.failure);
    }
    // Reported with its first failure; the later ones go beside it.
    TestFinished first = std::move(*book.first);
    first.tries = event.tries;
    first.flaky = event.flaky;
    first.outcome = Outcome::Failed;
    first.failed_tries.assign(book.failures.begin() + 1, book.failures.end());
    event = std::move(first);
    return false;
  }

  // The run ends before a retry could start: the test is reported with its first failure.
  [[nodiscard]] TestFinished give_up(std::size_t index) {
    Book& book = tries_.at(index);
    TestFinished first = std::move(*book.first);
    first.tries = book.count;
    first.failed_tries.assign(book.failures.begin() + 1, book.failures.end());
    return first;
  }

 private:
  struct Book {
    std::uint32_t count = 0;
    std::vector<std::string> failures;  // of the failed tries so far
    std::optional<TestFinished> first;  // the first failed try, as it ended
  };

  std::vector<Book> tries_;
  std::uint32_t max_tries_;
  FlakyResult flaky_result_;
};

}  // namespace service::harness
