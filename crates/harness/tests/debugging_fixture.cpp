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

SERVICE_TEST("debugging_a_waits_for_the_failure") {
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

SERVICE_TEST("debugging_c_passes") { harness::check_eq(2 + 2, 4); }

SERVICE_TEST("debugging_d_fails") { harness::check_eq(1, 2); }

}  // namespace

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
