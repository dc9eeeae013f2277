#pragma once
// SyncLoop: drives a ServiceRuntime that the caller owns through rounds of synchronisation.
// Each round waits the scheduler's current interval through the caller's waiting function
// (which says whether to go on, so a service can wait on a std::stop_token and a test on a fake
// clock), then calls the caller's sync function. A success narrows the interval, marks the sync
// and restarts the count of consecutive failures; a failure (false, or an exception, which goes
// to the error observer) counts one more consecutive failure, saturating, and widens the
// interval by it. The loop owns nothing and reads no clock; what max_attempts limits is left to
// the caller. Given a jitter scheme and a random source, a failure widens the interval by a
// delay drawn in the scheme's range (jitter.hpp) instead. Its state (the runtime's, the failure
// count and the jitter's previous delay) can be saved and restored, to carry them across a
// restart.
//
//   service::SyncLoop loop(runtime, wait_on(stop_token), [&] { return remote.sync(); });
//   const std::uint64_t rounds = loop.run();

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "service/duration.hpp"
#include "service/runtime/saved_state.hpp"
#include "service/runtime/startup.hpp"
#include "service/scheduling/jitter.hpp"

namespace service {

class SyncLoop {
 public:
  // Waits `interval`; false stops the loop before the round's sync.
  using Wait = std::function<bool(Duration interval)>;
  // One synchronisation; true when it succeeded.
  using Sync = std::function<bool()>;
  // Told the what() of an exception the sync function threw.
  using ErrorObserver = std::function<void(std::string_view what)>;

  // Without an observer, exceptions are written to std::cerr: a failure is never silent.
  SyncLoop(ServiceRuntime& runtime, Wait wait, Sync sync, ErrorObserver on_error = {});
  // With jitter drawn from `random`, a generator that must outlive the loop.
  SyncLoop(ServiceRuntime& runtime, Wait wait, Sync sync, ErrorObserver on_error, Jitter jitter, RandomSource random);

  // Runs rounds until the waiting function says stop; returns how many rounds ran.
  std::uint64_t run();

  [[nodiscard]] std::uint32_t consecutive_failures() const noexcept { return consecutive_failures_; }
  [[nodiscard]] Jitter jitter() const noexcept { return jitter_; }

  [[nodiscard]] SavedState state() const noexcept;
  // Restores the runtime (ServiceRuntime::restore), the failure count and the scheduler's jitter
  // state; throws and changes nothing when the runtime refuses the state.
  void restore(const SavedState& state);

 private:
  [[nodiscard]] bool sync_once();

  ServiceRuntime& runtime_;
  Wait wait_;
  Sync sync_;
  ErrorObserver on_error_;
  Jitter jitter_ = Jitter::None;
  std::optional<RandomSource> random_;
  std::uint32_t consecutive_failures_ = 0;
};

}  // namespace service
