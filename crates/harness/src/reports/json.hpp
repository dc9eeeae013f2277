#pragma once
// The JSON report: one JSON object per line for each run event, flushed as it happens, so a
// tool can follow a run live and a crash keeps every finished line. The first event carries
// FORMAT_VERSION; a change that could break a reader raises it. Every string is valid JSON
// whatever bytes a test wrote. Tests that did not run get a "not_run" line before the suite's.

#include <cstdint>

#include "config/selection.hpp"
#include "reports/writer.hpp"
#include "text/sink_ref.hpp"

namespace service::harness {

class Output;

// --list as JSON: one object per test with where it is declared (and its tags, when it has
// any), after a line that carries the format version.
void write_json_list(Output& out, const Selection& selection);

class JsonReport final : public ReportWriter {
 public:
  static constexpr std::uint32_t FORMAT_VERSION = 1;

  JsonReport(Output& out, const RunState& state, bool show_output) noexcept
      : out_(out), state_(state), show_output_(show_output) {}

  void on_event(const Event& event) override;
  [[nodiscard]] int fd() const noexcept override;
  [[gnu::cold]] void write_early_end(RawWriter& out, const EndView& end) noexcept override;

 private:
  template <class Sink>
  void finished_line(Sink& out, const TestView& view) const;
  // Written once for a string and a premature end's RawWriter alike.
  [[gnu::cold]] void closing(text::SinkRef out, const EndView* end) const;

  Output& out_;
  const RunState& state_;
  bool show_output_;  // captured output of passed tests too
};

}  // namespace service::harness
