#pragma once
// The report formats, one row each: the name --format takes (kept with the options, in
// config/format_names.hpp, which the parser and --help read), whether the format owns standard
// output (a machine-readable document that nothing else may write into), how its report is
// made, and how --list writes in it. The report set and --list read this table: a new format is
// one file pair under reports/, one row and its name. It is also the registry of the formats a
// project adds (register_reporter, reporter.hpp): the built-in rows come first, and a user's row
// is added the same way, under a name no other row has, not even in another case: `--format`
// tells `JSON` from `json`, a reader of the list would not.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/format_names.hpp"
#include "service/harness/detail/reporter_registry.hpp"
#include "service/harness/source_location.hpp"

namespace service::harness {

class Output;
class ReportWriter;
class RunState;
struct Options;
struct RunSettings;
struct Selection;
struct Sharding;

// What a report is made from, whatever its format.
struct ReportContext {
  const RunState& state;
  const Options& options;            // what the reports are asked to write
  const RunSettings& settings;       // what the run does: whether passed output is kept, output captured
  bool color = false;                // the console may colour its words
  bool console = false;              // the report goes to standard output, not to a file
  std::string_view program{};        // argv[0], for the rerun line
  std::string_view rerun_options{};  // the options the rerun line repeats
  std::string_view suite{};          // the executable's name, for the documents that name a suite
};

struct FormatRow {
  OutputFormat format;    // the row's place in the table
  std::string_view name;  // a registered format's is kept for the process's life
  bool owns_standard_output;
  std::unique_ptr<ReportWriter> (*make)(Output& out, const ReportContext& context, const FormatRow& row);
  void (*list)(Output& out, const Selection& selection, const std::optional<Sharding>& sharding);
  detail::ReporterFactory reporter = nullptr;  // a registered format's reporter; none for a built-in one
  SourceLocation where{};                      // where a reporter was registered; no file for a built-in format
};

// Every format, in the order --help names them: the built-in ones, then the registered ones.
[[nodiscard]] std::span<const FormatRow> formats() noexcept;
[[nodiscard]] const FormatRow& format_row(OutputFormat format) noexcept;

// Throws a SetupError for the first reporter whose registration was refused, so that the run
// stops before any test.
void check_formats();

}  // namespace service::harness
