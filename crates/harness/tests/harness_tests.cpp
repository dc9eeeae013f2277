// The harness's pure parts tested directly: option parsing, selection, value rendering, the
// check's failure and location, a test's outcome at its end, and the reports over a run's state.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "isolation/protocol.hpp"
#include "options.hpp"
#include "output.hpp"
#include "raw_writer.hpp"
#include "reports/console.hpp"
#include "reports/json.hpp"
#include "reports/junit.hpp"
#include "runner.hpp"
#include "running_test.hpp"
#include "selection.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/render.hpp"
#include "service/harness/temp_dir.hpp"
#include "state.hpp"
#include "temp_dir_registry.hpp"
#include "text.hpp"
#include "tries.hpp"

namespace {

using service::harness::ArgumentError;
using service::harness::check_eq;
using service::harness::CheckFailure;
using service::harness::HelpRequest;
using service::harness::Options;
using service::harness::ParseResult;

// Runs `body`, which must fail its check, and returns the failure.
template <class Body>
CheckFailure failure_of(Body body) {
  const service::harness::UnrecordedChecks unrecorded;  // the failure is inspected, not the test's
  try {
    body();
  } catch (const CheckFailure& failure) {
    return failure;
  }
  throw std::logic_error("the check did not fail");
}

ParseResult parse(std::vector<std::string_view> arguments) { return service::harness::parse_options(arguments); }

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
      {{"--ignored"}, {.ignored = service::harness::IgnoredMode::RunOnly}},
      {{"--include-ignored"}, {.ignored = service::harness::IgnoredMode::RunAlso}},
      {{"--list"}, {.list = true}},
      {{"--test-threads", "4"}, {.test_threads = 4}},
      {{"--test-threads=1"}, {.test_threads = 1}},
      {{"--nocapture", "--show-output"}, {.nocapture = true, .show_output = true}},
      {{"--color", "always"}, {.color = service::harness::ColorChoice::Always}},
      {{"--color=never"}, {.color = service::harness::ColorChoice::Never}},
      {{"-q"}, {.format = service::harness::OutputFormat::Terse}},
      {{"--quiet"}, {.format = service::harness::OutputFormat::Terse}},
      {{"--", "--exact", "-q"}, {.filters = {"--exact", "-q"}}},
      {{"-"}, {.filters = {"-"}}},
      {{"--skip", "--exact"}, {.skips = {"--exact"}}},  // a value is taken as given
      {{"--format", "json"}, {.format = service::harness::OutputFormat::Json}},
      {{"--format=junit"}, {.format = service::harness::OutputFormat::Junit}},
      {{"--logfile", "out.txt", "--report-time"}, {.logfile = "out.txt", .report_time = true}},
      {{"--shard-count=4", "--shard-index", "3"}, {.sharding = service::harness::Sharding{4, 3}}},
      {{"--list", "--shard-count", "2"}, {.list = true, .sharding = service::harness::Sharding{2, std::nullopt}}},
      {{"--shuffle"}, {.shuffle = true}},
      {{"--shuffle-seed", "18446744073709551615"}, {.shuffle = true, .shuffle_seed = 18'446'744'073'709'551'615U}},
      {{"--timeout", "1"}, {.timeout_seconds = 1}},
      {{"--timeout=31622400"}, {.timeout_seconds = 31'622'400}},  // a year and a day, the largest
      {{"--fail-fast", "--break"}, {.fail_fast = true, .break_on_failure = true}},
      {{"--fail-fast", "--isolate"}, {.isolate = true, .fail_fast = true}},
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
      {{"--x\xff\xc3\xa9\n"}, "unrecognized option '--x\\xff\xc3\xa9\\n'"},  // never raw bytes that are not UTF-8
      {{"--timeout", "0"}, "option '--timeout' expects a whole number of seconds from 1 to 31622400, got '0'"},
      {{"--timeout=31622401"},
       "option '--timeout' expects a whole number of seconds from 1 to 31622400, got '31622401'"},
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
      {{"-q", "--format", "json"}, "options '--format' and '--quiet' exclude each other"},
      {{"--isolate", "--break"}, "options '--break' and '--isolate' exclude each other"},
      {{"--fail-fast=1"}, "option '--fail-fast' takes no value, got '--fail-fast=1'"},
      {{"--shard-count", "0", "--shard-index", "0"}, "option '--shard-count' expects a positive whole number, got '0'"},
      {{"--shard-count", "2", "--shard-index", "2"}, "option '--shard-index' expects a number below 2, got 2"},
      {{"--shard-count", "2", "--shard-index", "x"}, "option '--shard-index' expects a whole number, got 'x'"},
      {{"--shard-index", "0"}, "option '--shard-index' needs '--shard-count'"},
      {{"--shard-count", "3"}, "option '--shard-count' needs '--shard-index', except with '--list'"},
      {{"--shuffle-seed", "18446744073709551616"},
       "option '--shuffle-seed' expects a whole number below 2^64, got '18446744073709551616'"},
      {{"--\n-s"}, R"(unrecognized option '--\n-s')"},  // one line, whatever the argument holds
      {{"--color", "it's\x1b[31m"}, R"(option '--color' expects auto, always or never, got 'it\'s\x1b[31m')"},
  };
  for (const Case& item : cases) {
    check_eq(std::get<ArgumentError>(parse(item.arguments)).reason, item.reason);
  }
}

void parser_takes_sharding_from_the_environment() {
  struct Case {
    service::harness::Environment environment;
    std::vector<std::string_view> arguments;
    std::variant<service::harness::Sharding, std::string_view> expected;  // the sharding, or the error
  };
  const std::vector<Case> cases{
      {{.test_total_shards = "4", .test_shard_index = "1"}, {}, service::harness::Sharding{4, 1}},
      {{.gtest_total_shards = "3", .gtest_shard_index = "0"}, {}, service::harness::Sharding{3, 0}},
      {{.test_total_shards = "4", .test_shard_index = "1", .gtest_total_shards = "2", .gtest_shard_index = "0"},
       {},
       service::harness::Sharding{4, 1}},
      {{.test_total_shards = "4", .test_shard_index = "1"},
       {"--shard-count", "2", "--shard-index", "0"},
       service::harness::Sharding{2, 0}},
      {{.test_total_shards = "4", .test_shard_index = "4"},
       {},
       "environment variable TEST_SHARD_INDEX='4' is not below TEST_TOTAL_SHARDS=4"},
      {{.gtest_total_shards = "0", .gtest_shard_index = "0"},
       {},
       "environment variable GTEST_TOTAL_SHARDS='0' is not a positive whole number"},
      {{.test_total_shards = "2", .test_shard_index = "-1"},
       {},
       "environment variable TEST_SHARD_INDEX='-1' is not a whole number"},
      {{.gtest_shard_index = "0"}, {}, "GTEST_SHARD_INDEX is set without GTEST_TOTAL_SHARDS"},
  };
  for (const Case& item : cases) {
    const ParseResult result = service::harness::parse_options(item.arguments, item.environment);
    if (const auto* sharding = std::get_if<service::harness::Sharding>(&item.expected)) {
      check_eq(std::get<Options>(result).sharding == *sharding, true);
    } else {
      check_eq(std::get<ArgumentError>(result).reason, std::get<std::string_view>(item.expected));
    }
  }
  check_eq(std::get<Options>(service::harness::parse_options({}, {})).sharding.has_value(), false);
}

