#include "reports/formats.hpp"

#include <array>

#include "config/options.hpp"
#include "config/selection.hpp"
#include "platform/platform.hpp"
#include "reports/console.hpp"
#include "reports/json.hpp"
#include "reports/junit.hpp"
#include "reports/output.hpp"
#include "reports/tap.hpp"

namespace service::harness {
namespace {

std::unique_ptr<ReportWriter> console_report(Output& out, const ReportContext& context, OutputFormat format) {
  return std::make_unique<ConsoleReport>(
      out, context.state,
      ConsoleSettings{.format = format,
                      .color = context.color,
                      .show_output = context.options.show_output,
                      .report_time = context.options.report_time,
                      .watched = context.options.nocapture || platform::is_terminal(out.fd()),
                      .rerun_program = context.program,
                      .rerun_options = std::string(context.rerun_options)});
}

constexpr std::array<FormatRow, 5> FORMATS{{
    {.format = OutputFormat::Pretty,
     .name = "pretty",
     .owns_standard_output = false,
     .make = [](Output& out,
                const ReportContext& context) { return console_report(out, context, OutputFormat::Pretty); },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, true); }},
    {.format = OutputFormat::Terse,
     .name = "terse",
     .owns_standard_output = false,
     .make = [](Output& out,
                const ReportContext& context) { return console_report(out, context, OutputFormat::Terse); },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, false); }},
    {.format = OutputFormat::Json,
     .name = "json",
     .owns_standard_output = true,
     .make = [](Output& out, const ReportContext& context) -> std::unique_ptr<ReportWriter> {
       return std::make_unique<JsonReport>(out, context.state, context.options.show_output);
     },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& /*sharding*/) { write_json_list(out, selection); }},
    {.format = OutputFormat::Junit,
     .name = "junit",
     .owns_standard_output = true,
     .make = [](Output& out, const ReportContext& context) -> std::unique_ptr<ReportWriter> {
       return std::make_unique<JunitReport>(out, context.state, std::string(context.suite));
     },
     // A listing has no XML shape of its own: the console's lines.
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, false); }},
    {.format = OutputFormat::Tap,
     .name = "tap",
     .owns_standard_output = true,
     .make = [](Output& out, const ReportContext& context) -> std::unique_ptr<ReportWriter> {
       return std::make_unique<TapReport>(out, context.state);
     },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, false); }},
}};

}  // namespace

std::span<const FormatRow> formats() noexcept { return FORMATS; }

const FormatRow& format_row(OutputFormat format) noexcept {
  for (const FormatRow& row : FORMATS) {
    if (row.format == format) {
      return row;
    }
  }
  return FORMATS.front();
}

}  // namespace service::harness
