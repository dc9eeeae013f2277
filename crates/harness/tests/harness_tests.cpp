// The harness's pure parts tested directly: option parsing, selection, value rendering, the
// check's failure and location, and the report's colours.

#include <climits>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/harness.hpp"
#include "harness/options.hpp"
#include "harness/report.hpp"
#include "harness/selection.hpp"

namespace {

using harness::ArgumentError;
using harness::check_eq;
using harness::CheckFailure;
using harness::HelpRequest;
using harness::Options;
using harness::ParseResult;

// Runs `body`, which must fail its check, and returns the failure.
template <class Body>
CheckFailure failure_of(Body body) {
  try {
    body();
  } catch (const CheckFailure& failure) {
    return failure;
  }
  throw std::logic_error("the check did not fail");
}

ParseResult parse(std::vector<std::string_view> arguments) { return harness::parse_options(arguments); }

void parser_accepts_every_option_in_both_value_forms() {
  struct Case {
    std::vector<std::string_view> arguments;
    Options expected;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{"alpha", "beta"}, {.filters = {"alpha", "beta"}}},
      {{"--exact", "alpha"}, {.filters = {"alpha"}, .exact = true}},
      {{"--skip", "slow", "--skip=flaky"}, {.skips = {"slow", "flaky"}}},
      {{"--ignored"}, {.ignored = harness::IgnoredMode::RunOnly}},
      {{"--include-ignored"}, {.ignored = harness::IgnoredMode::RunAlso}},
      {{"--list"}, {.list = true}},
      {{"--test-threads", "4"}, {.test_threads = 4}},
      {{"--test-threads=1"}, {.test_threads = 1}},
      {{"--nocapture", "--show-output"}, {.nocapture = true, .show_output = true}},
      {{"--color", "always"}, {.color = harness::ColorChoice::Always}},
      {{"--color=never"}, {.color = harness::ColorChoice::Never}},
      {{"-q"}, {.format = harness::OutputFormat::Terse}},
      {{"--quiet"}, {.format = harness::OutputFormat::Terse}},
      {{"--", "--exact", "-q"}, {.filters = {"--exact", "-q"}}},
      {{"-"}, {.filters = {"-"}}},
      {{"--skip", "--exact"}, {.skips = {"--exact"}}},  // a value is taken as given
  };
  for (const Case& item : cases) {
    check_eq(std::get<Options>(parse(item.arguments)), item.expected);
  }
}

void parser_rejects_bad_arguments_naming_them() {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view reason;
  };
  const std::vector<Case> cases{
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--bogus=1"}, "unrecognized option '--bogus=1'"},
      {{"-z"}, "unrecognized option '-z'"},
      {{"-qq"}, "unrecognized option '-qq'"},
      {{"--test-threads"}, "option '--test-threads' requires a value"},
      {{"--skip"}, "option '--skip' requires a value"},
      {{"--test-threads", "0"}, "option '--test-threads' expects a positive whole number, got '0'"},
      {{"--test-threads="}, "option '--test-threads' expects a positive whole number, got ''"},
      {{"--test-threads", "+2"}, "option '--test-threads' expects a positive whole number, got '+2'"},
      {{"--test-threads", "2x"}, "option '--test-threads' expects a positive whole number, got '2x'"},
      {{"--test-threads", "99999999999999999999999"},
       "option '--test-threads' expects a positive whole number, got '99999999999999999999999'"},
      {{"--color", "sometimes"}, "option '--color' expects auto, always or never, got 'sometimes'"},
      {{"--list=yes"}, "option '--list' takes no value, got '--list=yes'"},
      {{"--exact", "--exact"}, "option '--exact' given more than once"},
      {{"--color", "never", "--color=always"}, "option '--color' given more than once"},
      {{"--test-threads=1", "--test-threads=2"}, "option '--test-threads' given more than once"},
      {{"-h", "--help"}, "option '--help' given more than once"},
      {{"--include-ignored", "--ignored"}, "options '--ignored' and '--include-ignored' exclude each other"},
      {{"--help", "--bogus"}, "unrecognized option '--bogus'"},
      {{"--\n-s"}, R"(unrecognized option '--\n-s')"},  // one line, whatever the argument holds
      {{"--color", "it's\x1b[31m"}, R"(option '--color' expects auto, always or never, got 'it\'s\x1b[31m')"},
  };
  for (const Case& item : cases) {
    check_eq(std::get<ArgumentError>(parse(item.arguments)).reason, item.reason);
  }
}