// A build system's time budget: the same range as --timeout, or an argument error.
void parser_takes_the_time_budget_from_the_environment() {
  struct Case {
    std::string_view test_timeout;
    std::variant<std::uint64_t, std::string_view> expected;  // the budget's seconds, or the error
  };
  const std::vector<Case> cases{
      {"1", std::uint64_t{1}},
      {"31622400", std::uint64_t{31'622'400}},
      {"0", "environment variable TEST_TIMEOUT='0' is not a whole number of seconds from 1 to 31622400"},
      {"31622401", "environment variable TEST_TIMEOUT='31622401' is not a whole number of seconds from 1 to 31622400"},
      {"2s", "environment variable TEST_TIMEOUT='2s' is not a whole number of seconds from 1 to 31622400"},
  };
  for (const Case& item : cases) {
    const service::harness::Environment environment{.test_timeout = std::string(item.test_timeout)};
    const ParseResult result = service::harness::parse_options({}, environment);
    if (const auto* seconds = std::get_if<std::uint64_t>(&item.expected)) {
      check_eq(std::get<Options>(result).budget_seconds, std::optional<std::uint64_t>(*seconds));
    } else {
      check_eq(std::get<ArgumentError>(result).reason, std::get<std::string_view>(item.expected));
    }
  }
}

// A build system's filter applies only when the command line gives none.
void parser_takes_the_build_systems_filter() {
  struct Case {
    std::vector<std::string_view> arguments;
    std::vector<std::string> filters;
  };
  const service::harness::Environment environment{.test_filter = "stale"};
  const std::vector<Case> cases{
      {{}, {"stale"}},
      {{"--exact"}, {"stale"}},
      {{"backoff"}, {"backoff"}},
      {{"--", "-x"}, {"-x"}},
  };
  for (const Case& item : cases) {
    check_eq(std::get<Options>(service::harness::parse_options(item.arguments, environment)).filters, item.filters);
  }
}

void parser_answers_help_requests() {
  check_eq(std::holds_alternative<HelpRequest>(parse({"-h"})), true);
  check_eq(std::holds_alternative<HelpRequest>(parse({"alpha", "--help", "--exact"})), true);
  const std::string text = service::harness::usage("suite");
  check_eq(text.starts_with("Usage: suite [OPTIONS] [FILTERS...]\n"), true);
  for (const std::string_view option :
       {"--exact", "--skip FILTER", "--ignored", "--include-ignored", "--list", "--test-threads N", "--nocapture",
        "--show-output", "--color WHEN", "-q, --quiet", "-h, --help"}) {
    check_eq(text.find(option) != std::string::npos, true);
  }
}

void noop() {}

// Deliberately out of order: selection sorts by name.
constexpr service::harness::TestDescriptor REGISTRY[] = {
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
      {{.ignored = service::harness::IgnoredMode::RunOnly}, {"slow_network"}, 3},
      {{.ignored = service::harness::IgnoredMode::RunAlso},
       {"scheduler_backoff", "scheduler_interval", "slow_network", "sync_status_stale"},
       0},
  };
  for (const Case& item : cases) {
    const service::harness::Selection selection = service::harness::select_tests(REGISTRY, item.options);
    std::vector<std::string> names;
    for (const service::harness::SelectedTest& selected : selection.tests) {
      names.push_back(std::string(selected.test->name.text) + (selected.run ? "" : "*"));
    }
    check_eq(names.size(), item.selected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      check_eq(names[i], item.selected[i]);
    }
    check_eq(selection.filtered_out, item.filtered_out);
  }
}

// A filter is named as matching nothing only when no registered test matches it, whatever
// else leaves the tests it matches out of the run.
void selection_names_the_filters_that_match_no_test() {
  struct Case {
    Options options;
    std::vector<std::string> unmatched;
  };
  const std::size_t other_shard = (service::harness::shard_of("sync_status_stale", 2) + 1) % 2;
  const std::vector<Case> cases{
      {{.filters = {"nothing_matches", "backoff"}}, {"nothing_matches"}},
      {{.filters = {"scheduler"}, .exact = true}, {"scheduler"}},
      {{.filters = {"scheduler_backoff"}, .exact = true}, {}},
      {{.filters = {"scheduler"}, .skips = {"scheduler"}}, {}},
      {{.filters = {"backoff"}, .ignored = service::harness::IgnoredMode::RunOnly}, {}},
      {{.filters = {"sync_status_stale"}, .sharding = service::harness::Sharding{2, other_shard}}, {}},
  };
  for (const Case& item : cases) {
    check_eq(service::harness::select_tests(REGISTRY, item.options).unmatched_filters, item.unmatched);
  }
}

std::vector<std::string> selected_names(const Options& options) {
  std::vector<std::string> names;
  for (const service::harness::SelectedTest& selected : service::harness::select_tests(REGISTRY, options).tests) {
    names.emplace_back(selected.test->name.text);
  }
  return names;
}

void shards_split_the_selection_exactly() {
  const std::vector<std::string> all = selected_names({});
  for (std::size_t count = 1; count <= 5; ++count) {
    std::vector<std::string> union_of_shards;
    std::size_t filtered_out = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const Options options{.sharding = service::harness::Sharding{count, index}};
      const std::vector<std::string> shard = selected_names(options);
      union_of_shards.insert(union_of_shards.end(), shard.begin(), shard.end());
      filtered_out += service::harness::select_tests(REGISTRY, options).filtered_out;
    }
    std::sort(union_of_shards.begin(), union_of_shards.end());
    check_eq(union_of_shards == all, true);
    check_eq(filtered_out, (count - 1) * all.size());
  }
  // A shard follows from the name alone: these values hold in every build.
  check_eq(service::harness::name_hash(""), 14'695'981'039'346'656'037ULL);
  check_eq(service::harness::name_hash("a"), 12'638'187'200'555'641'996ULL);
  check_eq(service::harness::shard_of("scheduler_backoff", 4), service::harness::name_hash("scheduler_backoff") % 4);
}

void shuffle_orders_by_seed_and_survives_filters() {
  const std::vector<std::string> first = selected_names({.shuffle = true, .shuffle_seed = 1});
  check_eq(first == selected_names({.shuffle = true, .shuffle_seed = 1}), true);
  bool any_differs = false;
  for (std::uint64_t seed = 2; seed < 10; ++seed) {
    const std::vector<std::string> order = selected_names({.shuffle = true, .shuffle_seed = seed});
    any_differs = any_differs || order != first;
    std::vector<std::string> expected;
    std::copy_if(order.begin(), order.end(), std::back_inserter(expected),
                 [](const std::string& name) { return name.find("scheduler") != std::string::npos; });
    check_eq(selected_names({.filters = {"scheduler"}, .shuffle = true, .shuffle_seed = seed}) == expected, true);
  }
  check_eq(any_differs, true);
  // An order follows from the seed and the names alone: these hold in every build.
  check_eq(first,
           std::vector<std::string>{"scheduler_interval", "slow_network", "sync_status_stale", "scheduler_backoff"});
  check_eq(selected_names({.shuffle = true, .shuffle_seed = 18'446'744'073'709'551'615U}),
           std::vector<std::string>{"scheduler_backoff", "sync_status_stale", "slow_network", "scheduler_interval"});
}

