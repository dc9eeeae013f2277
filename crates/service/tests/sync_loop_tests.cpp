// The sync loop against a scripted sync function and a waiter that only records what it is asked.

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/startup.hpp"
#include "service/runtime/sync_loop.hpp"
#include "service/scheduling/jitter.hpp"

namespace {

using service::Duration;
using service::ServiceRuntime;
using service::SyncLoop;
using service::harness::check_eq;
using service::harness::check_le;

// Drives a SyncLoop without real sleeping or a real remote, and compares the intervals it asks for
// with hand-worked ones. A Script supplies the loop's callbacks: the waiter records the requested
// interval and says whether to go on, then the sync callback plays the next outcome, which sets
// the following interval. The loop works on a ServiceRuntime, so the tests read interval and
// health from there and the failure count from the loop. Because the callbacks share the script's
// position and lists, a script must outlive its loop and stay at the same address.
enum class Result : std::uint8_t { Success, Failure, Throws, ThrowsOther };

// What a sync function may throw that is not a std::exception.
struct NotAnException {};

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Answers the loop from a script, recording each wait, and stops once the script runs out.
struct Script {
  std::vector<Result> results;
  // Holds one entry more than the syncs made, since the interval at which the waiter refuses is
  // recorded too.
  std::vector<std::uint64_t> waits{};  // in seconds
  // Keeps the nanoseconds that seconds() drops; a jittered interval need not be a whole number of
  // seconds.
  std::vector<Duration> exact_waits{};
  std::vector<std::string> errors{};
  // Index of the next outcome, and so also the number of syncs made so far.
  std::size_t next = 0;

  SyncLoop::Wait wait() {
    return [this](Duration interval) {
      waits.push_back(interval.seconds());
      exact_waits.push_back(interval);
      // Checked before the sync runs, which keeps the index in sync() within bounds. With two
      // results the waiter answers true, true, false.
      return next < results.size();
    };
  }
  SyncLoop::Sync sync() {
    return [this] {
      // The position advances before the outcome is acted on, so a throwing step is used up like
      // any other and is not replayed on the next round.
      switch (results[next++]) {
        case Result::Success: return true;
        case Result::Failure: return false;
        case Result::Throws: throw std::runtime_error("remote unreachable");
        case Result::ThrowsOther: throw NotAnException{};
      }
      // Reached only by a value that names no enumerator, as the four cases above return or throw.
      return false;
    };
  }
  SyncLoop::ErrorObserver observer() {
    // Copies the text into a string of its own, because a string_view does not keep the characters
    // it points to alive.
    return [this](std::string_view what) { errors.emplace_back(what); };
  }

