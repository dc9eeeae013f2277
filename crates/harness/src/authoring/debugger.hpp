#pragma once
// Stopping in a debugger at a failed check (--break). A run that asks for it stops at each failed
// check, in on_failure() as the check calls it, when a debugger is attached at that moment (one
// may attach later); without one, the check is reported as usual and the run goes on.

namespace service::harness {

void set_break_on_failure(bool enabled) noexcept;
[[nodiscard]] bool break_on_failure() noexcept;

// Whether a debugger (any tracer) is attached to this process: Linux says so in
// /proc/self/status; false where the system does not say.
[[nodiscard]] bool debugger_attached() noexcept;

// Hands control to the attached debugger: SIGTRAP, for where no breakpoint instruction is known
// to let the program go on after it.
void stop_in_debugger_by_signal() noexcept;

}  // namespace service::harness