// Records what a run reports.
class Recorder final : public service::harness::EventSink {
 public:
  void on_event(const service::harness::Event& event) override { events.push_back(event); }
  std::vector<service::harness::Event> events;
};

void sleeps_past_the_threshold() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

constexpr service::harness::TestDescriptor SLOW_REGISTRY[] = {
    {.name = "quick", .function = noop},
    {.name = "slow", .function = sleeps_past_the_threshold},
};

// The run's events, one line each.
std::vector<std::string> run_and_describe(const Options& options, std::chrono::nanoseconds slow_threshold) {
  Recorder recorder;
  const service::harness::Selection selection = service::harness::select_tests(SLOW_REGISTRY, options);
  service::harness::RunState state(selection, false);
  static_cast<void>(service::harness::run_tests(
      selection, {.shuffle_seed = 5, .deadlines = {.slow_threshold = slow_threshold}}, state, recorder));
  std::vector<std::string> seen;
  for (const service::harness::Event& event : recorder.events) {
    std::visit(
        [&](const auto& value) {
          using Type = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Type, service::harness::RunStarted>) {
            seen.push_back("run started, seed " + std::to_string(value.shuffle_seed.value_or(0)));
          } else if constexpr (std::is_same_v<Type, service::harness::TestStarted>) {
            seen.push_back("started " + std::string(value.test->name.text));
          } else if constexpr (std::is_same_v<Type, service::harness::TestSlow>) {
            seen.push_back("slow " + std::string(value.test->name.text));
          } else if constexpr (std::is_same_v<Type, service::harness::TestReported>) {
            seen.push_back("finished " + std::string(value.test->name.text));
          } else {
            seen.push_back("run finished, " + std::to_string(value.summary.passed) + " passed");
          }
        },
        event);
  }
  return seen;
}

void run_loop_announces_a_slow_test_once() {
  // The slow test outlasts the threshold many times over; it is announced once.
  const std::vector<std::string> slow = run_and_describe({.filters = {"slow"}}, std::chrono::milliseconds(20));
  const std::vector<std::string> slow_expected{"run started, seed 5", "started slow", "slow slow", "finished slow",
                                               "run finished, 1 passed"};
  check_eq(slow.size(), slow_expected.size());
  for (std::size_t i = 0; i < slow.size(); ++i) {
    check_eq(slow[i], slow_expected[i]);
  }
  // Under the threshold nothing is announced.
  const std::vector<std::string> quick = run_and_describe({}, std::chrono::hours(1));
  const std::vector<std::string> quick_expected{"run started, seed 5", "started quick", "finished quick",
                                                "started slow",        "finished slow", "run finished, 2 passed"};
  check_eq(quick.size(), quick_expected.size());
  for (std::size_t i = 0; i < quick.size(); ++i) {
    check_eq(quick[i], quick_expected[i]);
  }
}

constexpr std::uint32_t FAILING_LINE = __LINE__ + 1;
void fails_at_a_known_place() { check_eq(1, 2); }

constexpr service::harness::TestDescriptor FAILING_REGISTRY[] = {
    {.name = "fails_at_a_known_place", .function = fails_at_a_known_place}};

void failure_header_prints_file_line_and_column() {
  Recorder recorder;
  const service::harness::Selection selection = service::harness::select_tests(FAILING_REGISTRY, {});
  service::harness::RunState state(selection, false);
  static_cast<void>(service::harness::run_tests(selection, {}, state, recorder));
  // clang names the call's first character, g++ its opening parenthesis.
#if defined(__clang__)
  constexpr std::string_view COLUMN = "33";
#else
  constexpr std::string_view COLUMN = "41";
#endif
  const std::string header = "thread 'fails_at_a_known_place' failed at crates/harness/tests/harness_tests.cpp:" +
                             std::to_string(FAILING_LINE) + ":" + std::string(COLUMN) + ":\n";
  const service::harness::TestResult& result = state.records().at(0).result;
  check_eq(result.failure.substr(0, header.size()), header);
  check_eq(result.output.substr(0, header.size()), header);  // the report as printed
}

constexpr service::harness::SourceLocation THROWN_AT{
    .file = "crates/harness/tests/harness_tests.cpp", .line = 7, .column = 3};

void fails_then_skips() {
  static_cast<void>(service::harness::expect_eq(1, 2));
  service::harness::skip("skipped after a failure");
}
void skips() { service::harness::skip("not here"); }
void throws_a_check_failure() { throw CheckFailure("thrown without a check", THROWN_AT); }

constexpr service::harness::TestDescriptor BOUNDARY_REGISTRY[] = {
    {.name = "fails", .function = fails_at_a_known_place},
    {.name = "fails_as_expected", .function = fails_at_a_known_place, .expected = service::harness::Expectation::Fail},
    {.name = "fails_then_skips", .function = fails_then_skips},
    {.name = "passes_though_expected_to_fail", .function = noop, .expected = service::harness::Expectation::Fail},
    {.name = "skips", .function = skips},
    {.name = "skips_though_expected_to_fail", .function = skips, .expected = service::harness::Expectation::Fail},
    {.name = "throws_a_check_failure", .function = throws_a_check_failure},
};

// What a test's end makes of its failures, skips and expectation; the report of a failure
// thrown without a check still says where.
void test_outcomes_follow_failures_skips_and_expectations() {
  struct Case {
    std::string_view name;
    service::harness::Outcome outcome;
    std::string_view failure;  // when given, the whole failure report
  };
  using service::harness::Outcome;
  const std::vector<Case> cases{
      {"fails", Outcome::Failed, {}},
      {"fails_as_expected", Outcome::Passed, {}},
      {"fails_then_skips", Outcome::Failed, {}},
      {"passes_though_expected_to_fail", Outcome::Failed,
       "thread 'passes_though_expected_to_fail' failed:\ntest did not fail as expected"},
      {"skips", Outcome::Ignored, {}},
      {"skips_though_expected_to_fail", Outcome::Ignored, {}},
      {"throws_a_check_failure", Outcome::Failed,
       "thread 'throws_a_check_failure' failed at crates/harness/tests/harness_tests.cpp:7:3:\nthrown without a check"},
  };
  Recorder recorder;
  const service::harness::Selection selection = service::harness::select_tests(BOUNDARY_REGISTRY, {});
  service::harness::RunState state(selection, false);
  static_cast<void>(service::harness::run_tests(selection, {.thread_limit = 4}, state, recorder));
  check_eq(state.records().size(), cases.size());
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    const auto record = std::find_if(state.records().begin(), state.records().end(),
                                     [&](const auto& candidate) { return candidate.test->name.text == item.name; });
    check_eq(record != state.records().end(), true);
    check_eq(record->result.outcome, item.outcome);
    if (!item.failure.empty()) {
      check_eq(std::string_view(record->result.failure), item.failure);
    }
  }
}