  SyncLoop loop(ServiceRuntime& runtime) { return {runtime, wait(), sync(), observer()}; }
  SyncLoop loop_without_observer(ServiceRuntime& runtime) { return {runtime, wait(), sync()}; }
  SyncLoop loop(ServiceRuntime& runtime, service::Jitter jitter, service::RandomSource random) {
    return {runtime, wait(), sync(), observer(), jitter, random};
  }
};

void loop_widens_and_narrows_the_interval_with_the_outcomes() {
  using enum Result;
  // The three successes take 315 down to 285, then 255, then 240 rather than 225, which shows the
  // floor. The six failures after them are enough to reach the capped delay and stay on it for
  // three rounds.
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
  // The interval the waiter refused remains the scheduler's current one; stopping does not change
  // it.
  check_eq(runtime.scheduler().current_interval(), Duration::from_secs(705));
  check_eq(loop.consecutive_failures(), 6U);
  check_eq(runtime.health().status, "ok");  // the successes were marked
}

void an_exception_counts_as_a_failure_and_reaches_the_observer() {
  using enum Result;
  // Both kinds of throw come before the plain failure, so the widenings of 15, 30 and 60 seconds
  // show the three sharing one failure count.
  Script script{.results = {Throws, ThrowsOther, Failure, Success}};
  ServiceRuntime runtime;
  SyncLoop loop = script.loop(runtime);
  check_eq(loop.run(), 4U);
  const std::vector<std::string> errors{"remote unreachable", "an exception not derived from std::exception"};
  check_eq(script.errors, errors);
  const std::vector<std::uint64_t> waits{300, 315, 345, 405, 375};  // failures 1 to 3, then a success
  check_eq(script.waits.size(), waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    check_eq(script.waits[i], waits[i]);
  }
  check_eq(loop.consecutive_failures(), 0U);
}

void loop_stops_when_the_waiter_says_so() {
  ServiceRuntime runtime;
  std::size_t syncs = 0;
  // This sync would succeed if called, so the untouched count and the "starting" status show that
  // the loop asks the waiter before its first sync.
  SyncLoop never(
      runtime, [](Duration /*interval*/) { return false; }, [&] { return ++syncs > 0; });
  check_eq(never.run(), 0U);
  check_eq(syncs, 0U);
  check_eq(runtime.health().status, "starting");

  std::size_t waits = 0;
  // Reuses the runtime that the first loop left at 300 seconds. The post-increment lets calls one
  // to three pass and refuses the fourth, giving three syncs.
  SyncLoop three(
      runtime, [&](Duration /*interval*/) { return waits++ < 3; }, [&] { return ++syncs > 0; });
  check_eq(three.run(), 3U);
  check_eq(syncs, 3U);
  check_eq(runtime.scheduler().current_interval(), Duration::from_secs(240));  // 300 - 30, then the floor
}

void jittered_loop_draws_each_widening_within_its_range() {
  using enum Result;
  const std::vector<Result> results{Failure, Failure, Failure, Success, Failure, Throws, Failure, Failure, Failure};
  const std::vector<std::uint64_t> plain_waits{300, 315, 345, 405, 375, 390, 420, 480, 600, 720};
  // The fixed seed makes a failing run repeatable. The generator is shared by the loops below and
  // not reseeded, so the 50 runs of a scheme continue one sequence instead of repeating the same
  // draws.
  std::mt19937_64 random(7);
  // A copy of the engine's state; comparing it with the original later tells whether anything was
  // drawn.
  const std::mt19937_64 untouched = random;

  // No jitter, even with a source: today's waits exactly, and nothing drawn.
  Script unjittered{.results = results};
  ServiceRuntime plain_runtime;
  SyncLoop plain = unjittered.loop(plain_runtime, service::Jitter::None, random);
  check_eq(plain.run(), results.size());
  check_eq(unjittered.waits, plain_waits);
  check_eq(random == untouched, true, "no draw was made");

  for (const service::Jitter jitter : {service::Jitter::Full, service::Jitter::Equal, service::Jitter::Decorrelated}) {
    const service::harness::Context context(std::string(service::to_string(jitter)));
    for (int run = 0; run < 50; ++run) {
      Script script{.results = results};
      ServiceRuntime runtime;
      SyncLoop loop = script.loop(runtime, jitter, random);
      check_eq(loop.jitter(), jitter);
      check_eq(loop.run(), results.size());
      // Mirrors the loop's own consecutive failure count, which decides the plain delay for the
      // round.
      std::uint32_t failures = 0;
      // Outcome i lies between wait i and wait i + 1, so the pairs stop one short of the last
      // wait.
      for (std::size_t i = 0; i + 1 < script.exact_waits.size(); ++i) {
        const Duration before = script.exact_waits[i];
        const Duration after = script.exact_waits[i + 1];
        if (results[i] == Success) {
          failures = 0;
          // Successes are not jittered, so the step is exact. The floor needs no allowance: the
          // one success follows three failures from 300 seconds, so the result is at least 270,
          // above 240.
          check_eq(after, before.saturating_sub(Duration::from_secs(30)));
          continue;
        }
        ++failures;
        const Duration plain_delay = service::DEFAULT_BACKOFF.delay_for_attempt(failures);
        // For the second failure in a row the plain delay is 30 seconds, so Full may add 0 to 30,
        // Equal 15 to 30, and Decorrelated 15 to 120 whatever the count.
        const Duration low = jitter == service::Jitter::Full    ? Duration::ZERO
                             : jitter == service::Jitter::Equal ? service::half_of(plain_delay)
                                                                : Duration::from_secs(15);
        const Duration high = jitter == service::Jitter::Decorrelated ? Duration::from_secs(120) : plain_delay;
        const Duration ceiling = Duration::from_secs(900);
        // Both bounds are capped because Decorrelated can pass the ceiling: 300 + 3 * 120 - 30 + 5
        // * 120 would be 1230 seconds.
        const auto capped = [&](Duration interval) { return interval < ceiling ? interval : ceiling; };
        check_le(capped(before.saturating_add(low)), after);
        check_le(after, capped(before.saturating_add(high)));
      }
    }
  }
  check_eq(random == untouched, false, "the jittered loops drew from the caller's generator");
}

// Run from outside as well (CMakeLists.txt), where the lines written to std::cerr are read back.
void errors_go_to_stderr_without_an_observer() {
  using enum Result;
  Script script{.results = {Throws, ThrowsOther, Success}};
  ServiceRuntime runtime;
  SyncLoop loop = script.loop_without_observer(runtime);
  check_eq(loop.run(), 3U);
  check_eq(loop.consecutive_failures(), 0U);
  // Without an observer the exceptions still widen the interval by 15 and then 30 seconds, and the
  // loop carries on to the success.
  check_eq(script.waits, std::vector<std::uint64_t>{300, 315, 345, 315});
}

void failure_count_stops_at_its_maximum() {
  using enum Result;
  Script script{.results = {Failure, Failure}};
  ServiceRuntime runtime;
  SyncLoop loop = script.loop(runtime);
  // Restores the runtime's own current state, so the interval stays at 300 and only the failure
  // count changes. The first failure brings it to the maximum and the second must leave it there.
  loop.restore({.runtime = runtime.state(), .consecutive_failures = U32_MAX - 1});
  check_eq(loop.run(), 2U);
  check_eq(loop.consecutive_failures(), U32_MAX);
  // The failure past the top still widens by the capped delay, not by attempt 0's zero.
  check_eq(script.waits, std::vector<std::uint64_t>{300, 420, 540});
}

// A test function runs only when it is listed here, since main hands this table to the harness.
constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "loop_widens_and_narrows_the_interval_with_the_outcomes",
     .function = loop_widens_and_narrows_the_interval_with_the_outcomes},
    {.name = "an_exception_counts_as_a_failure_and_reaches_the_observer",
     .function = an_exception_counts_as_a_failure_and_reaches_the_observer},
    {.name = "loop_stops_when_the_waiter_says_so", .function = loop_stops_when_the_waiter_says_so},
    {.name = "jittered_loop_draws_each_widening_within_its_range",
     .function = jittered_loop_draws_each_widening_within_its_range},
    {.name = "errors_go_to_stderr_without_an_observer", .function = errors_go_to_stderr_without_an_observer},
    {.name = "failure_count_stops_at_its_maximum", .function = failure_count_stops_at_its_maximum},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
