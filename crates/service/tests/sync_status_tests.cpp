// The sync-status policy: the staleness threshold to the tick, snapshots, labels and renderings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/render.hpp"
#include "service/sync_status/sync_status_policy.hpp"
#include "service/wall_time.hpp"

namespace {

using service::Duration;
using service::SyncState;
using service::SyncStatus;
using service::SyncStatusPolicy;
using service::WallTime;
using service::harness::check_eq;

// Checks how SyncStatusPolicy turns a recorded success and a query instant into a status. The
// policy keeps the last success and an error text, while staleness is worked out at query time
// from the elapsed time and the threshold given at construction. The tests therefore record
// successes first, then query at chosen instants and compare the snapshots. Instants are fixed
// rather than read from a clock, so the boundaries can be hit to the tick.
constexpr Duration TWELVE_HOURS = Duration::from_secs(43'200);

// The instant of the recorded success in these tests, and one ten seconds before it.
const WallTime EARLIER = WallTime::UNIX_EPOCH + Duration::from_secs(990);
const WallTime SUCCESS = WallTime::UNIX_EPOCH + Duration::from_secs(1'000);

// With no success recorded there is no elapsed time to measure, so the answer must not depend on
// the query. The two extreme instants would expose a subtraction made regardless.
void fresh_policy_is_degraded_at_every_instant() {
  const SyncStatusPolicy policy(TWELVE_HOURS);
  for (const WallTime instant :
       {WallTime::from_ticks(INT64_MIN), WallTime::UNIX_EPOCH, WallTime::from_ticks(INT64_MAX)}) {
    const SyncStatus status = policy.status_at(instant);
    check_eq(status.state, SyncState::Degraded);
    check_eq(status.last_success.has_value(), false);
    check_eq(status.last_error, std::optional<std::string>("sync has not run yet"));
    check_eq(status.label(), "degraded");
  }
}

void status_turns_stale_only_past_the_threshold() {
  struct Case {
    WallTime query;
    SyncState expected;
  };
  // The threshold is inclusive: 43,200 seconds after the success is healthy, and 100 nanoseconds
  // more, which is one tick, is stale. The last row asks at the largest instant a WallTime can
  // hold.
  const std::vector<Case> cases{
      {EARLIER, SyncState::Healthy},  // before the success: zero elapsed
      {SUCCESS, SyncState::Healthy},
      {SUCCESS + Duration::from_secs(43'199), SyncState::Healthy},
      {SUCCESS + TWELVE_HOURS, SyncState::Healthy},         // exactly the threshold is still fresh
      {SUCCESS + Duration(43'200, 100), SyncState::Stale},  // one tick past it
      {SUCCESS + Duration::from_secs(43'201), SyncState::Stale},
      {WallTime::from_ticks(INT64_MAX), SyncState::Stale},
  };
  SyncStatusPolicy policy(TWELVE_HOURS);
  policy.record_success(SUCCESS);
  for (const Case& item : cases) {
    const SyncStatus status = policy.status_at(item.query);
    check_eq(status.state, item.expected);
    check_eq(status.last_success, std::optional<WallTime>(SUCCESS));  // a stale snapshot keeps the instant
    check_eq(status.last_error.has_value(), false);
  }
  // The last query above answered stale, yet status(), which takes no instant, still reports the
  // stored state.
  check_eq(policy.status().state, SyncState::Healthy);  // queries never store staleness
}

// Staleness needs an elapsed time strictly greater than the threshold, so even a zero threshold
// leaves the instant of the success itself healthy.
void zero_threshold_makes_any_elapsed_tick_stale() {
  SyncStatusPolicy policy(Duration::ZERO);
  policy.record_success(SUCCESS);
  check_eq(policy.status_at(SUCCESS).state, SyncState::Healthy);
  // Adding 99 nanoseconds to an instant gives the same instant, as a WallTime counts whole ticks
  // of 100 nanoseconds.
  check_eq(policy.status_at(SUCCESS + Duration(0, 99)).state, SyncState::Healthy);  // under one tick: no time
  check_eq(policy.status_at(SUCCESS + Duration(0, 100)).state, SyncState::Stale);
  // A query before the success counts as zero elapsed, and zero does not exceed a zero threshold.
  check_eq(policy.status_at(EARLIER).state, SyncState::Healthy);
}

void snapshots_own_their_error_text() {
  SyncStatusPolicy policy(TWELVE_HOURS);
  // Taken before the success, which clears the policy's error. A snapshot that merely pointed at
  // the policy's text would lose it at that moment.
  const SyncStatus before = policy.status_at(SUCCESS);
  policy.record_success(SUCCESS);
  const SyncStatus after = policy.status_at(SUCCESS);
  check_eq(before.last_error, std::optional<std::string>("sync has not run yet"));
  check_eq(after.last_error.has_value(), false);
  check_eq(after.state, SyncState::Healthy);
}

void a_later_success_moves_the_window_even_backwards() {
  SyncStatusPolicy policy(TWELVE_HOURS);
  policy.record_success(SUCCESS);
  const WallTime later = SUCCESS + Duration::from_secs(40'000);
  policy.record_success(later);
  // This instant is 43,201 seconds after the first success, which would be stale, but only 3,201
  // after the later one, so the window must have moved.
  check_eq(policy.status_at(SUCCESS + Duration::from_secs(43'201)).state, SyncState::Healthy);
  check_eq(policy.status_at(later + Duration::from_secs(43'201)).state, SyncState::Stale);
  policy.record_success(EARLIER);  // replaced as given, not compared
  check_eq(policy.status().last_success, std::optional<WallTime>(EARLIER));
}

void states_have_labels_and_debug_renderings() {
  struct Case {
    SyncState state;
    std::string_view label;
    std::string_view debug;
  };
  const std::vector<Case> cases{
      {SyncState::Healthy, "healthy", "Healthy"},
      {SyncState::Degraded, "degraded", "Degraded"},
      {SyncState::Stale, "stale", "Stale"},
  };
  for (const Case& item : cases) {
    check_eq(service::label(item.state), item.label);
    // Sets the state alone and leaves the other fields at their defaults, so the snapshot's label
    // has to come from the state and match the free function.
    check_eq(SyncStatus{.state = item.state}.label(), item.label);
    check_eq(service::harness::render(item.state), item.debug);
  }
  // A fresh policy covers both forms of an optional in one rendering: the absent success prints as
  // none, the present error as quoted text.
  check_eq(service::harness::render(SyncStatusPolicy(TWELVE_HOURS).status()),
           R"(SyncStatus { state: Degraded, last_success: none, last_error: "sync has not run yet" })");
}

// Each entry pairs a reported name with its function; a new test has to be added here or main will
// not run it.
constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "fresh_policy_is_degraded_at_every_instant", .function = fresh_policy_is_degraded_at_every_instant},
    {.name = "status_turns_stale_only_past_the_threshold", .function = status_turns_stale_only_past_the_threshold},
    {.name = "zero_threshold_makes_any_elapsed_tick_stale", .function = zero_threshold_makes_any_elapsed_tick_stale},
    {.name = "snapshots_own_their_error_text", .function = snapshots_own_their_error_text},
    {.name = "a_later_success_moves_the_window_even_backwards",
     .function = a_later_success_moves_the_window_even_backwards},
    {.name = "states_have_labels_and_debug_renderings", .function = states_have_labels_and_debug_renderings},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
