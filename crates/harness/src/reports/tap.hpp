#pragma once
// The TAP report (Test Anything Protocol), for the many tools that read it. It says version 13,
// which every consumer reads (version 14 ones too; Perl's prove as Debian 12 ships it refuses
// 14), and uses nothing 13 lacks but the escaped '#' in names. The version and the plan first, then one "ok N - NAME"
// or "not ok N - NAME" line per test as it finishes, flushed at once. A failed test carries a YAML block with its
// failure report, its output and the failed check's position; an ignored test is "# SKIP" with its reason. A premature
// end gives every test left its line (the running ones failed, the ones not started skipped as not run), so the plan
// always holds, and then "Bail out!" with how the run ended; tests a run that ends normally did not start (after
// --fail-fast, or the run's time budget) are skipped as not run too. A run its loop cut short (the time budget, or an
// outside signal to an isolated run) ends with "Bail out!" the same way. Failures outside any test, and flaky tests,
// are comment lines.

#include <cstddef>
#include <string_view>

#include "reports/writer.hpp"
#include "text/sink_ref.hpp"

namespace service::harness {

class Output;

class TapReport final : public ReportWriter {
 public:
  TapReport(Output& out, const RunState& state) noexcept : out_(out), state_(state) {}

  void on_event(const Event& event) override;
  [[nodiscard]] int fd() const noexcept override;
  [[gnu::cold]] void write_early_end(RawWriter& out, const EndView& end) noexcept override;

 private:
  template <class Sink>
  void test_line(Sink& out, const TestView& view);
  template <class Sink>
  void not_run_lines(Sink& out, const EndView* end);
  // `ended_early`: how the run was cut short; empty after a normal end. Written once for a
  // string and a premature end's RawWriter alike.
  [[gnu::cold]] void closing(text::SinkRef out, const EndView* end, std::string_view ended_early) const;

  Output& out_;
  const RunState& state_;
  std::size_t written_ = 0;  // test lines so far: the next one's number is one more
};

}  // namespace service::harness
