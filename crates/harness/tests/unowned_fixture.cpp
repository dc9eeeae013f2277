// A helper thread kept past its test's end fails a check while two other tests run: the failure
// belongs to neither of them. unowned_check.py runs it on two threads and reads the report.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "service/harness/harness.hpp"
#include "service/harness/thread.hpp"

namespace {

using service::harness::check_eq;

constexpr auto PATIENCE = std::chrono::seconds(10);
constexpr auto POLL = std::chrono::milliseconds(5);

std::atomic<int> running{0};
std::atomic<bool> helper_failed{false};
std::optional<service::harness::Thread> helper;

template <class Condition>
void wait_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(POLL);
  }
}

// Ends at once; its helper fails once both other tests are running.
void keeps_a_failing_helper() {
  helper.emplace("kept helper", [] {
    wait_until([] { return running.load() == 2; });
    try {
      check_eq(7, 8);
    } catch (...) {
      helper_failed = true;
      throw;
    }
  });
}

// Runs until the helper has failed.
void runs_beside_the_helper() {
  ++running;
  wait_until([] { return helper_failed.load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the failure is recorded meanwhile
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "unowned_1_keeps_a_failing_helper", .function = keeps_a_failing_helper},
    {.name = "unowned_2_runs_beside_the_helper", .function = runs_beside_the_helper},
    {.name = "unowned_3_runs_beside_the_helper", .function = runs_beside_the_helper},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
