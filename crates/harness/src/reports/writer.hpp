#pragma once
// ReportWriter: one report format, written by one piece of code whatever the ending. It follows
// the run's events as they happen (streaming what its format streams), writes its closing part
// from the run state at a normal end, and at a premature end writes what it has not said yet and
// the same closing part, through a RawWriter, from views of the same state.

#include <string_view>

#include "platform/raw_writer.hpp"
#include "run/events.hpp"
#include "run/state.hpp"

namespace service::harness {

class ReportWriter : public EventSink {
 public:
  // The descriptor the report goes to; the premature end writes there directly.
  [[nodiscard]] virtual int fd() const noexcept = 0;
  // Called under the state's lock, after every event the report has seen; no allocation.
  virtual void write_early_end(RawWriter& out, const EndView& end) noexcept = 0;
  // Why the report itself failed, beside its destination's errors (a user's reporter that
  // threw); empty when it did not.
  [[nodiscard]] virtual std::string_view failure() const noexcept { return {}; }
};

// Whether a console report names each test as it starts, so that a hang shows which test it
// is: with one test at a time, in the pretty format, where someone watches (ConsoleSettings::watched).
[[nodiscard]] constexpr bool names_tests_as_they_start(std::size_t effective_thread_limit, bool pretty) noexcept {
  return effective_thread_limit == 1 && pretty;
}

}  // namespace service::harness