void parser_answers_help_requests() {
  check_eq(std::holds_alternative<HelpRequest>(parse({"-h"})), true);
  check_eq(std::holds_alternative<HelpRequest>(parse({"alpha", "--help", "--exact"})), true);
  const std::string text = harness::usage("suite");
  check_eq(text.starts_with("Usage: suite [OPTIONS] [FILTERS...]\n"), true);
  for (const std::string_view option :
       {"--exact", "--skip FILTER", "--ignored", "--include-ignored", "--list", "--test-threads N", "--nocapture",
        "--show-output", "--color WHEN", "-q, --quiet", "-h, --help"}) {
    check_eq(text.find(option) != std::string::npos, true);
  }
}

void noop() {}

// Deliberately out of order: selection sorts by name.
constexpr harness::TestDescriptor REGISTRY[] = {
    {.name = "sync_status_stale", .function = noop},
    {.name = "scheduler_backoff", .function = noop},
    {.name = "scheduler_interval", .function = noop},
    {.name = "slow_network", .function = noop, .ignored = true},
};

void selection_filters_skips_and_sorts() {
  struct Case {
    Options options;
    std::vector<std::string_view> selected;  // a trailing '*' marks one reported as ignored
    std::size_t filtered_out;
  };
  const std::vector<Case> cases{
      {{}, {"scheduler_backoff", "scheduler_interval", "slow_network*", "sync_status_stale"}, 0},
      {{.filters = {"sync_status"}}, {"sync_status_stale"}, 3},
      {{.filters = {"scheduler"}}, {"scheduler_backoff", "scheduler_interval"}, 2},
      {{.filters = {"backoff", "stale"}}, {"scheduler_backoff", "sync_status_stale"}, 2},
      {{.filters = {"backoff", "backoff"}}, {"scheduler_backoff"}, 3},
      {{.filters = {"nothing_matches"}}, {}, 4},
      {{.filters = {"scheduler"}, .exact = true}, {}, 4},
      {{.filters = {"scheduler_backoff"}, .exact = true}, {"scheduler_backoff"}, 3},
      {{.skips = {"scheduler"}}, {"slow_network*", "sync_status_stale"}, 2},
      {{.filters = {"scheduler"}, .skips = {"interval"}}, {"scheduler_backoff"}, 3},
      {{.skips = {"scheduler"}, .exact = true},
       {"scheduler_backoff", "scheduler_interval", "slow_network*", "sync_status_stale"},
       0},
      {{.ignored = harness::IgnoredMode::RunOnly}, {"slow_network"}, 3},
      {{.ignored = harness::IgnoredMode::RunAlso},
       {"scheduler_backoff", "scheduler_interval", "slow_network", "sync_status_stale"},
       0},
  };
  for (const Case& item : cases) {
    const harness::Selection selection = harness::select_tests(REGISTRY, item.options);
    std::vector<std::string> names;
    for (const harness::SelectedTest& selected : selection.tests) {
      names.push_back(std::string(selected.test->name.text) + (selected.run ? "" : "*"));
    }
    check_eq(names.size(), item.selected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      check_eq(names[i], item.selected[i]);
    }
    check_eq(selection.filtered_out, item.filtered_out);
  }
}

enum class Plain : std::uint8_t { First, Second };

void render_shows_values_as_debug_text() {
  using harness::render;
  check_eq(render("text"), R"("text")");
  check_eq(render(std::string("a\"b\\c\nd\te\x01")), R"("a\"b\\c\nd\te\x01")");
  check_eq(render(std::string_view("")), R"("")");
  check_eq(render('x'), "'x'");
  check_eq(render('\''), R"('\'')");
  check_eq(render(true), "true");
  check_eq(render(std::uint64_t{18'446'744'073'709'551'615U}), "18446744073709551615");
  check_eq(render(std::int64_t{INT64_MIN}), "-9223372036854775808");
  check_eq(render(std::uint8_t{7}), "7");
  check_eq(render(1.5), "1.5");
  check_eq(render(std::optional<int>{}), "nullopt");
  check_eq(render(std::optional<int>{3}), "optional(3)");
  check_eq(render(Plain::Second), "1");
  check_eq(render(REGISTRY[0]), "{?}");
}

