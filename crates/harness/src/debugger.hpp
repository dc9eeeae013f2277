#pragma once
// Stopping in a debugger at a failed check (--break). A run that asks for it stops each failed
// check, right where it failed, when a debugger is attached at that moment (one may attach
// later); without one, the check is reported as usual and the run goes on.

namespace service::harness {

void set_break_on_failure(bool enabled) noexcept;
[[nodiscard]] bool break_on_failure() noexcept;

// Whether a debugger (any tracer) is attached to this process: Linux says so in
// /proc/self/status; false where the system does not say.
[[nodiscard]] bool debugger_attached() noexcept;

// SIGTRAP, where no breakpoint instruction is known to let the program go on after it.
void stop_in_debugger_by_signal() noexcept;

// Hands control to the attached debugger at the caller's own frame; the program goes on when the
// debugger continues. Inlined, so that the debugger's top frame is the caller's.
[[gnu::always_inline]] inline void stop_in_debugger() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#else
  stop_in_debugger_by_signal();
#endif
}

}  // namespace service::harness
