#pragma once
// ParentSignals: what the isolated parent's run loop hears of the world. While the parent's
// tests run in children, SIGCHLD and every terminating signal from outside only write a byte to
// a pipe that the process executor polls; a second stop signal ends the parent at once, its
// children with it. Also the lifeline each child is handed, whose write end is this process's
// alone, and the children the program had before the run, which the parent never ends.
// One per process at a time; it must outlive the run scope that installs its handlers, so that
// a stop signal that came as the reports closed is still read.

#include <optional>
#include <vector>

#include "platform/signals.hpp"

namespace service::harness::isolation {

class ParentSignals {
 public:
  // Makes the pipes (a std::runtime_error when it cannot) and takes in the orphans of the
  // processes the tests start, so that they stay in reach.
  ParentSignals();
  ~ParentSignals();
  ParentSignals(const ParentSignals&) = delete;
  ParentSignals& operator=(const ParentSignals&) = delete;
  ParentSignals(ParentSignals&&) = delete;
  ParentSignals& operator=(ParentSignals&&) = delete;

  // What the run scope installs for the parent: the faults keep their account; the rest wake the loop.
  [[nodiscard]] static platform::SignalHandlers handlers() noexcept;

  // From now on the stop and raised signals reach the calling thread's handler, which the run
  // scope blocked them on: the loop hears them through the pipe.
  void listen() noexcept;

  // SIGCHLD and the stop signals each write a byte to this pipe, which poll() can watch.
  [[nodiscard]] int signal_fd() const noexcept { return signal_read_; }
  // Empties that pipe; the stop signal that arrived, if one did.
  [[nodiscard]] std::optional<int> drain_signals() const noexcept;

  // The read end of the lifeline: a child sees end-of-file on it once the parent is gone.
  [[nodiscard]] int lifeline_fd() const noexcept { return lifeline_read_; }

  // Whether `pid` is a child this process had before the run began (started by the program
  // itself, not by a test).
  [[nodiscard]] bool had_before(long pid) const noexcept;

 private:
  int signal_read_ = -1;
  int lifeline_read_ = -1;
  int lifeline_write_ = -1;
  std::vector<long> children_before_;
};

}  // namespace service::harness::isolation
