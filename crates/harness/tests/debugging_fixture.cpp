// Tests for what a test author reaches for while debugging, run from outside by
// debugging_check.py: a failure to stop at under a debugger, a run that stops starting tests at
// the first failure, and a failure block that reads in the order of events.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "service/harness/harness.hpp"

namespace {

namespace harness = service::harness;

// With DEBUGGING_MARKER set, debugging_a_waits_for_the_failure runs until the failing test has
// written that file, and a little longer, so that it is still running when the failure is
// reported: a test that --fail-fast lets finish. The file works across processes (--isolate).
std::string marker() {
  const char* path = std::getenv("DEBUGGING_MARKER");
  return path != nullptr ? path : "";
}

constexpr auto MARKER_WAIT = std::chrono::seconds(20);
constexpr auto MARKER_POLL = std::chrono::milliseconds(5);
constexpr auto AFTER_THE_MARKER = std::chrono::milliseconds(300);

// With DEBUGGING_LOG set to the run's --logfile, the tests take turns by what the run has
// reported: debugging_a_waits_for_the_failure fails once the failing test's result is out, and
// debugging_c_passes passes once that one's is. Nothing happens when it is not set.
constexpr std::string_view FAILING_RESULT = "test debugging_b_fails_in_steps ... FAILED";
constexpr std::string_view WAITER_RESULT = "test debugging_a_waits_for_the_failure ... ";

// Waits until the run's log has a line that starts with `start`, for MARKER_WAIT at most; false
// without a log, when there is nothing to wait for.
bool wait_for_report(std::string_view start) {
  const char* log = std::getenv("DEBUGGING_LOG");
  if (log == nullptr) {
    return false;
  }
  const auto give_up = std::chrono::steady_clock::now() + MARKER_WAIT;
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
      if (line.starts_with(start)) {
        return true;
      }
    }
    std::this_thread::sleep_for(MARKER_POLL);
  }
  return true;
}

SERVICE_TEST("debugging_a_waits_for_the_failure") {
  if (wait_for_report(FAILING_RESULT)) {
    harness::check(false, "failing after the other test's failure");
  }
  const std::string path = marker();
  if (path.empty()) {
    return;
  }
  const auto give_up = std::chrono::steady_clock::now() + MARKER_WAIT;
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(MARKER_POLL);
  }
  std::this_thread::sleep_for(AFTER_THE_MARKER);
  harness::check(std::filesystem::exists(path), "the failing test ran beside this one");
}

// Prints, fails a check it goes on after, prints, fails another, prints, and fails a fatal one:
// its block must read in that order, the fatal failure's report after what the unwinding printed.
SERVICE_TEST("debugging_b_fails_in_steps") {
  if (const std::string path = marker(); !path.empty()) {
    std::ofstream(path) << "failing now\n";
  }
  struct Released {
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    Released(Released&&) = delete;
    Released& operator=(Released&&) = delete;
    ~Released() { std::cout << "released while the fatal failure leaves the test\n"; }
  };
  const Released released;
  std::cout << "first print\n";
  harness::expect_eq(1 + 1, 3);
  std::cout << "second print, ";
  std::cout << "not ended by a newline";
  harness::expect(false, "the second failure");
  std::cerr << "third print, on standard error\n";
  harness::check_eq(std::string_view("fatal"), "failure");
}

// Fails a check it goes on after, then ends the process: the block shows the failure where it
// happened and how the run ended after it, each once.
SERVICE_TEST("debugging_exits_after_going_on") {
  std::cout << "before the failure\n";
  harness::expect_eq(1, 2);
  std::cout << "before exit, not ended by a newline";
  std::exit(0);
}

SERVICE_TEST("debugging_c_passes") {
  static_cast<void>(wait_for_report(WAITER_RESULT));
  harness::check_eq(2 + 2, 4);
}

SERVICE_TEST("debugging_d_fails") { harness::check_eq(1, 2); }

}  // namespace