// An output keeps its first write error: writes that succeed after it do not clear it.
void output_keeps_its_first_write_error() {
  constexpr int FAR_DESCRIPTOR = 900;  // above anything the process has open
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  service::harness::check_ne(null, -1);
  const int spare = ::fcntl(null, F_DUPFD_CLOEXEC, FAR_DESCRIPTOR);
  service::harness::check_ne(spare, -1);
  ::close(spare);  // closed: a write to it fails with EBADF
  {
    service::harness::Output out(spare, "the test output");
    out.write("lost");
    out.flush();
    check_eq(out.error(), EBADF);
    check_eq(::dup2(null, spare), spare);  // now writes to it succeed
    out.write("written");
    out.flush();
    check_eq(out.error(), EBADF);
  }
  ::close(spare);
  ::close(null);
}

// A run that ends between tests (a crash on a thread no test owns) fails in every report, though
// every test that finished had passed.
void an_end_between_tests_fails_the_run_in_every_report() {
  struct Case {
    std::string_view format;
    std::string_view verdict;  // the line that says the run failed
  };
  const std::vector<Case> cases{
      {"pretty", "test result: FAILED. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "},
      {"json",
       R"({"type":"suite","event":"failed","passed":1,"failed":0,"ignored":0,"measured":0,"filtered_out":0,"not_run":1,)"},
      {"junit", R"(<testsuites name="suite" tests="2" failures="0" errors="1" skipped="1" time=")"},
  };
  const service::harness::TestDescriptor& finished = REGISTRY[1];
  const service::harness::TestDescriptor& not_started = REGISTRY[2];
  for (const Case& item : cases) {
    const service::harness::Context context(item.format);
    std::string events;
    service::harness::Output out(events);
    service::harness::Selection selection{.tests = {{&finished}, {&not_started}}};
    service::harness::RunState state(selection, false);
    std::unique_ptr<service::harness::ReportWriter> writer;
    if (item.format == "pretty") {
      writer = std::make_unique<service::harness::ConsoleReport>(out, state, service::harness::ConsoleSettings{});
    } else if (item.format == "json") {
      writer = std::make_unique<service::harness::JsonReport>(out, state, false);
    } else {
      writer = std::make_unique<service::harness::JunitReport>(out, state, "suite");
    }
    writer->on_event(service::harness::RunStarted{.test_count = 2, .thread_limit = 1});
    writer->on_event(service::harness::TestStarted{&finished});
    state.finished(0, {.test = &finished, .index = 0});
    writer->on_event(service::harness::TestReported{.test = &finished, .index = 0});
    std::FILE* file = std::tmpfile();
    service::harness::check_ne(file, nullptr);
    {
      service::harness::RawWriter raw(::fileno(file));
      writer->write_early_end(raw, service::harness::EndView(state, {.how = "signal SIGSEGV"}));
    }
    std::rewind(file);
    std::string written;
    for (int character = std::fgetc(file); character != EOF; character = std::fgetc(file)) {
      written.push_back(static_cast<char>(character));
    }
    static_cast<void>(std::fclose(file));
    const std::string report = events + written;
    const service::harness::Context shown(report);
    std::istringstream lines(report);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
      found = found || line.starts_with(item.verdict);
    }
    service::harness::check(found, "the report says the run failed");
  }
}

// A record read back is the record written, field by field; anything else is no record.
void result_record_reads_back_what_was_written_and_nothing_else() {
  namespace isolation = service::harness::isolation;
  using service::harness::Outcome;
  const std::string token(isolation::TOKEN_DIGITS, 'a');
  const std::string other_token(isolation::TOKEN_DIGITS, 'b');
  const service::harness::TestDescriptor& test = REGISTRY[0];
  for (const Outcome outcome : {Outcome::Passed, Outcome::Failed, Outcome::Ignored}) {
    const service::harness::Context context(service::harness::to_string(outcome));
    service::harness::TestView view{
        .test = &test, .progress = service::harness::Progress::Finished, .outcome = outcome, .elapsed_ns = 1234567};
    view.failure = {"first part\n", "second part"};
    view.message = "why it was skipped";
    view.cause = {"signal SIGSEGV"};
    view.where = service::harness::SourceLocation{.file = "dir/a file.cpp", .line = 42, .column = 7};
    std::string record;
    isolation::write_record(record, token, view, "12 (sleep)\n");
    const std::optional<isolation::ChildRecord> read = isolation::read_record(record, token);
    service::harness::check(read.has_value(), "the record reads back");
    const service::harness::TestResult& result = read->result;
    check_eq(static_cast<int>(result.outcome), static_cast<int>(outcome));
    check_eq(result.elapsed.count(), std::int64_t{1234567});
    service::harness::check(result.where.has_value(), "the position reads back");
    check_eq(result.where->line, std::uint32_t{42});
    check_eq(result.where->column, std::uint32_t{7});
    check_eq(read->file, "dir/a file.cpp");
    check_eq(result.failure, "first part\nsecond part");
    check_eq(result.message, "why it was skipped");
    check_eq(result.cause, "signal SIGSEGV");
    check_eq(read->leftover, "12 (sleep)\n");
    // What is not exactly a record of this child: nothing.
    std::string other_version = record;
    other_version.replace(0, isolation::RECORD_HEADER.size(), "service-harness-result 2\n");
    const std::vector<std::pair<std::string_view, std::string>> refused{
        {"bytes after the end", record + "x"},
        {"a second record after it", record + record},
        {"cut short", record.substr(0, record.size() - 1)},
        {"another version", other_version},
        {"no header", record.substr(isolation::RECORD_HEADER.size())},
    };
    for (const auto& [what, bytes] : refused) {
      service::harness::check(!isolation::read_record(bytes, token).has_value(), what);
    }
    service::harness::check(!isolation::read_record(record, other_token).has_value(), "another child's token");
  }
}

// A test given up because the run stopped counts the tries it made, and its first failure is
// its report, never also one of the earlier tries beside it.
void retries_report_the_tries_made_and_each_failure_once() {
  using service::harness::Outcome;
  using service::harness::TestFinished;
  const service::harness::TestDescriptor& test = REGISTRY[0];
  const auto failed_try = [&](std::string failure) {
    return TestFinished{
        .test = &test, .index = 0, .result = {.outcome = Outcome::Failed, .failure = std::move(failure)}};
  };
  {
    service::harness::Tries tries(1, 4, 1, service::harness::FlakyResult::Pass);
    for (const std::string_view failure : {"try 1", "try 2"}) {
      TestFinished event = failed_try(std::string(failure));
      service::harness::check(tries.again(event), "a failed try runs again");
    }
    const service::harness::TestResult given_up = tries.give_up(test, 0).result;
    check_eq(given_up.tries, std::uint32_t{2});
    check_eq(given_up.failure, "try 1");
    check_eq(given_up.failed_tries.size(), std::size_t{1});
    check_eq(given_up.failed_tries.front(), "try 2");
  }
  service::harness::Tries tries(1, 3, 1, service::harness::FlakyResult::Pass);
  TestFinished event = failed_try("try 1");
  service::harness::check(tries.again(event), "a failed try runs again");
  event = failed_try("try 2");
  service::harness::check(tries.again(event), "a failed try runs again");
  event = failed_try("try 3");
  service::harness::check(!tries.again(event), "the last try decides");
  check_eq(event.result.tries, std::uint32_t{3});
  check_eq(event.result.failure, "try 1");
  check_eq(event.result.failed_tries.size(), std::size_t{2});
  check_eq(event.result.failed_tries.at(0), "try 2");
  check_eq(event.result.failed_tries.at(1), "try 3");
}

