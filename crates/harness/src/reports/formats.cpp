/*
 * Holds the process's one table of report formats, in which a format's OutputFormat value is the
 * index of its row. Each row carries plain function pointers that make a report or write a
 * listing, so callers look a row up and call through it without switching on the format.
 * Registering a reporter appends a row after the built-in ones. A refused registration leaves the
 * table as it was and records a reason, which check_formats later throws. Registrations therefore
 * have to come before check_formats if their refusal is to stop the run.
 */
#include "reports/formats.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/options.hpp"
#include "config/run_settings.hpp"
#include "config/selection.hpp"
#include "config/setup.hpp"
#include "platform/platform.hpp"
#include "reports/console.hpp"
#include "reports/json.hpp"
#include "reports/junit.hpp"
#include "reports/output.hpp"
#include "reports/tap.hpp"
#include "reports/user_reporter.hpp"
#include "service/harness/reporter.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

// Shared by the Pretty and Terse rows, which differ here in the format alone. The rerun options
// are copied into the settings, while the program stays a view, so its text must outlive the
// report.
std::unique_ptr<ReportWriter> console_report(Output& out, const ReportContext& context, OutputFormat format) {
  return std::make_unique<ConsoleReport>(
      out, context.state,
      ConsoleSettings{
          .format = format,
          .color = context.color,
          .show_output = context.settings.keep_passed_output,
          .report_time = context.options.report_time,
          .watched = context.settings.capture == CaptureMode::Passthrough || platform::is_terminal(out.fd()),
          .rerun_program = context.program,
          .rerun_options = std::string(context.rerun_options)});
}

// The built-in formats. The table copies them on first use, so that a reporter registered
// during static initialisation, in any order, finds them already there.
constexpr std::array<FormatRow, 5> BUILT_IN_FORMATS{{
    {.format = OutputFormat::Pretty,
     .name = built_in_name(OutputFormat::Pretty),
     .owns_standard_output = false,
     .make = [](Output& out, const ReportContext& context,
                const FormatRow& /*row*/) { return console_report(out, context, OutputFormat::Pretty); },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, true); }},
    {.format = OutputFormat::Terse,
     .name = built_in_name(OutputFormat::Terse),
     .owns_standard_output = false,
     .make = [](Output& out, const ReportContext& context,
                const FormatRow& /*row*/) { return console_report(out, context, OutputFormat::Terse); },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, false); }},
    {.format = OutputFormat::Json,
     .name = built_in_name(OutputFormat::Json),
     .owns_standard_output = true,
     .make = [](Output& out, const ReportContext& context, const FormatRow& /*row*/) -> std::unique_ptr<ReportWriter> {
       // The last argument decides whether a passed test's captured output goes into its line; a
       // failed test's output goes in regardless.
       return std::make_unique<JsonReport>(out, context.state, context.settings.keep_passed_output);
     },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& /*sharding*/) { write_json_list(out, selection); }},
    {.format = OutputFormat::Junit,
     .name = built_in_name(OutputFormat::Junit),
     .owns_standard_output = true,
     .make = [](Output& out, const ReportContext& context, const FormatRow& /*row*/) -> std::unique_ptr<ReportWriter> {
       // The suite name is copied, because the context holds just a view of it.
       return std::make_unique<JunitReport>(out, context.state, std::string(context.suite));
     },
     // A listing has no XML shape of its own: the console's lines.
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, false); }},
    {.format = OutputFormat::Tap,
     .name = built_in_name(OutputFormat::Tap),
     .owns_standard_output = true,
     .make = [](Output& out, const ReportContext& context, const FormatRow& /*row*/) -> std::unique_ptr<ReportWriter> {
       return std::make_unique<TapReport>(out, context.state);
     },
     .list = [](Output& out, const Selection& selection,
                const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, false); }},
}};

// Rows are appended and not removed or reordered, which keeps each row's index equal to its
// format's value. An append may reallocate the storage, so a reference or span taken from here
// must not be held across a registration.
std::vector<FormatRow>& table() {
  static std::vector<FormatRow> rows(BUILT_IN_FORMATS.begin(), BUILT_IN_FORMATS.end());
  return rows;
}

// Why each refused registration was refused, in the order they came.
std::vector<std::string>& refusals() {
  // A registration may run during static initialisation, where an escaping exception would end the
  // process through std::terminate. The reason waits here until check_formats can throw it.
  static std::vector<std::string> reasons;
  return reasons;
}

