#include "report.hpp"

#include <algorithm>
#include <chrono>

#include "json_report.hpp"
#include "output.hpp"
#include "report_format.hpp"
#include "service/harness/render.hpp"
#include "text.hpp"

namespace service::harness {
namespace {

constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

// Terse mode breaks its line of result characters after this many, with a progress count.
constexpr std::size_t TERSE_LINE_LENGTH = 88;

std::string plural(std::size_t count, std::string_view noun) {
  return std::to_string(count) + ' ' + std::string(noun) + (count == 1 ? "" : "s");
}

std::string decorated_name(const TestDescriptor& test) {
  std::string name(test.name.text);
  if (test.expected == Expectation::Fail) {
    name += " - should fail";
  }
  return name;
}

}  // namespace

ConsoleReport::ConsoleReport(Output& out, ReportSettings settings) noexcept : out_(out), settings_(settings) {}

void ConsoleReport::on_event(const Event& event) {
  std::visit(
      [this](const auto& value) {
        using Type = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Type, RunStarted>) {
          started(value);
        } else if constexpr (std::is_same_v<Type, TestStarted>) {
          test_started(value);
        } else if constexpr (std::is_same_v<Type, TestSlow>) {
          test_slow(value);
        } else if constexpr (std::is_same_v<Type, TestFinished>) {
          test_finished(value);
        } else {
          finished(value);
        }
      },
      event);
  out_.flush();
}

std::string ConsoleReport::paint(std::string_view text, std::string_view color) const {
  if (!settings_.color) {
    return std::string(text);
  }
  return std::string(color) + std::string(text) + std::string(RESET);
}

void ConsoleReport::started(const RunStarted& event) {
  total_ = event.test_count;
  announce_at_start_ = event.thread_limit == 1 && settings_.format == OutputFormat::Pretty;
  std::string line = "running " + plural(total_, "test");
  if (event.shuffle_seed) {
    line += " (shuffle seed: " + std::to_string(*event.shuffle_seed) + ")";
  }
  out_.write(line + '\n');
}

void ConsoleReport::test_started(const TestStarted& event) {
  if (announce_at_start_) {
    out_.write("test " + decorated_name(*event.test) + " ... ");
    line_open_ = true;
  }
}

void ConsoleReport::test_slow(const TestSlow& event) {
  if (settings_.format == OutputFormat::Terse) {
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(event.threshold).count();
  out_.write(std::string(line_open_ ? "\n" : "") + "test " + std::string(event.test->name.text) +
             " has been running for over " + std::to_string(seconds) + " seconds\n");
  line_open_ = false;
}

void ConsoleReport::test_finished(const TestFinished& event) {
  const TestDescriptor& test = *event.test;
  ++done_;
  if (settings_.format == OutputFormat::Terse) {
    std::string mark;
    switch (event.outcome) {
      case Outcome::Passed: mark = paint(".", GREEN); break;
      case Outcome::Failed: mark = paint("F", RED); break;
      case Outcome::Ignored: mark = paint("i", YELLOW); break;
    }
    if (done_ % TERSE_LINE_LENGTH == 0) {
      mark += ' ' + std::to_string(done_) + '/' + std::to_string(total_) + '\n';
    }
    out_.write(mark);
  } else {
    std::string line = line_open_ ? "" : "test " + decorated_name(test) + " ... ";
    line_open_ = false;
    switch (event.outcome) {
      case Outcome::Passed: line += paint("ok", GREEN); break;
      case Outcome::Failed: line += paint("FAILED", RED); break;
      case Outcome::Ignored:
        line += paint("ignored", YELLOW);
        if (!event.message.empty()) {
          line += ", " + event.message;
        }
        break;
    }
    if (settings_.report_time && event.outcome != Outcome::Ignored) {
      line += " <" + seconds_text(event.elapsed, format::CONSOLE_RESULT_DECIMALS) + "s>";
    }
    out_.write(line + '\n');
  }

  if (event.outcome == Outcome::Failed) {
    failures_.emplace_back(test.name.text, event.output);  // kept only when shown
  } else if (event.outcome == Outcome::Passed && settings_.show_output && !event.output.empty()) {
    successes_.emplace_back(test.name.text, event.output);
  }
}

void ConsoleReport::write_outputs(std::string_view heading, std::vector<NamedOutput>& outputs) {
  std::sort(outputs.begin(), outputs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Piece by piece: no temporary strings for what may be megabytes of captured output.
  out_.write("\n");
  out_.write(heading);
  out_.write(":\n\n");
  for (const auto& [name, output] : outputs) {
    if (output.empty()) {
      continue;
    }
    out_.write("---- ");
    out_.write(name);
    out_.write(" stdout ----\n");
    out_.write(output);
    out_.write(output.back() == '\n' ? "\n" : "\n\n");
  }
  out_.write(heading);
  out_.write(":\n");
  for (const auto& [name, output] : outputs) {
    out_.write("    ");
    out_.write(name);
    out_.write("\n");
  }
}

void ConsoleReport::finished(const RunFinished& event) {
  const Summary& summary = event.summary;
  if (settings_.format == OutputFormat::Terse && done_ % TERSE_LINE_LENGTH != 0) {
    out_.write("\n");
  }
  if (!successes_.empty()) {
    write_outputs("successes", successes_);
  }
  if (!failures_.empty()) {
    write_outputs("failures", failures_);
  }
  const bool ok = summary.failed == 0;
  std::string line;
  format::console_summary(line, ok ? paint("ok", GREEN) : paint("FAILED", RED), summary);
  for (const std::string& filter : event.unmatched_filters) {
    line += "note: the filter " + detail::render_quoted(filter, '\'') + " matched no test\n";
  }
  out_.write(line);
}

void write_list(Output& out, const Selection& selection, OutputFormat format, const std::optional<Sharding>& sharding) {
  if (format == OutputFormat::Json) {
    std::string text = R"({"type":"list","format_version":)" + std::to_string(JsonReport::FORMAT_VERSION) +
                       R"(,"test_count":)" + std::to_string(selection.tests.size()) + "}\n";
    for (const SelectedTest& selected : selection.tests) {
      const TestDescriptor& test = *selected.test;
      text += R"({"type":"test","name":)" + json_string(test.name.text) + R"(,"ignored":)" +
              (test.ignored ? "true" : "false");
      if (!test.ignore_message.empty()) {
        text += R"(,"ignore_message":)" + json_string(test.ignore_message);
      }
      text += R"(,"file":)" + json_string(test.name.file) + R"(,"line":)" + std::to_string(test.name.line) +
              R"(,"column":)" + std::to_string(test.name.start_column) + "}\n";
    }
    out.write(text);
    out.flush();
    return;
  }
  std::string text;
  for (const SelectedTest& selected : selection.tests) {
    text += std::string(selected.test->name.text) + ": test";
    if (sharding) {
      text += " (shard " + std::to_string(shard_of(selected.test->name.text, sharding->count)) + " of " +
              std::to_string(sharding->count) + ")";
    }
    text += '\n';
  }
  if (format == OutputFormat::Pretty) {
    text += '\n' + plural(selection.tests.size(), "test") + ", 0 benchmarks\n";
  }
  out.write(text);
  out.flush();
}

}  // namespace service::harness