// With --repeat a test runs again after each passed run; its first failed run (every retry of
// it failed, or a flaky one that the run counts as failed) ends it. A run that passed on a retry
// keeps the test flaky through the later runs.
void repeats_end_at_the_first_failed_run() {
  using service::harness::FlakyResult;
  using service::harness::Outcome;
  using service::harness::TestFinished;
  const service::harness::TestDescriptor& test = REGISTRY[0];
  struct Case {
    std::string_view name;
    std::uint32_t max_tries;
    FlakyResult flaky_result;
    std::string_view tries;  // one letter a try: p passed, f failed
    Outcome outcome;
    std::uint32_t runs;  // the runs made
    std::string_view failure;
    bool flaky;
    std::size_t failed_tries;  // kept beside the result
  };
  const std::vector<Case> cases{
      {"every run passes", 1, FlakyResult::Pass, "ppp", Outcome::Passed, 3, "", false, 0},
      {"run 2 fails", 1, FlakyResult::Pass, "pf", Outcome::Failed, 2, "try 2", false, 0},
      {"run 2 passes on its retry", 2, FlakyResult::Pass, "pfpp", Outcome::Passed, 3, "", true, 1},
      {"runs 2 and 3 pass on their retries", 2, FlakyResult::Pass, "pfpfp", Outcome::Passed, 3, "", true, 2},
      {"run 2 fails both tries", 2, FlakyResult::Pass, "pff", Outcome::Failed, 2, "try 2", false, 1},
      {"a flaky run fails the test", 2, FlakyResult::Fail, "pfp", Outcome::Failed, 2, "try 2", true, 0},
  };
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    service::harness::Tries tries(1, item.max_tries, 3, item.flaky_result);
    TestFinished event;
    bool again = true;
    for (std::size_t index = 0; index < item.tries.size(); ++index) {
      service::harness::check(again, "runs again only while the book says so");
      const bool failed = item.tries[index] == 'f';
      event = TestFinished{.test = &test,
                           .index = 0,
                           .result = {.outcome = failed ? Outcome::Failed : Outcome::Passed,
                                      .failure = failed ? "try " + std::to_string(index + 1) : std::string(),
                                      .elapsed = std::chrono::milliseconds(1)}};
      again = tries.again(event);
    }
    service::harness::check(!again, "the last try ends the test");
    check_eq(to_string(event.result.outcome), to_string(item.outcome));
    check_eq(event.result.runs, item.runs);
    check_eq(event.result.failure, item.failure);
    check_eq(event.result.flaky, item.flaky);
    check_eq(event.result.failed_tries.size(), item.failed_tries);
    if (item.outcome == Outcome::Passed) {  // the time of every run; a failed test's is its failed try's
      check_eq(event.result.elapsed, std::chrono::nanoseconds(std::chrono::milliseconds(item.runs)));
    }
  }
  // Stopped between two passed runs: failed on the run that did not start, or, when the run only
  // stopped starting tests, as its last run ended.
  for (const bool stopped : {true, false}) {
    service::harness::Tries tries(1, 1, 5, FlakyResult::Pass);
    TestFinished event{.test = &test, .index = 0};
    service::harness::check(tries.again(event), "a passed run runs again");
    check_eq(tries.current_run(0), std::uint32_t{2});
    const service::harness::StopReason why{.stop = service::harness::Stop::OutOfTime};
    const service::harness::TestResult given_up = tries.give_up(test, 0, stopped ? &why : nullptr).result;
    check_eq(to_string(given_up.outcome), to_string(stopped ? Outcome::Failed : Outcome::Passed));
    check_eq(given_up.runs, stopped ? std::uint32_t{2} : std::uint32_t{1});
  }
  // A test flaky on every run keeps a bounded number of its failed tries.
  service::harness::Tries tries(1, 2, 1000, FlakyResult::Pass);
  TestFinished event;
  for (int run = 0; run < 1000; ++run) {
    event = TestFinished{.test = &test, .index = 0, .result = {.outcome = Outcome::Failed, .failure = "failed"}};
    service::harness::check(tries.again(event), "a failed try runs again");
    event = TestFinished{.test = &test, .index = 0};
    static_cast<void>(tries.again(event));
  }
  check_eq(event.result.runs, std::uint32_t{1000});
  check_eq(event.result.flaky, true);
  check_eq(event.result.failed_tries.size() <= 20, true);
}

// A failure report starts a line of its own, after output that left one open, wherever it goes in
// the output.
void a_failure_report_starts_a_line_of_its_own() {
  using service::harness::Placement;
  for (const Placement placement : {Placement::AtEnd, Placement::AtOnce}) {
    service::harness::RunningTest live(REGISTRY[0], 0, true);
    live.append("cut short");
    service::harness::check(live.record_failure("the report", {}, placement), "recorded");
    live.seal();
    check_eq(live.output, "cut short\nthe report\n");
  }
}

// A premature end that finds a test between two tries or runs reports it stopped, on its run.
void a_test_between_runs_is_stopped_by_a_premature_end() {
  const service::harness::Selection selection{.tests = {{&REGISTRY[0]}}};
  service::harness::RunState state(selection, false, 1, 5);
  service::harness::RunningTest live(REGISTRY[0], 0, true);
  state.started(0, &live, 3);
  state.between_tries(0);
  const service::harness::Ending ending{.how = "stopped by SIGTERM", .from_outside = true};
  const service::harness::EndView end(state, ending);
  const service::harness::TestView view = state.view(0, &end);
  check_eq(view.progress == service::harness::Progress::Running, true);
  check_eq(to_string(view.outcome), to_string(service::harness::Outcome::Failed));
  check_eq(view.runs, std::uint32_t{3});
  std::string cause;
  for (const std::string_view part : view.cause) {
    cause += part;
  }
  check_eq(cause, "stopped by SIGTERM");
}

void failures_outside_any_test_close_when_the_reports_do() {
  const service::harness::Selection selection{.tests = {{&REGISTRY[0]}}};
  service::harness::RunState state(selection, false);
  service::harness::check(state.add_unowned_failure("before"), "taken while the reports are open");
  state.close_unowned();
  service::harness::check(!state.add_unowned_failure("after"), "refused once they closed");
  check_eq(state.unowned_failures().size(), std::size_t{1});
}

