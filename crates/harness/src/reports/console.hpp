#pragma once
// The console report: consumes run events and writes the familiar text report, one line per
// test (pretty) or one character per test (terse), then the captured output of failed tests and
// the summary. Each event's text is flushed as it is written. It never touches threads; with a
// limit of one thread it names each test as it starts, so a hanging test shows which it is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events.hpp"
#include "options.hpp"
#include "selection.hpp"

namespace service::harness {

class Output;

struct ReportSettings {
  OutputFormat format = OutputFormat::Pretty;  // Pretty or Terse
  bool color = false;
  bool show_output = false;  // captured output of passed tests too
  bool report_time = false;  // each test's elapsed time in its result line
};

class ConsoleReport final : public EventSink {
 public:
  ConsoleReport(Output& out, ReportSettings settings) noexcept;

  void on_event(const Event& event) override;

 private:
  using NamedOutput = std::pair<std::string_view, std::string>;

  void started(const RunStarted& event);
  void test_started(const TestStarted& event);
  void test_slow(const TestSlow& event);
  void test_finished(const TestFinished& event);
  void finished(const RunFinished& event);
  void write_outputs(std::string_view heading, std::vector<NamedOutput>& outputs);
  [[nodiscard]] std::string paint(std::string_view text, std::string_view color) const;

  Output& out_;
  ReportSettings settings_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  bool announce_at_start_ = false;
  bool line_open_ = false;  // a "test NAME ... " awaits its result
  std::vector<NamedOutput> failures_;
  std::vector<NamedOutput> successes_;
};

// The --list output. Pretty and terse: one "NAME: test" line per selected test (with its shard
// when sharding), then a count line (pretty only). Json: one object per test with where it is
// declared, after a line that carries the format version.
void write_list(Output& out, const Selection& selection, OutputFormat format, const std::optional<Sharding>& sharding);

}  // namespace service::harness
