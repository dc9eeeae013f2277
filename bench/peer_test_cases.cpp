// scheduler_tests' three tests written for Catch2 and for doctest, which spell a test and a check
// alike (TEST_CASE, CHECK): built once against each, with the main each provides (Catch2's
// library's, doctest's implement-with-main), as peers whose start-up bench/run times against
// scheduler_tests'.

#if defined(PEER_DOCTEST)
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
#else
#include <catch2/catch.hpp>
#endif

#include "peer_scenarios.hpp"

TEST_CASE("scheduler backoff grows delay with caps") {
  for (const auto& [attempt, delay] : peer::BACKOFF_DELAYS) {
    CHECK(peer::backoff_policy().delay_for_attempt(attempt) == delay);
  }
}

TEST_CASE("sync status policy only marks stale after 12 hours") {
  const peer::Staleness staleness = peer::staleness_around_threshold();
  CHECK(staleness.before == service::SyncState::Healthy);
  CHECK(staleness.after == service::SyncState::Stale);
}

TEST_CASE("scheduler adapts interval and runtime exposes sync health") {
  const peer::Adaptation adaptation = peer::adapt_interval_and_sync();
  CHECK(adaptation.initial == service::Duration::from_secs(300));
  CHECK(adaptation.after_failure == service::Duration::from_secs(315));
  CHECK(adaptation.after_success == service::Duration::from_secs(285));
  CHECK(adaptation.status_before_sync == "starting");
  CHECK(adaptation.health_after_sync == "healthy");
  CHECK(adaptation.activities == 2U);
}