// The whole text a report writes for a run that `feed` drives, in `format`.
std::string report_text(std::string_view format, service::harness::RunState& state,
                        const std::function<void(service::harness::ReportWriter&)>& feed,
                        service::harness::ConsoleSettings console = {}) {
  std::string text;
  service::harness::Output out(text);
  std::unique_ptr<service::harness::ReportWriter> writer;
  if (format == "pretty") {
    writer = std::make_unique<service::harness::ConsoleReport>(out, state, std::move(console));
  } else if (format == "json") {
    writer = std::make_unique<service::harness::JsonReport>(out, state, false);
  } else {
    writer = std::make_unique<service::harness::JunitReport>(out, state, "suite");
  }
  feed(*writer);
  writer->on_event(service::harness::RunFinished{});
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Details of the reports a run seldom shows: each is pinned on a whole line.
void reports_keep_their_details() {
  using service::harness::Outcome;
  using service::harness::TestDescriptor;
  using service::harness::TestFinished;
  const auto has_line = [](const std::string& text, std::string_view line) {
    const std::vector<std::string> lines = lines_of(text);
    const service::harness::Context shown(text);
    check_eq(std::count(lines.begin(), lines.end(), line), std::ptrdiff_t{1});
  };
  const TestDescriptor& test = REGISTRY[0];
  const service::harness::Selection one{.tests = {{&test}}};
  const auto finish = [](service::harness::RunState& state, service::harness::ReportWriter& writer,
                         TestFinished event) {
    const std::size_t index = event.index;
    writer.on_event(service::harness::TestStarted{.test = event.test, .index = index});
    state.finished(index, std::move(event));
    writer.on_event(service::harness::TestReported{.test = state.records()[index].test, .index = index});
  };
  // Watched (a terminal, or output let through), a test's start opens its line, and a slow test's
  // notice ends that line rather than writing into it; unwatched, the result's line is written whole.
  for (const bool watched : {true, false}) {
    service::harness::RunState state(one, false);
    const std::string text =
        report_text("pretty", state,
                    [&](service::harness::ReportWriter& writer) {
                      writer.on_event(service::harness::RunStarted{.test_count = 1, .thread_limit = 1});
                      writer.on_event(service::harness::TestStarted{.test = &test});
                      writer.on_event(service::harness::TestSlow{.test = &test, .threshold = std::chrono::seconds(60)});
                      state.finished(0, {.test = &test});
                      writer.on_event(service::harness::TestReported{.test = &test});
                    },
                    {.watched = watched});
    std::vector<std::string> expected{"running 1 test", "test sync_status_stale ... ",
                                      "test sync_status_stale has been running for over 60 seconds",
                                      "test sync_status_stale ... ok"};
    if (!watched) {
      expected.erase(expected.begin() + 1);
    }
    const std::vector<std::string> lines = lines_of(text);
    const service::harness::Context shown(text);
    check_eq(lines.size() > expected.size(), true);
    check_eq(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected.size())),
             expected);
  }
  {  // A failure outside any test is listed, escaped where the format needs it.
    const std::string failure = "a helper's \"check\" <failed> & \x01 went on\nits second line";
    service::harness::RunState state(one, false);
    static_cast<void>(state.add_unowned_failure(failure));
    const auto feed = [&](service::harness::ReportWriter& writer) {
      writer.on_event(service::harness::RunStarted{.test_count = 1, .thread_limit = 1});
      finish(state, writer, {.test = &test});
    };
    const std::string pretty = report_text("pretty", state, feed);
    has_line(pretty, "failures outside any test:");
    has_line(pretty, "a helper's \"check\" <failed> & \x01 went on");
    {
      const std::string json = report_text("json", state, feed);
      const std::vector<std::string> json_lines = lines_of(json);
      const service::harness::Context shown(json);
      check_eq(json_lines.back().ends_with(R"(,"unowned_failures":[)" + service::harness::json_string(failure) + "]}"),
               true);
    }
    const std::string junit = report_text("junit", state, feed);
    has_line(junit, "    <system-err>" + service::harness::xml_text("a helper's \"check\" <failed> & \x01 went on"));
  }
  {  // An ignored test without a message has no message at all; a failure without a header
     // (memory ran out before one could be made) keeps its first line in the headline.
    const TestDescriptor tests[] = {{.name = "failed_without_a_header", .function = noop},
                                    {.name = "ignored_without_a_message", .function = noop, .ignored = true}};
    const service::harness::Selection both{.tests = {{&tests[0]}, {&tests[1], false}}};
    service::harness::RunState state(both, false);
    const auto feed = [&](service::harness::ReportWriter& writer) {
      writer.on_event(service::harness::RunStarted{.test_count = 2, .thread_limit = 1});
      finish(
          state, writer,
          {.test = &tests[0], .result = {.outcome = Outcome::Failed, .failure = "memory ran out\n  for the report"}});
      finish(state, writer, {.test = &tests[1], .index = 1, .result = {.outcome = Outcome::Ignored}});
    };
    const std::string json = report_text("json", state, feed);
    has_line(json, R"({"type":"test","event":"ignored","name":"ignored_without_a_message"})");
    const std::string junit = report_text("junit", state, feed);
    has_line(junit, R"(      <failure message="memory ran out; for the report" type="failure">memory ran out)");
  }
  {  // The names line counts the names it left out; a name like an option follows "--".
    constexpr std::size_t COUNT = 30;       // far more than the names line has room for
    constexpr std::size_t NAME_BYTES = 40;  // before each name's number
    std::vector<std::string> names;
    names.reserve(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) {
      names.push_back((i == 0 ? "-" : "") + std::string(NAME_BYTES, 'n') + std::to_string(i));
    }
    std::vector<TestDescriptor> tests;
    tests.reserve(COUNT);
    for (const std::string& name : names) {
      tests.push_back({.name = name.c_str(), .function = noop});
    }
    service::harness::Selection many;
    for (const TestDescriptor& each : tests) {
      many.tests.push_back({&each});
    }
    service::harness::RunState state(many, false);
    const std::string text = report_text(
        "pretty", state,
        [&](service::harness::ReportWriter& writer) {
          writer.on_event(service::harness::RunStarted{.test_count = tests.size(), .thread_limit = 1});
          finish(state, writer, {.test = &tests[0], .result = {.outcome = Outcome::Failed, .failure = "failed\n"}});
        },
        {.rerun_program = "prog", .rerun_options = " --exact"});
    const service::harness::Context shown(text);
    const std::vector<std::string> lines = lines_of(text);
    const auto names_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with(std::to_string(COUNT - 1) + " tests did not run: ");
    });
    check_eq(names_line != lines.end(), true);
    const std::size_t listed = static_cast<std::size_t>(std::count(
        names_line->begin(), names_line->end(), ','));  // one before each name but the first, and before "and"
    check_eq(names_line->ends_with(", and " + std::to_string(COUNT - 1 - listed) + " more"), true);
    has_line(text, "rerun the failed tests: prog --exact -- '" + names[0] + "'");
  }
}