void check_failure_reports_both_values_and_where() {
  const std::uint32_t line = __LINE__ + 1;
  const CheckFailure failure = failure_of([] { check_eq(std::string_view("left side"), 12 > 13 ? "" : "right"); });
  check_eq(failure.message(), "assertion `left == right` failed\n  left: \"left side\"\n right: \"right\"");
  check_eq(failure.where().file, "crates/harness/tests/harness_tests.cpp");
  check_eq(failure.where().line, line);
  // clang names the call's first character, g++ its opening parenthesis.
#if defined(__clang__)
  check_eq(failure.where().column, 48U);
#else
  check_eq(failure.where().column, 56U);
#endif
}

void check_compares_integers_by_value_across_signedness() {
  check_eq(std::uint64_t{2}, 2);
  check_eq(-1 == -1, true);
  const CheckFailure failure = failure_of([] { check_eq(-1, UINT_MAX); });
  check_eq(failure.message(), "assertion `left == right` failed\n  left: -1\n right: 4294967295");
}

constexpr harness::TestName SPANNED = "spanned_name";  // the name starts at column 40

void test_name_records_the_span_of_its_literal() {
  check_eq(SPANNED.text, "spanned_name");
  check_eq(SPANNED.file, "crates/harness/tests/harness_tests.cpp");
  check_eq(SPANNED.line, std::uint32_t{__LINE__ - 5});
  check_eq(SPANNED.start_column, 40U);
  check_eq(SPANNED.end_column, 40U + 12U);
}

void report_colours_results_only_when_asked() {
  const harness::TestDescriptor& test = REGISTRY[1];
  for (const bool color : {false, true}) {
    std::ostringstream out;
    harness::ConsoleReport report(out, {.color = color});
    report.on_event(harness::RunStarted{.test_count = 2, .thread_limit = 4});
    report.on_event(harness::TestStarted{&test});
    report.on_event(harness::TestFinished{.test = &test, .outcome = harness::Outcome::Passed});
    report.on_event(harness::TestFinished{.test = &test, .outcome = harness::Outcome::Failed});
    report.on_event(harness::RunFinished{{.passed = 1, .failed = 1}});
    const std::string expected =
        color ? "running 2 tests\n"
                "test scheduler_backoff ... \x1b[32mok\x1b[0m\n"
                "test scheduler_backoff ... \x1b[31mFAILED\x1b[0m\n"
                "\nfailures:\n\nfailures:\n    scheduler_backoff\n\n"
                "test result: \x1b[31mFAILED\x1b[0m. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
                "finished in 0.00s\n"
              : "running 2 tests\n"
                "test scheduler_backoff ... ok\n"
                "test scheduler_backoff ... FAILED\n"
                "\nfailures:\n\nfailures:\n    scheduler_backoff\n\n"
                "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
                "finished in 0.00s\n";
    check_eq(out.str(), expected);
  }
}

constexpr harness::TestDescriptor TESTS[] = {
    {.name = "parser_accepts_every_option_in_both_value_forms",
     .function = parser_accepts_every_option_in_both_value_forms},
    {.name = "parser_rejects_bad_arguments_naming_them", .function = parser_rejects_bad_arguments_naming_them},
    {.name = "parser_answers_help_requests", .function = parser_answers_help_requests},
    {.name = "selection_filters_skips_and_sorts", .function = selection_filters_skips_and_sorts},
    {.name = "render_shows_values_as_debug_text", .function = render_shows_values_as_debug_text},
    {.name = "check_failure_reports_both_values_and_where", .function = check_failure_reports_both_values_and_where},
    {.name = "check_compares_integers_by_value_across_signedness",
     .function = check_compares_integers_by_value_across_signedness},
    {.name = "test_name_records_the_span_of_its_literal", .function = test_name_records_the_span_of_its_literal},
    {.name = "report_colours_results_only_when_asked", .function = report_colours_results_only_when_asked},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }
