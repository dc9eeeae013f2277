#pragma once
// The JSON report: one JSON object per line for each run event, flushed as it happens, so a
// tool can follow a run live and a crash keeps every finished line. The first event carries
// FORMAT_VERSION; a change that could break a reader raises it. Every string is valid JSON
// whatever bytes a test wrote.

#include <cstdint>

#include "events.hpp"

namespace service::harness {

class Output;

class JsonReport final : public EventSink {
 public:
  static constexpr std::uint32_t FORMAT_VERSION = 1;

  JsonReport(Output& out, bool show_output) noexcept : out_(out), show_output_(show_output) {}

  void on_event(const Event& event) override;

 private:
  Output& out_;
  bool show_output_;  // captured output of passed tests too
};

}  // namespace service::harness