std::string joined(const service::harness::Parts& parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

// At a premature end: a test that finished just before keeps its own outcome; a crash blames
// its test and makes the others bystanders; an outside signal stops every running test alike.
void a_premature_end_blames_only_its_culprit() {
  using service::harness::Outcome;
  const service::harness::Selection two{.tests = {{&REGISTRY[0]}, {&REGISTRY[1]}}};
  struct Case {
    std::string_view name;
    service::harness::Ending ending;
    bool first_sealed;  // the first test finished just before the end
    std::string_view first_cause;
    std::string_view second_cause;
  };
  service::harness::RunningTest first(REGISTRY[0], 0, true);
  service::harness::RunningTest second(REGISTRY[1], 1, true);
  const std::vector<Case> cases{
      {"a crash while the other had just finished",
       {.how = "signal SIGSEGV", .culprit = &second},
       true,
       "",
       "signal SIGSEGV"},
      {"a crash beside a running test",
       {.how = "signal SIGSEGV", .culprit = &second},
       false,
       "stopped: the run ended because 'scheduler_backoff' failed (signal SIGSEGV)",
       "signal SIGSEGV"},
      {"an outside signal",
       {.how = "stopped by SIGTERM", .from_outside = true},
       false,
       "stopped by SIGTERM",
       "stopped by SIGTERM"},
  };
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    first.sealed = item.first_sealed;
    service::harness::RunState state(two, false);
    state.started(0, &first);
    state.started(1, &second);
    const service::harness::EndView end(state, item.ending);
    first.lock.unlock();  // the end's view holds the locks of the tests it read
    second.lock.unlock();
    const service::harness::TestView first_view = state.view(0, &end);
    const service::harness::TestView second_view = state.view(1, &end);
    check_eq(static_cast<int>(first_view.outcome),
             static_cast<int>(item.first_sealed ? Outcome::Passed : Outcome::Failed));
    check_eq(joined(first_view.cause), item.first_cause);
    check_eq(static_cast<int>(second_view.outcome), static_cast<int>(Outcome::Failed));
    check_eq(joined(second_view.cause), item.second_cause);
    check_eq(end.unblamed(), false);
  }
}

// An empty base names no directory: the per-test directories go to the system's.
void an_empty_temp_base_is_the_systems_temporary_directory() {
  service::harness::set_temp_base(std::string());
  const std::filesystem::path directory = service::harness::temp_dir();
  service::harness::set_temp_base(std::nullopt);
  check_eq(directory.parent_path().string(), std::filesystem::temp_directory_path().string());
}

void text_escapes_keep_reports_well_formed() {
  struct Case {
    std::string_view text;
    std::string_view json;
    std::string_view xml;
  };
  const std::vector<Case> cases{
      {"plain", R"("plain")", "plain"},
      {"q\"b\\", R"("q\"b\\")", "q&quot;b\\"},
      {"<a & 'b'>", R"("<a & 'b'>")", "&lt;a &amp; &apos;b&apos;&gt;"},
      {"t\tn\nr\r", R"("t\tn\nr\r")", "t\tn\nr\r"},
      {std::string_view("\0\x01\x1b\x7f", 4), R"("\u0000\u0001\u001b\u007f")", "\\x00\\x01\\x1b\x7f"},
      {"\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\"",
       "\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      // Not UTF-8: JSON says so with U+FFFD, XML keeps each byte's value as visible text.
      {"\xff", "\"\xef\xbf\xbd\"", R"(\xff)"},
      {"\xc3", "\"\xef\xbf\xbd\"", R"(\xc3)"},                                          // cut short
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", R"(\xc0\xaf)"},                      // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", R"(\xed\xa0\x80)"},  // a surrogate
      {"\xef\xbf\xbe", "\"\xef\xbf\xbe\"", "\xef\xbf\xbd"},  // U+FFFE: JSON may hold it, XML may not
  };
  for (const Case& item : cases) {
    check_eq(service::harness::json_string(item.text), item.json);
    check_eq(service::harness::xml_text(item.text), item.xml);
  }
}

// Every sink gets the same header, and the JUnit message finds it by the same opening.
void failure_header_reads_alike_in_every_sink() {
  namespace text = service::harness::text;
  struct Case {
    std::string_view where;
    std::string_view header;
  };
  const std::vector<Case> cases{
      {"", "thread 'a name' failed:\n"},
      {"src/x.cpp:12:5", "thread 'a name' failed at src/x.cpp:12:5:\n"},
  };
  for (const Case& item : cases) {
    std::string built;
    text::append_failure_header(built, "a name", item.where);
    check_eq(built, item.header);
    service::harness::Parts parts;
    text::append_failure_header(parts, "a name", item.where);
    std::string joined;
    for (const std::string_view part : parts) {
      joined += part;
    }
    check_eq(joined, item.header);
    service::harness::check(text::opens_with_failure_header(built), "the header is recognised");
  }
  service::harness::check(!text::opens_with_failure_header("threads 'x' failed:\n"), "a look-alike is not a header");
}

void fixed_text_cuts_where_its_room_ends() {
  constexpr std::size_t ROOM = 5;
  service::harness::text::FixedText<ROOM> fixed;
  fixed.append("abc");
  check_eq(fixed.view(), std::string_view("abc"));
  fixed.append("def");
  check_eq(fixed.view(), std::string_view("abcde"));
  fixed.append("g");
  check_eq(fixed.view(), std::string_view("abcde"));
}

void file_names_and_hex_keep_their_characters_and_order() {
  namespace text = service::harness::text;
  struct Case {
    std::string_view name;
    text::Dots dots;
    std::string_view file_name;
  };
  const std::vector<Case> cases{
      {"a.b/c d", text::Dots::Kept, "a.b_c_d"},
      {"a.b/c d", text::Dots::Replaced, "a_b_c_d"},
      {"Az09-_", text::Dots::Replaced, "Az09-_"},
      {"\xc3\xa9+", text::Dots::Kept, "___"},  // each byte of a non-ASCII character
  };
  for (const Case& item : cases) {
    check_eq(service::harness::file_name_text(item.name, item.dots), item.file_name);
  }
  struct HexCase {
    std::uint64_t value;
    std::size_t count;
    text::DigitOrder order;
    std::string_view hex;
  };
  const std::vector<HexCase> hex_cases{
      {0x1234abcdU, 8, text::DigitOrder::HighestFirst, "1234abcd"},
      {0x1234abcdU, 8, text::DigitOrder::LowestFirst, "dcba4321"},
      {0x1ffU, 2, text::DigitOrder::HighestFirst, "ff"},
      {0x0fU, 4, text::DigitOrder::HighestFirst, "000f"},
  };
  for (const HexCase& item : hex_cases) {
    std::string hex;
    text::append_hex(hex, item.value, item.count, item.order);
    check_eq(hex, item.hex);
  }
}

// The rerun line's room is counted as the words are written, and plain words go unquoted.
void shell_words_are_quoted_and_measured() {
  namespace text = service::harness::text;
  struct Case {
    std::string_view word;
    std::string_view quoted;
    bool plain;
  };
  const std::vector<Case> cases{
      {"", "''", true},
      {"bin/tests-1.2+x:y=z,@%", "'bin/tests-1.2+x:y=z,@%'", true},
      {"a b", "'a b'", false},
      {"it's", "'it'\\''s'", false},
      {"''", "''\\'''\\'''", false},
      {"\xc3\xa9", "'\xc3\xa9'", false},
  };
  for (const Case& item : cases) {
    std::string quoted;
    text::append_shell_quoted(quoted, item.word);
    check_eq(quoted, item.quoted);
    check_eq(text::shell_quoted_size(item.word), quoted.size());
    check_eq(text::is_plain_shell_word(item.word), item.plain);
  }
}

enum class Plain : std::uint8_t { First, Second };

