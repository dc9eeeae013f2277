#pragma once
// The console report: one line per test (pretty) or one character per test (terse) as tests
// finish, then the captured output of failed tests, the summary, and the tests that did not run.
// Each event's text is flushed as it is written. With one test at a time, where someone watches
// (a terminal) or the tests' output passes through, it names each test as it starts, so a
// hanging test shows which it is; elsewhere each result line is written whole, at once.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/format_names.hpp"
#include "config/selection.hpp"
#include "reports/writer.hpp"
#include "text/sink_ref.hpp"

namespace service::harness {

class Output;

struct ConsoleSettings {
  OutputFormat format = OutputFormat::Pretty;  // Pretty or Terse
  bool color = false;
  bool show_output = false;  // captured output of passed tests too
  bool report_time = false;  // each test's elapsed time in its result line
  bool watched = false;      // a terminal, or the tests' output passes through: tests are named as they start
  // The command that reruns the selection's failed tests, without their names: the program as
  // invoked (empty: no rerun line) and the options that shape the run.
  std::string_view rerun_program{};
  std::string rerun_options{};
};

struct Sharding;

// --list in the console formats: one "NAME: test" line per selected test (with its shard when
// sharding), then, with `count_line`, how many there are.
void write_console_list(Output& out, const Selection& selection, const std::optional<Sharding>& sharding,
                        bool count_line);

class ConsoleReport final : public ReportWriter {
 public:
  ConsoleReport(Output& out, const RunState& state, ConsoleSettings settings) noexcept;

  void on_event(const Event& event) override;
  [[nodiscard]] int fd() const noexcept override;
  [[gnu::cold]] void write_early_end(RawWriter& out, const EndView& end) noexcept override;

 private:
  template <class Sink>
  void paint(Sink& out, std::string_view text, std::string_view color) const;
  template <class Sink>
  void result(Sink& out, const TestView& view);
  template <class Sink>
  void result_line(Sink& out, std::size_t index, const TestView& view);
  // The closing part, written once for a string and a premature end's RawWriter alike.
  [[gnu::cold]] void closing(text::SinkRef out, const EndView* end);
  void outputs(text::SinkRef out, std::string_view heading, Outcome outcome, const EndView* end) const;
  void rerun_line(text::SinkRef out, const EndView* end, std::size_t failed) const;
  void repeat_lines(text::SinkRef out) const;

  Output& out_;
  const RunState& state_;
  ConsoleSettings settings_;
  std::size_t done_ = 0;
  bool announce_at_start_ = false;
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t open_line_ = NONE;  // the test whose "test NAME ... " awaits its result
};

}  // namespace service::harness
