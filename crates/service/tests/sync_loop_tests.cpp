// The sync loop against a scripted sync function and a waiter that only records what it is asked.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/startup.hpp"
#include "service/runtime/sync_loop.hpp"

namespace {

using service::Duration;
using service::ServiceRuntime;
using service::SyncLoop;
using service::harness::check_eq;

enum class Result : std::uint8_t { Success, Failure, Throws };

// Answers the loop from a script, recording each wait, and stops once the script runs out.
struct Script {
  std::vector<Result> results;
  std::vector<std::uint64_t> waits{};  // in seconds
  std::vector<std::string> errors{};
  std::size_t next = 0;

  SyncLoop loop(ServiceRuntime& runtime) {
    return {runtime,
            [this](Duration interval) {
              waits.push_back(interval.seconds());
              return next < results.size();
            },
            [this] {
              switch (results[next++]) {
                case Result::Success: return true;
                case Result::Failure: return false;
                case Result::Throws: throw std::runtime_error("remote unreachable");
              }
              return false;
            },
            [this](std::string_view what) { errors.emplace_back(what); }};
  }
};

void loop_widens_and_narrows_the_interval_with_the_outcomes() {
  using enum Result;
  Script script{.results = {Failure, Success, Success, Success, Failure, Failure, Failure, Failure, Failure, Failure}};
  ServiceRuntime runtime;
  SyncLoop loop = script.loop(runtime);
  check_eq(loop.run(), 10U);
  // The failure count restarts at 1 after a success: 240 + 15, + 30, + 60, then + 120 (capped).
  const std::vector<std::uint64_t> waits{300, 315, 285, 255, 240, 255, 285, 345, 465, 585, 705};
  check_eq(script.waits.size(), waits.size());  // the last wait is where the script stopped it
  for (std::size_t i = 0; i < waits.size(); ++i) {
    check_eq(script.waits[i], waits[i]);
  }
  check_eq(runtime.scheduler().current_interval(), Duration::from_secs(705));
  check_eq(loop.consecutive_failures(), 6U);
  check_eq(runtime.health().status, "ok");  // the successes were marked
}

void an_exception_counts_as_a_failure_and_reaches_the_observer() {
  using enum Result;
  Script script{.results = {Throws, Failure, Success}};
  ServiceRuntime runtime;
  SyncLoop loop = script.loop(runtime);
  check_eq(loop.run(), 3U);
  check_eq(script.errors.size(), 1U);
  check_eq(script.errors[0], "remote unreachable");
  const std::vector<std::uint64_t> waits{300, 315, 345, 315};  // failures 1 and 2, then a success
  check_eq(script.waits.size(), waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    check_eq(script.waits[i], waits[i]);
  }
  check_eq(loop.consecutive_failures(), 0U);
}

void loop_stops_when_the_waiter_says_so() {
  ServiceRuntime runtime;
  std::size_t syncs = 0;
  SyncLoop never(
      runtime, [](Duration /*interval*/) { return false; }, [&] { return ++syncs > 0; });
  check_eq(never.run(), 0U);
  check_eq(syncs, 0U);
  check_eq(runtime.health().status, "starting");

  std::size_t waits = 0;
  SyncLoop three(
      runtime, [&](Duration /*interval*/) { return waits++ < 3; }, [&] { return ++syncs > 0; });
  check_eq(three.run(), 3U);
  check_eq(syncs, 3U);
  check_eq(runtime.scheduler().current_interval(), Duration::from_secs(240));  // 300 - 30, then the floor
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "loop_widens_and_narrows_the_interval_with_the_outcomes",
     .function = loop_widens_and_narrows_the_interval_with_the_outcomes},
    {.name = "an_exception_counts_as_a_failure_and_reaches_the_observer",
     .function = an_exception_counts_as_a_failure_and_reaches_the_observer},
    {.name = "loop_stops_when_the_waiter_says_so", .function = loop_stops_when_the_waiter_says_so},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