void render_shows_values_as_debug_text() {
  using service::harness::render;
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

void checks_that_hold_pass_and_check_throws_returns_the_exception() {
  using namespace service::harness;  // the whole family
  check_ne(1, 2);
  check_lt(-1, 0U);
  check_le(2U, 2);
  check_gt(std::string_view("b"), "a");
  check_ge(3.5, 3.5);
  check(true, "holds");
  check_eq(std::vector<int>{1, 2}, std::vector<int>{1, 2});
  const auto error = check_throws<std::overflow_error>([] { throw std::overflow_error("too far"); });
  check_eq(std::string_view(error.what()), "too far");
  // A derived exception is what was asked for.
  static_cast<void>(check_throws<std::exception>([] { throw std::out_of_range("index"); }));
  // Each failing form throws; the reports are pinned by the checks fixture's golden.
  const std::vector<std::function<void()>> failing{
      [] { check_ne(1, 1); },
      [] { check_lt(0U, -1); },
      [] { check_gt(1, 1); },
      [] { check(false); },
      [] { static_cast<void>(check_throws<std::overflow_error>([] {})); },
      [] { static_cast<void>(check_throws<std::overflow_error>([] { throw 5; })); },
  };
  for (const auto& body : failing) {
    static_cast<void>(failure_of(body));
  }
}

void check_compares_integers_by_value_across_signedness() {
  check_eq(std::uint64_t{2}, 2);
  check_eq(-1 == -1, true);
  const CheckFailure failure = failure_of([] { check_eq(-1, UINT_MAX); });
  check_eq(failure.message(), "assertion `left == right` failed\n  left: -1\n right: 4294967295");
}

constexpr service::harness::TestName SPANNED = "spanned_name";  // the name starts at column 49

void test_name_records_the_span_of_its_literal() {
  check_eq(SPANNED.text, "spanned_name");
  check_eq(SPANNED.file, "crates/harness/tests/harness_tests.cpp");
  check_eq(SPANNED.line, std::uint32_t{__LINE__ - 5});
  check_eq(SPANNED.start_column, 49U);
  check_eq(SPANNED.end_column, 49U + 12U);
}

void report_colours_results_only_when_asked() {
  const service::harness::TestDescriptor& test = REGISTRY[1];
  for (const bool color : {false, true}) {
    std::string text;
    service::harness::Output out(text);
    service::harness::Selection selection{.tests = {{&test}, {&test}}};
    service::harness::RunState state(selection, false);
    service::harness::ConsoleReport report(out, state, {.color = color});
    report.on_event(service::harness::RunStarted{.test_count = 2, .thread_limit = 4});
    report.on_event(service::harness::TestStarted{&test});
    for (const auto outcome : {service::harness::Outcome::Passed, service::harness::Outcome::Failed}) {
      const std::size_t index = outcome == service::harness::Outcome::Passed ? 0 : 1;
      state.finished(index, {.test = &test, .index = index, .result = {.outcome = outcome}});
      report.on_event(service::harness::TestReported{.test = &test, .index = index});
    }
    report.on_event(service::harness::RunFinished{});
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
    check_eq(text, expected);
  }
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "parser_accepts_every_option_in_both_value_forms",
     .function = parser_accepts_every_option_in_both_value_forms},
    {.name = "parser_rejects_bad_arguments_naming_them", .function = parser_rejects_bad_arguments_naming_them},
    {.name = "parser_answers_help_requests", .function = parser_answers_help_requests},
    {.name = "parser_takes_sharding_from_the_environment", .function = parser_takes_sharding_from_the_environment},
    {.name = "parser_takes_the_build_systems_filter", .function = parser_takes_the_build_systems_filter},
    {.name = "parser_takes_the_time_budget_from_the_environment",
     .function = parser_takes_the_time_budget_from_the_environment},
    {.name = "shards_split_the_selection_exactly", .function = shards_split_the_selection_exactly},
    {.name = "shuffle_orders_by_seed_and_survives_filters", .function = shuffle_orders_by_seed_and_survives_filters},
    {.name = "run_loop_announces_a_slow_test_once", .function = run_loop_announces_a_slow_test_once},
    {.name = "text_escapes_keep_reports_well_formed", .function = text_escapes_keep_reports_well_formed},
    {.name = "failure_header_prints_file_line_and_column", .function = failure_header_prints_file_line_and_column},
    {.name = "failure_header_reads_alike_in_every_sink", .function = failure_header_reads_alike_in_every_sink},
    {.name = "fixed_text_cuts_where_its_room_ends", .function = fixed_text_cuts_where_its_room_ends},
    {.name = "file_names_and_hex_keep_their_characters_and_order",
     .function = file_names_and_hex_keep_their_characters_and_order},
    {.name = "shell_words_are_quoted_and_measured", .function = shell_words_are_quoted_and_measured},
    {.name = "selection_filters_skips_and_sorts", .function = selection_filters_skips_and_sorts},
    {.name = "selection_names_the_filters_that_match_no_test",
     .function = selection_names_the_filters_that_match_no_test},
    {.name = "test_outcomes_follow_failures_skips_and_expectations",
     .function = test_outcomes_follow_failures_skips_and_expectations},
    {.name = "output_keeps_its_first_write_error", .function = output_keeps_its_first_write_error},
    {.name = "an_end_between_tests_fails_the_run_in_every_report",
     .function = an_end_between_tests_fails_the_run_in_every_report},
    {.name = "render_shows_values_as_debug_text", .function = render_shows_values_as_debug_text},
    {.name = "check_failure_reports_both_values_and_where", .function = check_failure_reports_both_values_and_where},
    {.name = "checks_that_hold_pass_and_check_throws_returns_the_exception",
     .function = checks_that_hold_pass_and_check_throws_returns_the_exception},
    {.name = "check_compares_integers_by_value_across_signedness",
     .function = check_compares_integers_by_value_across_signedness},
    {.name = "test_name_records_the_span_of_its_literal", .function = test_name_records_the_span_of_its_literal},
    {.name = "report_colours_results_only_when_asked", .function = report_colours_results_only_when_asked},
    {.name = "result_record_reads_back_what_was_written_and_nothing_else",
     .function = result_record_reads_back_what_was_written_and_nothing_else},
    {.name = "retries_report_the_tries_made_and_each_failure_once",
     .function = retries_report_the_tries_made_and_each_failure_once},
    {.name = "repeats_end_at_the_first_failed_run", .function = repeats_end_at_the_first_failed_run},
    {.name = "a_failure_report_starts_a_line_of_its_own", .function = a_failure_report_starts_a_line_of_its_own},
    {.name = "a_test_between_runs_is_stopped_by_a_premature_end",
     .function = a_test_between_runs_is_stopped_by_a_premature_end},
    {.name = "failures_outside_any_test_close_when_the_reports_do",
     .function = failures_outside_any_test_close_when_the_reports_do},
    {.name = "reports_keep_their_details", .function = reports_keep_their_details},
    {.name = "a_premature_end_blames_only_its_culprit", .function = a_premature_end_blames_only_its_culprit},
    {.name = "an_empty_temp_base_is_the_systems_temporary_directory",
     .function = an_empty_temp_base_is_the_systems_temporary_directory},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