// Must name the last row of BUILT_IN_FORMATS: refusal tells built-in rows from registered ones by
// comparing against it, and a registered row has a place to give in the message.
constexpr auto LAST_BUILT_IN = OutputFormat::Tap;
// A format is held in an OutputFormat, its place in the table.
constexpr std::size_t MAX_FORMATS = std::size_t{std::numeric_limits<std::underlying_type_t<OutputFormat>>::max()} + 1;

// Spelled out as ASCII ranges, so the answer depends neither on the locale nor on the sign of
// char, as std::isalnum would.
bool is_name_character(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// 'J' becomes 'j'; a digit, '_', '-' or lowercase letter comes back unchanged.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has, and would run past the end of a shorter b.
bool same_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Gives the form file:line, for example tests/a.cpp:12.
std::string site(SourceLocation where) { return std::string(where.file) + ":" + decimal_text(where.line); }

// Why the reporter `name` registered at `where` cannot be a new format's, as its error line
// says it; empty when it can.
[[gnu::cold]] std::string refusal(std::string_view name, SourceLocation where, const std::vector<FormatRow>& rows) {
  // Two openings for the messages: the short one serves the duplicate case, which names both
  // places itself, and the longer one already includes the new registration's place.
  const std::string reporter = joined({"the reporter '", name, "'"});
  const std::string registered = joined({reporter, " registered at ", site(where)});
  // The empty name needs its own test, since std::all_of is true for an empty range.
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_character)) {
    return joined({registered, " is not a format name (letters, digits, '_' and '-')"});
  }
  // Ignoring case finds an exact duplicate as well as a name such as Json beside json; the
  // comparison of the names below then picks the wording.
  const auto taken =
      std::find_if(rows.begin(), rows.end(), [&](const FormatRow& row) { return same_ignoring_case(row.name, name); });
  if (taken != rows.end()) {
    const bool built_in = taken->format <= LAST_BUILT_IN;
    if (taken->name == name) {
      return built_in ? joined({registered, " is the name of a built-in format"})
                      : joined({reporter, " is registered twice, at ", site(taken->where), " and at ", site(where)});
    }
    return built_in ? joined({registered, " differs only in case from the built-in format '", taken->name, "'"})
                    : joined({registered, " differs only in case from the reporter '", taken->name, "' registered at ",
                              site(taken->where)});
  }
  // Checked last, so a duplicate name is reported as such even when the table is full. If the
  // enum's underlying type holds 0 to 255, the limit is 256 rows, and one more would have no value
  // to stand for it.
  if (rows.size() == MAX_FORMATS) {
    return joined({registered, " is one format too many"});
  }
  return {};
}

}  // namespace

// The span views the table's own storage, so take it anew after a registration.
std::span<const FormatRow> formats() noexcept { return table(); }

// A value beyond the table falls back to the first row, Pretty. That row is there from the table's
// construction on, so front() is valid.
const FormatRow& format_row(OutputFormat format) noexcept {
  const std::vector<FormatRow>& rows = table();
  const auto index = static_cast<std::size_t>(format);
  return index < rows.size() ? rows[index] : rows.front();
}

// With several refusals, the one recorded first is thrown and the others stay in the list.
void check_formats() {
  if (!refusals().empty()) {
    throw SetupError{refusals().front()};
  }
}

// Returns whether the format was added; false means a reason was recorded instead.
bool detail::add_reporter(std::string_view name, SourceLocation where, ReporterFactory make) {
  std::vector<FormatRow>& rows = table();
  // The check comes before the names or the rows are touched, so a refusal cannot leave one longer
  // than the other.
  if (std::string reason = refusal(name, where, rows); !reason.empty()) {
    refusals().push_back(std::move(reason));
    return false;
  }
  // The name goes in first because it yields the value that the row is then stored under. With
  // five built-in rows, the first registered format must get value 5 and land at rows[5]. The
  // row's name is read back from the format names, so it does not depend on the caller's string.
  const OutputFormat format = add_format_name(name);  // the names and the rows grow together
  rows.push_back(
      {.format = format,
       .name = format_names()[static_cast<std::size_t>(format)],
       .owns_standard_output = true,
       .make = [](Output& out, const ReportContext& context, const FormatRow& row) -> std::unique_ptr<ReportWriter> {
         // A lambda converted to a function pointer cannot capture, so the factory is reached
         // through the row. It is called once for each report made.
         return std::make_unique<UserReport>(out, context.state, std::string(row.name), row.reporter(),
                                             context.console);
       },
       // A listing has no shape of the user's: the console's lines.
       .list = [](Output& out, const Selection& selection,
                  const std::optional<Sharding>& sharding) { write_console_list(out, selection, sharding, false); },
       .reporter = make,
       .where = where});
  return true;
}

}  // namespace service::harness
