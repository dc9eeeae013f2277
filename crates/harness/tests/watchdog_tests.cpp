// The run's deadlines on a hand-set clock: the slow-test notice, --timeout or a test's own
// timeout counted from each test's own start, and the run's budget with its margin, without
// sleeping.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/watchdog.hpp"
#include "service/harness/harness.hpp"

namespace {

namespace harness = service::harness;
using harness::check_eq;
using harness::Watchdog;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The watchdog is handed each instant as an argument, so the tests write every moment as an offset
// from this one and no real time has to pass.
const Watchdog::TimePoint START{seconds(1000)};

// The margin is the smaller of a tenth of the budget and ten seconds. The two meet at 100 s, which
// gives 90 s; above that the ten seconds hold, so 1000 s gives 990 s and not 900 s.
void the_budget_keeps_a_margin() {
  struct Case {
    std::chrono::nanoseconds budget;
    std::chrono::nanoseconds usable;
  };
  const std::vector<Case> cases{
      {seconds(2), milliseconds(1800)},  // a tenth before it runs out
      {seconds(60), seconds(54)},       {seconds(100), seconds(90)},
      {seconds(1000), seconds(990)},  // at most ten seconds before
      {seconds(1), milliseconds(900)},
  };
  for (const Case& row : cases) {
    check_eq(harness::usable_budget(row.budget).count(), row.usable.count());
  }
  // No test is started here, so the slow threshold adds no deadline and next() can only come from
  // the budget.
  Watchdog watchdog({.slow_threshold = seconds(60), .budget = seconds(100)}, START);
  check_eq(watchdog.next() == START + seconds(90), true);
  // One millisecond before and the exact instant together pin the deadline as inclusive.
  check_eq(watchdog.due(START + seconds(90) - milliseconds(1)).run_over, false);
  check_eq(watchdog.due(START + seconds(90)).run_over, true);
  check_eq(watchdog.due(START + seconds(91)).run_over, false, "the run is over once");
  check_eq(watchdog.next().has_value(), false);
}

// Calls to due() change the watchdog's state: what it has reported once it does not report again.
// The checks must therefore stay in time order.
void a_slow_test_is_announced_once() {
  Watchdog watchdog({.slow_threshold = seconds(60)}, START);
  check_eq(watchdog.next().has_value(), false, "nothing watched, no budget");
  watchdog.started(3, START + seconds(5));
  check_eq(watchdog.next() == START + seconds(65), true);
  check_eq(watchdog.due(START + seconds(64)).slow.empty(), true);
  check_eq(watchdog.due(START + seconds(65)).slow, std::vector<std::size_t>{3});
  check_eq(watchdog.due(START + seconds(200)).slow.empty(), true, "announced once");
  // Test 3 is still running, but with its notice given and neither a timeout nor a budget set, no
  // deadline is left.
  check_eq(watchdog.next().has_value(), false);
  watchdog.ended(3);
  watchdog.started(3, START + seconds(300));  // its retry
  // The retry is 100 s old here, past the 60 s threshold, so only the memory of the first notice,
  // kept across ended(), explains the silence.
  check_eq(watchdog.due(START + seconds(400)).slow.empty(), true, "announced once over all its tries");
}

void a_timeout_counts_from_the_tests_own_start() {
  Watchdog watchdog({.slow_threshold = seconds(60), .timeout = seconds(10)}, START);
  watchdog.started(0, START);
  watchdog.started(1, START + seconds(50));
  check_eq(watchdog.next() == START + seconds(10), true);
  check_eq(watchdog.due(START + seconds(10)).timed_out, std::vector<std::size_t>{0});
  // Test 0 was never ended, yet its reported timeout no longer counts. What remains is test 1's,
  // 50 s + 10 s.
  check_eq(watchdog.next() == START + seconds(60), true, "the later test's own deadline");
  check_eq(watchdog.due(START + seconds(59)).timed_out.empty(), true);
  const Watchdog::Due due = watchdog.due(START + seconds(60));
  check_eq(due.timed_out, std::vector<std::size_t>{1});
  // This covers test 0 too: it is 60 s old now, exactly the slow threshold, and stays unannounced
  // because it has already timed out.
  check_eq(due.slow.empty(), true, "a test that timed out is not announced as slow");
}

// A test's own timeout replaces --timeout's for that test, longer or shorter, and applies
// without it; the others keep --timeout's.
void a_tests_own_timeout_replaces_the_runs() {
  struct Case {
    std::optional<std::chrono::nanoseconds> run_timeout;
    // Zero stands for no timeout of the test's own.
    std::uint32_t own_seconds;
    std::optional<std::chrono::nanoseconds> fails_after;  // none: never
  };
  const std::vector<Case> cases{
      {std::nullopt, 0, std::nullopt}, {seconds(10), 0, seconds(10)},  {std::nullopt, 3, seconds(3)},
      {seconds(10), 3, seconds(3)},    {seconds(10), 30, seconds(30)},
  };
  for (const Case& row : cases) {
    // The row number comes from the address of `row`, so the loop must bind by reference; a copy
    // would not lie inside `cases`.
    const harness::Context context("row " + std::to_string(&row - cases.data()));
    Watchdog watchdog({.slow_threshold = seconds(1000), .timeout = row.run_timeout}, START);
    check_eq(watchdog.timeout_for(row.own_seconds) == row.fails_after, true);
    watchdog.started(0, START + seconds(5), row.own_seconds);
    // Without any timeout the next deadline is the slow notice, at 5 s + 1000 s.
    check_eq(watchdog.next() == START + seconds(5) + row.fails_after.value_or(seconds(1000)), true);
    if (row.fails_after) {
      check_eq(watchdog.due(START + seconds(5) + *row.fails_after - milliseconds(1)).timed_out.empty(), true);
      check_eq(watchdog.due(START + seconds(5) + *row.fails_after).timed_out, std::vector<std::size_t>{0});
    }
  }
  // Beside a test of its own timeout, another keeps --timeout's.
  Watchdog watchdog({.slow_threshold = seconds(1000), .timeout = seconds(10)}, START);
  watchdog.started(0, START, 30);
  watchdog.started(1, START);
  check_eq(watchdog.due(START + seconds(10)).timed_out, std::vector<std::size_t>{1});
  // Test 1 is still unended and long past its limit, but was reported at 10 s, so test 0 stands
  // alone.
  check_eq(watchdog.due(START + seconds(30)).timed_out, std::vector<std::size_t>{0});
}

// At 5 s both the slow threshold and the timeout would have passed, so empty lists show that
// ended() dropped the two deadlines together.
void an_ended_test_is_no_longer_watched() {
  Watchdog watchdog({.slow_threshold = seconds(1), .timeout = seconds(2)}, START);
  watchdog.started(7, START);
  watchdog.ended(7);
  const Watchdog::Due due = watchdog.due(START + seconds(5));
  check_eq(due.slow.empty() && due.timed_out.empty(), true);
  check_eq(watchdog.next().has_value(), false);
}

// The functions above have internal linkage and are reached only through this table: a new test
// without an entry here never runs.
constexpr harness::TestDescriptor TESTS[] = {
    {.name = "watchdog_a_slow_test_is_announced_once", .function = a_slow_test_is_announced_once},
    {.name = "watchdog_a_timeout_counts_from_the_tests_own_start",
     .function = a_timeout_counts_from_the_tests_own_start},
    {.name = "watchdog_an_ended_test_is_no_longer_watched", .function = an_ended_test_is_no_longer_watched},
    {.name = "watchdog_a_tests_own_timeout_replaces_the_runs", .function = a_tests_own_timeout_replaces_the_runs},
    {.name = "watchdog_the_budget_keeps_a_margin", .function = the_budget_keeps_a_margin},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }
