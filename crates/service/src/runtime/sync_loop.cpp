/*
 * Runs a repeated wait-and-sync cycle. run() waits for the scheduler's current interval, makes one
 * attempt through sync_once() and reports the outcome to the scheduler before reading the interval
 * again. state() and restore() carry the failure count, runtime state and jitter state over to
 * another loop.
 */
#include "service/runtime/sync_loop.hpp"

#include <exception>
#include <iostream>
#include <limits>
#include <utility>

namespace service {

SyncLoop::SyncLoop(ServiceRuntime& runtime, Wait wait, Sync sync, ErrorObserver on_error)
    : runtime_(runtime), wait_(std::move(wait)), sync_(std::move(sync)), on_error_(std::move(on_error)) {
  if (!on_error_) {
    on_error_ = [](std::string_view what) { std::cerr << "sync failed: " << what << '\n'; };
  }
}

SyncLoop::SyncLoop(ServiceRuntime& runtime, Wait wait, Sync sync, ErrorObserver on_error, Jitter jitter,
                   RandomSource random)
    : SyncLoop(runtime, std::move(wait), std::move(sync), std::move(on_error)) {
  jitter_ = jitter;
  random_ = random;
}

SavedState SyncLoop::state() const noexcept {
  return {.runtime = runtime_.state(),
          .consecutive_failures = consecutive_failures_,
          .jitter = runtime_.scheduler().jitter_state()};
}

void SyncLoop::restore(const SavedState& state) {
  runtime_.restore(state.runtime);
  consecutive_failures_ = state.consecutive_failures;
  runtime_.scheduler().restore_jitter_state(state.jitter);
}

std::uint64_t SyncLoop::run() {
  std::uint64_t rounds = 0;
  // A false result from wait_ ends the loop before another attempt; the returned count includes
  // failed rounds.
  while (wait_(runtime_.scheduler().current_interval())) {
    if (sync_once()) {
      consecutive_failures_ = 0;
      static_cast<void>(runtime_.scheduler().on_success());
      runtime_.mark_synced();
    } else {
      // Holds at the maximum, since wrapping to 0 would make a long outage look like no failure.
      if (consecutive_failures_ < std::numeric_limits<std::uint32_t>::max()) {
        ++consecutive_failures_;
      }
      if (random_) {
        static_cast<void>(runtime_.scheduler().on_failure(consecutive_failures_, jitter_, *random_));
      } else {
        static_cast<void>(runtime_.scheduler().on_failure(consecutive_failures_));
      }
    }
    ++rounds;
  }
  return rounds;
}

// A sync_ that returns false is a failure too, but on_error_ hears only of exceptions.
bool SyncLoop::sync_once() {
  try {
    return sync_();
  } catch (const std::exception& error) {
    on_error_(error.what());
  } catch (...) {
    on_error_("an exception not derived from std::exception");
  }
  return false;
}

}  // namespace service
