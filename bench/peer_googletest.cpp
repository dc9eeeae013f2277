// scheduler_tests' three tests written for GoogleTest, linked with gtest_main as its users link
// it: a peer whose start-up bench/run times against scheduler_tests'.

#include <gtest/gtest.h>

#include "peer_scenarios.hpp"

TEST(Scenarios, SchedulerBackoffGrowsDelayWithCaps) {
  for (const auto& [attempt, delay] : peer::BACKOFF_DELAYS) {
    EXPECT_EQ(peer::backoff_policy().delay_for_attempt(attempt), delay);
  }
}

TEST(Scenarios, SyncStatusPolicyOnlyMarksStaleAfter12Hours) {
  const peer::Staleness staleness = peer::staleness_around_threshold();
  EXPECT_EQ(staleness.before, service::SyncState::Healthy);
  EXPECT_EQ(staleness.after, service::SyncState::Stale);
}

TEST(Scenarios, SchedulerAdaptsIntervalAndRuntimeExposesSyncHealth) {
  const peer::Adaptation adaptation = peer::adapt_interval_and_sync();
  EXPECT_EQ(adaptation.initial, service::Duration::from_secs(300));
  EXPECT_EQ(adaptation.after_failure, service::Duration::from_secs(315));
  EXPECT_EQ(adaptation.after_success, service::Duration::from_secs(285));
  EXPECT_EQ(adaptation.status_before_sync, "starting");
  EXPECT_EQ(adaptation.health_after_sync, "healthy");
  EXPECT_EQ(adaptation.activities, 2U);
}
