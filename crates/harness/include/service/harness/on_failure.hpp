#pragma once
// on_failure: the harness calls it on every failed check, on the check's thread, once the failure
// is recorded and before a fatal check ends the test. It does nothing itself: it is a stable
// place for a debugger's breakpoint (`break service::harness::on_failure`), whatever the check
// and whichever the test; with --break and a debugger attached it stops there itself. `report`
// is the failure's report, as the test's output shows it (empty when there was no memory to
// build it). A test has no reason to call it.

namespace service::harness {

void on_failure(const char* report) noexcept;

}  // namespace service::harness
