#pragma once
// The JUnit XML report: one testsuites document, written when the run ends, in the shape CI
// test-report readers accept, its cases in the order the tests started: a failed test carries
// its failure report in <failure> and its captured output in <system-out>; an ignored one, and
// one that did not run, <skipped/> with a message; a tagged test, its tags as <properties>.
// Times are in seconds; characters XML cannot hold are replaced visibly.

#include <string>
#include <utility>

#include "reports/writer.hpp"
#include "text/sink_ref.hpp"

namespace service::harness {

class Output;

class JunitReport final : public ReportWriter {
 public:
  JunitReport(Output& out, const RunState& state, std::string suite_name) noexcept
      : out_(out), state_(state), suite_name_(std::move(suite_name)) {}

  void on_event(const Event& event) override;
  [[nodiscard]] int fd() const noexcept override;
  [[gnu::cold]] void write_early_end(RawWriter& out, const EndView& end) noexcept override;

 private:
  // Written once for a string and a premature end's RawWriter alike.
  [[gnu::cold]] void document(text::SinkRef out, const EndView* end) const;

  Output& out_;
  const RunState& state_;
  std::string suite_name_;
};

}  // namespace service::harness
