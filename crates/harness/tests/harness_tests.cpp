// The harness's pure parts tested directly: option parsing, selection, sharding and shuffling,
// value rendering, the checks' failures and where they were, and the text escapes and quoting
// the reports are made of.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <ratio>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "authoring/registry_check.hpp"
#include "config/option_table.hpp"
#include "config/options.hpp"
#include "config/patterns.hpp"
#include "config/rerun.hpp"
#include "config/selection.hpp"
#include "config/setup.hpp"
#include "config/tags.hpp"
#include "reports/console.hpp"
#include "reports/json.hpp"
#include "reports/junit.hpp"
#include "reports/output.hpp"
#include "run/state.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/render.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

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
  // It is built before the try block and destroyed on every way out, so it covers the whole run of
  // `body` and nothing after it.
  const service::harness::UnrecordedChecks unrecorded;  // the failure is inspected, not the test's
  try {
    body();
  } catch (const CheckFailure& failure) {
    // Returned by value, since the caught object ends with its handler and callers read the
    // message and position afterwards.
    return failure;
  }
  // Reached when `body` returned normally. It stands outside the try block and is not a
  // CheckFailure, so the calling test fails instead of going on with no failure to look at. An
  // exception of another type thrown by `body` passes through unchanged.
  throw std::logic_error("the check did not fail");
}

// Takes the vector by value so that a test can write the arguments as a braced list. The list
// holds what follows the program's name, so {} stands for a bare command line. The environment is
// not passed here; the tests that need one call parse_options with two arguments.
ParseResult parse(std::vector<std::string_view> arguments) { return service::harness::parse_options(arguments); }

// Each row's Options are compared whole, so an option that also changed a field it should leave
// alone fails its row, as does one that was not applied.
void parser_accepts_every_option_in_both_value_forms() {
  struct Case {
    std::vector<std::string_view> arguments;
    // A row names just the fields that differ from a default Options. Designated initializers must
    // follow the order in which Options declares its fields, which is why `.isolate` stands before
    // `.fail_fast` although the arguments come the other way round.
    Options expected;
  };
  // Some rows pin rules that are easy to lose: after "--" even "--exact" is a filter, and a lone
  // "-" is one too; --shuffle-seed turns shuffling on by itself; --tag takes "[db]" and "db" alike
  // and stores "db"; --list accepts a shard count without an index; and a --pattern value may
  // itself begin with '-'.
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
      {{"--timeout", "1"}, {.timeout = std::chrono::seconds(1)}},
      {{"--timeout=31622400"}, {.timeout = std::chrono::seconds(31'622'400)}},  // a year and a day, the largest
      {{"--fail-fast", "--break"}, {.fail_fast = true, .break_on_failure = true}},
      {{"--fail-fast", "--isolate"}, {.isolate = true, .fail_fast = true}},
      {{"--tag", "slow", "--tag=[db]", "--tag", "a:b-c_9"}, {.tags = {"slow", "db", "a:b-c_9"}}},
      {{"--skip-tag", "[net]", "--skip-tag=slow"}, {.skip_tags = {"net", "slow"}}},
      {{"--pattern", "db_*:net_?-*_slow"},
       {.patterns = service::harness::NamePatterns{.positive = {"db_*", "net_?"}, .negative = {"*_slow"}}}},
      {{"--pattern=-*_slow", "db"},
       {.filters = {"db"}, .patterns = service::harness::NamePatterns{.negative = {"*_slow"}}}},
  };
  for (const Case& item : cases) {
    // std::get throws when the parser answered with an error or a help request, so a wrongly
    // refused row ends the test here instead of being compared.
    check_eq(std::get<Options>(parse(item.arguments)), item.expected);
  }
}

// The whole sentence is compared, not just the fact of an error, so rewording a message in the
// parser means changing its row here.
void parser_rejects_bad_arguments_naming_them() {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view reason;
  };
  // What the rows fix besides the wording: "-h" and "--help" count as one option given twice;
  // --help does not hide a later unknown option; a pair of excluding options is named in one set
  // order, whichever came first on the command line; and a number too large for its type is
  // refused like any other bad value, not wrapped or cut.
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
      {{"--repeat", "0"}, "option '--repeat' expects a whole number from 1 to 1000000, got '0'"},
      {{"--retries=101"}, "option '--retries' expects a whole number from 0 to 100, got '101'"},
      {{"--flaky-result", "warn"}, "option '--flaky-result' expects pass or fail, got 'warn'"},
      {{"--format", "xml"}, "option '--format' expects pretty, terse, json, junit or tap, got 'xml'"},
      {{"--shard-count", "0"}, "option '--shard-count' expects a positive whole number, got '0'"},
      {{"--tag", "two words"},
       "option '--tag' expects a tag's name, of letters, digits, '_', '-' and ':', got 'two words'"},
      {{"--tag", ""}, "option '--tag' expects a tag's name, of letters, digits, '_', '-' and ':', got ''"},
      {{"--tag", "[]"}, "option '--tag' expects a tag's name, of letters, digits, '_', '-' and ':', got '[]'"},
      {{"--tag", "[slow"}, "option '--tag' expects a tag's name, of letters, digits, '_', '-' and ':', got '[slow'"},
      {{"--skip-tag", "[a][b]"},
       "option '--skip-tag' expects a tag's name, of letters, digits, '_', '-' and ':', got '[a][b]'"},
      {{"--skip-tag"}, "option '--skip-tag' requires a value"},
      {{"--pattern="}, "option '--pattern' expects patterns such as 'db_*:net_?-*_slow', got ''"},
      {{"--pattern", "a*", "--pattern", "b*"}, "option '--pattern' given more than once"},
  };
  for (const Case& item : cases) {
    // std::get throws if the parser accepted the arguments, so a row cannot pass by being let
    // through.
    check_eq(std::get<ArgumentError>(parse(item.arguments)).reason, item.reason);
  }
}

// Settles which source wins: the command line over the environment, and the TEST_ pair over the
// GTEST_ pair.
void parser_takes_sharding_from_the_environment() {
  struct Case {
    service::harness::Environment environment;
    std::vector<std::string_view> arguments;
    // The alternative a row holds decides which answer the loop expects, so one table serves both
    // accepted and refused environments.
    std::variant<service::harness::Sharding, std::string_view> expected;  // the sharding, or the error
  };
  // With TEST_ saying 4 and 1 and GTEST_ saying 2 and 0, the result is shard 1 of 4. With
  // --shard-count 2 and --shard-index 0 added to the same TEST_ pair, it is shard 0 of 2. Indexes
  // count from zero, so index 4 of 4 is refused, and an index without its total is an error, not
  // ignored.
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
      // Options holds an optional here. Comparing an empty optional with a value gives false, so a
      // missing sharding fails the check without being dereferenced.
      check_eq(std::get<Options>(result).sharding == *sharding, true);
    } else {
      check_eq(std::get<ArgumentError>(result).reason, std::get<std::string_view>(item.expected));
    }
  }
  // With neither arguments nor variables there is no sharding at all, which is not the same as one
  // shard of one.
  check_eq(std::get<Options>(service::harness::parse_options({}, {})).sharding.has_value(), false);
}

// A build system's time budget: the same range as --timeout, or an argument error.
void parser_takes_the_time_budget_from_the_environment() {
  struct Case {
    std::string_view test_timeout;
    // The budget lands in Options::budget, a field apart from the `timeout` that --timeout sets,
    // although both accept the same range.
    std::variant<std::chrono::seconds, std::string_view> expected;  // the budget, or the error
  };
  // Both ends of the range are tried from inside and from outside: 1 and 31622400 pass, 0 and
  // 31622401 do not. "2s" shows that the whole text must be a number, with no unit after it.
  const std::vector<Case> cases{
      {"1", std::chrono::seconds(1)},
      {"31622400", std::chrono::seconds(31'622'400)},
      {"0", "environment variable TEST_TIMEOUT='0' is not a whole number of seconds from 1 to 31622400"},
      {"31622401", "environment variable TEST_TIMEOUT='31622401' is not a whole number of seconds from 1 to 31622400"},
      {"2s", "environment variable TEST_TIMEOUT='2s' is not a whole number of seconds from 1 to 31622400"},
  };
  for (const Case& item : cases) {
    const service::harness::Environment environment{.test_timeout = std::string(item.test_timeout)};
    const ParseResult result = service::harness::parse_options({}, environment);
    // get_if gives null when the row holds an error text, which sends the row to the other branch.
    if (const auto* budget = std::get_if<std::chrono::seconds>(&item.expected)) {
      // The expected value is wrapped so that two optionals are compared; an unset budget then
      // fails the check and is reported as such.
      check_eq(std::get<Options>(result).budget, std::optional(*budget));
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
  // What counts is whether a filter was given, not whether an argument was: "--exact" alone leaves
  // "stale" in force, while "-x" after "--" is a filter and replaces it.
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
  // Help is an alternative of its own in ParseResult, so a caller can tell it from a normal run
  // without looking into Options.
  check_eq(std::holds_alternative<HelpRequest>(parse({"-h"})), true);
  // The request is found wherever it stands among otherwise valid arguments, and the filter and
  // option around it do not turn the result into Options.
  check_eq(std::holds_alternative<HelpRequest>(parse({"alpha", "--help", "--exact"})), true);
  const std::string text = service::harness::usage("suite");
  check_eq(text.starts_with("Usage: suite [OPTIONS] [FILTERS...]\n"), true);
  // Each entry is searched for as a piece of the text, so the usage may be laid out anew, but an
  // option keeps the value name written here.
  for (const std::string_view option : {"--exact", "--skip FILTER", "--pattern PATTERNS", "--tag TAG", "--skip-tag TAG",
                                        "--ignored", "--include-ignored", "--list", "--test-threads N", "--nocapture",
                                        "--show-output", "--color WHEN", "-q, --quiet", "-h, --help"}) {
    check_eq(text.find(option) != std::string::npos, true);
  }
}

// Fills the function field of the descriptors below, which are selected, checked or reported by
// these tests but not run.
void noop() {}

// The selected tests' names in their order, a trailing '*' on each reported as ignored.
std::vector<std::string> marked_names(const service::harness::Selection& selection) {
  std::vector<std::string> names;
  for (const service::harness::SelectedTest& selected : selection.tests) {
    // `run` is false for an ignored test that the options do not enable: it stays in the selection
    // so that it can be reported, and the star keeps it apart from one that will run.
    names.push_back(std::string(selected.test->name.text) + (selected.run ? "" : "*"));
  }
  return names;
}

// Deliberately out of order: selection sorts by name.
constexpr service::harness::TestDescriptor REGISTRY[] = {
    {.name = "sync_status_stale", .function = noop},
    {.name = "scheduler_backoff", .function = noop},
    {.name = "scheduler_interval", .function = noop},
    {.name = "slow_network", .function = noop, .ignored = true},
};

// Runs one registry of four tests through different options and checks which names come out, in
// which order, and how many were left out.
void selection_filters_skips_and_sorts() {
  struct Case {
    Options options;
    std::vector<std::string_view> selected;  // a trailing '*' marks one reported as ignored
    // An ignored test that is still reported is not counted here. In every row the selected names
    // and this number add up to the registry's four tests.
    std::size_t filtered_out;
  };
  // Filters add to each other: "backoff" and "stale" select one test each, and the same filter
  // twice does not select a test twice. A skip beats a filter, so "scheduler" without "interval"
  // leaves one. --exact governs skips as well: no test is called just "scheduler", so that skip
  // removes nothing and all four stay.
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
    const std::vector<std::string> names = marked_names(selection);
    // Must come before the loop. A failed check ends the test, so the indexing below stays within
    // both vectors.
    check_eq(names.size(), item.selected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      check_eq(names[i], item.selected[i]);
    }
    check_eq(selection.filtered_out, item.filtered_out);
  }
}

// Tagged tests: --tag takes the tests with any of its tags, --skip-tag leaves out those with any
// of its own, and both hold beside the name filters.
constexpr service::harness::TestDescriptor TAGGED[] = {
    {.name = "db_reads", .function = noop, .tags = "[db]"},
    {.name = "db_writes_slowly", .function = noop, .tags = "[db][slow]"},
    {.name = "network_fetch", .function = noop, .ignored = true, .tags = "[net][slow]"},
    {.name = "untagged", .function = noop},
    {.name = "prefix_tag", .function = noop, .tags = "[dbx][sl]"},  // no tag is a prefix of another
};

void selection_by_tags() {
  struct Case {
    Options options;
    std::vector<std::string_view> selected;  // a trailing '*' marks one reported as ignored
  };
  // A skipped tag beats a wanted one: asking for "slow" and skipping it leaves nothing. Tags are
  // compared whole, so "db" does not reach the [dbx] of prefix_tag, and "sl" finds that test alone
  // although two others carry [slow].
  const std::vector<Case> cases{
      {{.tags = {"db"}}, {"db_reads", "db_writes_slowly"}},
      {{.tags = {"slow"}}, {"db_writes_slowly", "network_fetch*"}},
      {{.tags = {"net", "db"}}, {"db_reads", "db_writes_slowly", "network_fetch*"}},
      {{.tags = {"nothing"}}, {}},
      {{.skip_tags = {"slow"}}, {"db_reads", "prefix_tag", "untagged"}},
      {{.skip_tags = {"net", "db"}}, {"prefix_tag", "untagged"}},
      {{.tags = {"db"}, .skip_tags = {"slow"}}, {"db_reads"}},
      {{.tags = {"slow"}, .skip_tags = {"slow"}}, {}},
      {{.filters = {"db"}, .tags = {"slow"}}, {"db_writes_slowly"}},
      {{.skips = {"reads"}, .tags = {"db"}}, {"db_writes_slowly"}},
      {{.tags = {"slow"}, .ignored = service::harness::IgnoredMode::RunOnly}, {"network_fetch"}},
      {{.tags = {"sl"}}, {"prefix_tag"}},
  };
  for (const Case& item : cases) {
    // The row's index comes from its address, which works because `item` is a reference into
    // `cases`; with a copy the subtraction would have no meaning. The context is a named object so
    // that it lasts through the checks of this row.
    const service::harness::Context context("case " + std::to_string(&item - cases.data()));
    const service::harness::Selection selection = service::harness::select_tests(TAGGED, item.options);
    const std::vector<std::string> names = marked_names(selection);
    check_eq(names, std::vector<std::string>(item.selected.begin(), item.selected.end()));
    // Whatever is not selected must be counted: "db" selects two of the five tests, so three are
    // filtered out.
    check_eq(selection.filtered_out, std::size(TAGGED) - names.size());
  }
}

// '*' takes any run of characters and '?' one character, a UTF-8 one whole; everything else
// matches itself, and a pattern matches whole names only.
void wildcards_match_whole_names() {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  // The rows with several stars need the matcher to try more than one place for a star: in "a*b*c"
  // on "a_b_b_c" either b will do, while "a_c_b" has no c after its b. "a*a*a" needs three
  // separate letters, so "aa" fails. A star inside a name is an ordinary character, which '?' may
  // match, and square brackets in a pattern have no special meaning.
  const std::vector<Case> cases{
      {"db_reads", "db_reads", true},
      {"db_reads", "db_reads_more", false},
      {"db", "db_reads", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "a", true},
      {"db_*", "db_reads", true},
      {"db_*", "db_", true},
      {"db_*", "xdb_reads", false},
      {"*_slow", "db_writes_slow", true},
      {"*_slow", "db_writes_slowly", false},
      {"*reads*", "db_reads_rows", true},
      {"a*b*c", "a_b_b_c", true},
      {"a*b*c", "a_c_b", false},
      {"a*a*a", "aa", false},
      {"a*a*a", "aaa", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"db_?eads", "db_reads", true},
      {"db_?eads", "db_eads", false},
      {"??", "\xc3\xa9", false},  // one character of two bytes
      {"?", "\xc3\xa9", true},
      {"caf?", "caf\xc3\xa9", true},
      {"*?", "\xe2\x9c\x93", true},
      {"*\xc3\xa9", "caf\xc3\xa9", true},
      {"*?x", "\xc3\xa9\xc3\xa9x", true},
      {"a?c", "a*c", true},
      {"a[b]", "a[b]", true},
      {"A*", "a", false},  // case matters
  };
  for (const Case& item : cases) {
    const service::harness::Context context("pattern '" + std::string(item.pattern) + "' on '" +
                                            std::string(item.name) + "'");
    // The name comes first in this call, although the table lists the pattern first. Both are
    // string views, so swapping them would compile.
    check_eq(service::harness::wildcard_match(item.name, item.pattern), item.matches);
  }
}

// GoogleTest's filter syntax: positive patterns, then after a '-' negative ones, ':' between them.
void patterns_parse_and_select_as_a_filter_would() {
  struct Case {
    std::string_view text;
    std::vector<std::string> positive;
    std::vector<std::string> negative;
    std::vector<std::string_view> selected;  // of db_reads, db_writes_slow, net_fetch, untagged
  };
  // A name is selected when a positive pattern matches it, or there are none, and no negative one
  // does. So "-*_slow" selects all but the slow test, "*-*" selects nothing, and "-" alone, with
  // both lists empty, selects everything. Empty pieces between colons are dropped, as in
  // "::untagged::".
  const std::vector<Case> cases{
      {"db_*", {"db_*"}, {}, {"db_reads", "db_writes_slow"}},
      {"db_*:net_*", {"db_*", "net_*"}, {}, {"db_reads", "db_writes_slow", "net_fetch"}},
      {"db_*-*_slow", {"db_*"}, {"*_slow"}, {"db_reads"}},
      {"-*_slow", {}, {"*_slow"}, {"db_reads", "net_fetch", "untagged"}},
      {"-*_slow:net_*", {}, {"*_slow", "net_*"}, {"db_reads", "untagged"}},
      {"db_*:-db_reads", {"db_*"}, {"db_reads"}, {"db_writes_slow"}},
      {"::untagged::", {"untagged"}, {}, {"untagged"}},
      {"*-*", {"*"}, {"*"}, {}},
      {"-", {}, {}, {"db_reads", "db_writes_slow", "net_fetch", "untagged"}},
      {"a-b-c", {"a"}, {"b-c"}, {}},  // only the first '-' starts the negative patterns
  };
  // Listed in the order the rows use, since copying keeps this order and the result is compared as
  // a whole.
  const std::vector<std::string_view> names{"db_reads", "db_writes_slow", "net_fetch", "untagged"};
  for (const Case& item : cases) {
    const service::harness::Context context("patterns '" + std::string(item.text) + "'");
    // Calls the pattern parser directly, past the option parser, so these rows show the splitting
    // alone; the option's own refusals, such as an empty value, are tested with the bad arguments
    // above.
    const service::harness::NamePatterns patterns = service::harness::NamePatterns::parse(item.text);
    check_eq(patterns.positive, item.positive);
    check_eq(patterns.negative, item.negative);
    std::vector<std::string_view> selected;
    std::copy_if(names.begin(), names.end(), std::back_inserter(selected),
                 [&](std::string_view name) { return patterns.selects(name); });
    check_eq(selected, item.selected);
  }
}

// --pattern narrows what the substring filters, --skip and the tags select: a test must pass all.
void selection_by_patterns_beside_filters() {
  struct Case {
    std::vector<std::string_view> arguments;
    std::vector<std::string_view> selected;  // a trailing '*' marks one reported as ignored
  };
  // In "*_*-*slowly" the positive part wants an underscore, which drops "untagged", and the
  // negative part drops "db_writes_slowly", leaving three. --exact changes how plain filters
  // match, not patterns: "unt*" still works as a wildcard beside it. "-*" excludes every name,
  // even with the ignored tests included.
  const std::vector<Case> cases{
      {{"--pattern", "db_*"}, {"db_reads", "db_writes_slowly"}},
      {{"--pattern", "*_*-*slowly"}, {"db_reads", "network_fetch*", "prefix_tag"}},
      {{"reads", "--pattern", "db_*"}, {"db_reads"}},
      {{"fetch", "--pattern", "db_*"}, {}},
      {{"--exact", "untagged", "--pattern", "*"}, {"untagged"}},
      {{"--exact", "untagged", "--pattern", "unt*"}, {"untagged"}},
      {{"--skip", "writes", "--pattern", "db_*"}, {"db_reads"}},
      {{"--tag", "slow", "--pattern", "-net*"}, {"db_writes_slowly"}},
      {{"--pattern", "-*", "--include-ignored"}, {}},
  };
  for (const Case& item : cases) {
    const service::harness::Context context("case " + std::to_string(&item - cases.data()));
    // Goes through the real parser, so the step from the text of --pattern to the selection is
    // covered as well.
    const service::harness::Selection selection =
        service::harness::select_tests(TAGGED, std::get<Options>(parse(item.arguments)));
    const std::vector<std::string> names = marked_names(selection);
    check_eq(names, std::vector<std::string>(item.selected.begin(), item.selected.end()));
  }
}

// Why the registry check refuses `registry`; empty when it accepts it.
std::string refusal(std::span<const service::harness::TestDescriptor> registry) {
  // Only a SetupError counts as a refusal. Any other exception leaves this function and fails the
  // calling test.
  try {
    service::harness::check_registry(registry);
  } catch (const service::harness::SetupError& error) {
    return error.reason;
  }
  return {};
}

// A descriptor's tags are each a name in square brackets; the registry check names any other.
void registry_check_refuses_malformed_tags() {
  struct Case {
    std::string_view tags;
    // Continues a sentence that begins with the tags and the test's name, hence the plural verb in
    // both texts below.
    std::string_view problem;  // empty: accepted
  };
  constexpr std::string_view UNBRACKETED = "are not each a name in square brackets";
  constexpr std::string_view BAD_NAME = "hold a name that is not made of letters, digits, '_', '-' and ':'";
  // The two problems are kept apart: text outside the brackets, even one space between two tags,
  // is the first, and a bad or empty name inside them is the second. "[slow]]" has a good name
  // followed by a stray bracket, while "[[a]]" already has a bracket within its name. Non-ASCII
  // letters are refused as well.
  const std::vector<Case> cases{
      {"", ""},
      {"[slow]", ""},
      {"[db][slow][a:b-c_9]", ""},
      {"slow", UNBRACKETED},
      {"[slow", UNBRACKETED},
      {"[slow] [db]", UNBRACKETED},
      {"[slow]db", UNBRACKETED},
      {"[slow]]", UNBRACKETED},
      {"[]", BAD_NAME},
      {"[two words]", BAD_NAME},
      {"[a;b]", BAD_NAME},
      {"[[a]]", BAD_NAME},
      {"[caf\xc3\xa9]", BAD_NAME},
  };
  for (const Case& item : cases) {
    const service::harness::Context context("tags '" + std::string(item.tags) + "'");
    const std::optional<std::string> problem = service::harness::tags_problem(item.tags);
    // An accepted row gives no problem, which value_or turns into the empty text that such a row
    // expects, so one check serves both kinds.
    check_eq(problem.value_or(""), std::string(item.problem));
  }
  // The loop above tests the tag rules alone. This one bad descriptor shows that check_registry
  // applies them and says which test is meant and where it stands.
  const service::harness::TestDescriptor registry[] = {{.name = "tagged", .function = noop, .tags = "[a b]"}};
  const std::string reason = refusal(registry);
  // The report is checked by its start and its end because the line number between them changes
  // whenever this file is edited.
  service::harness::check_starts_with(
      reason, R"(the tags "[a b]" of the test "tagged" (crates/harness/tests/harness_tests.cpp:)");
  service::harness::check_ends_with(reason, ") hold a name that is not made of letters, digits, '_', '-' and ':'");
}

// A test's own timeout reaches as far as --timeout's: a year and a day.
void registry_check_refuses_a_timeout_over_the_longest() {
  struct Case {
    std::uint32_t seconds;
    bool refused;
  };
  // Both sides of the limit and the type's largest value. Zero is accepted in a descriptor, unlike
  // on the command line, where --timeout 0 is an error. The limit is 366 days of 86400 seconds,
  // which makes 31622400.
  const std::vector<Case> cases{{0, false}, {1, false}, {31'622'400, false}, {31'622'401, true}, {UINT32_MAX, true}};
  for (const Case& item : cases) {
    const service::harness::Context context(std::to_string(item.seconds) + " seconds");
    const service::harness::TestDescriptor registry[] = {
        {.name = "timed", .function = noop, .timeout_seconds = item.seconds}};
    const std::string reason = refusal(registry);
    // `refusal` gives an empty text for an accepted registry, so emptiness must be the opposite of
    // `refused`.
    check_eq(reason.empty(), !item.refused);
    if (item.refused) {
      // Just the end is compared, since what comes before it holds the test's position in this
      // file.
      service::harness::check_ends_with(
          reason, ") has a timeout of " + std::to_string(item.seconds) + " seconds, over the longest, 31622400");
    }
  }
}

// A filter is named as matching nothing only when no registered test matches it, whatever
// else leaves the tests it matches out of the run.
void selection_names_the_filters_that_match_no_test() {
  struct Case {
    Options options;
    std::vector<std::string> unmatched;
  };
  // With two shards, adding one modulo two turns 0 into 1 and 1 into 0, so this is the shard that
  // does not hold the test, whatever its name hashes to.
  const std::size_t other_shard = (service::harness::shard_of("sync_status_stale", 2) + 1) % 2;
  // In the last four rows the filter matches a registered test, and three of them lose that test
  // to a skip, to the ignored mode or to another shard. None of these makes the filter unmatched.
  // With --exact, "scheduler" is unmatched because no whole name equals it.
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
  // The loop binds to the `tests` member of a temporary Selection, which keeps the whole temporary
  // alive until the loop ends. A function returning a reference into it would not do so.
  for (const service::harness::SelectedTest& selected : service::harness::select_tests(REGISTRY, options).tests) {
    names.emplace_back(selected.test->name.text);
  }
  return names;
}

// Checks for one to five shards that every test lands in exactly one of them, so that machines
// running one shard each cover the whole suite without repeats.
void shards_split_the_selection_exactly() {
  const std::vector<std::string> all = selected_names({});
  // Five shards for four tests means at least one is empty, which must work too.
  for (std::size_t count = 1; count <= 5; ++count) {
    std::vector<std::string> union_of_shards;
    std::size_t filtered_out = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const Options options{.sharding = service::harness::Sharding{count, index}};
      const std::vector<std::string> shard = selected_names(options);
      union_of_shards.insert(union_of_shards.end(), shard.begin(), shard.end());
      // A shard counts the tests of the other shards as filtered out, which the sum after the loop
      // relies on.
      filtered_out += service::harness::select_tests(REGISTRY, options).filtered_out;
    }
    // Each shard is sorted, but placing them one after another is not, while `all` comes sorted
    // from the selection.
    std::sort(union_of_shards.begin(), union_of_shards.end());
    // Equality of the sorted lists rules out both a missing test and one that two shards share.
    check_eq(union_of_shards == all, true);
    // Each test is left out by every shard but its own: with three shards and four tests the total
    // is 2 * 4 = 8.
    check_eq(filtered_out, (count - 1) * all.size());
  }
  // A shard follows from the name alone: these values hold in every build.
  check_eq(service::harness::name_hash(""), 14'695'981'039'346'656'037ULL);
  check_eq(service::harness::name_hash("a"), 12'638'187'200'555'641'996ULL);
  // The shard is the hash modulo the count. Changing either would move tests between shards, and
  // machines running different builds would then no longer split the suite between them exactly.
  check_eq(service::harness::shard_of("scheduler_backoff", 4), service::harness::name_hash("scheduler_backoff") % 4);
}

void shuffle_orders_by_seed_and_survives_filters() {
  const std::vector<std::string> first = selected_names({.shuffle = true, .shuffle_seed = 1});
  check_eq(first == selected_names({.shuffle = true, .shuffle_seed = 1}), true);
  // Two seeds may give the same order by chance, as four names have just 24 orders, so one
  // differing seed out of the eight is enough.
  bool any_differs = false;
  for (std::uint64_t seed = 2; seed < 10; ++seed) {
    const std::vector<std::string> order = selected_names({.shuffle = true, .shuffle_seed = seed});
    any_differs = any_differs || order != first;
    std::vector<std::string> expected;
    // Takes the scheduler tests out of the full shuffled order without moving them. Shuffling the
    // filtered selection with the same seed must give this same sequence, so an order seen in a
    // full run can be repeated with fewer tests.
    std::copy_if(order.begin(), order.end(), std::back_inserter(expected),
                 [](const std::string& name) { return name.find("scheduler") != std::string::npos; });
    check_eq(selected_names({.filters = {"scheduler"}, .shuffle = true, .shuffle_seed = seed}) == expected, true);
  }
  check_eq(any_differs, true);
  // An order follows from the seed and the names alone: these hold in every build.
  check_eq(first,
           std::vector<std::string>{"scheduler_interval", "slow_network", "sync_status_stale", "scheduler_backoff"});
  // The largest seed that the command line accepts, pinned to show that it is used whole.
  check_eq(selected_names({.shuffle = true, .shuffle_seed = 18'446'744'073'709'551'615U}),
           std::vector<std::string>{"scheduler_backoff", "sync_status_stale", "slow_network", "scheduler_interval"});
}

void text_escapes_keep_reports_well_formed() {
  struct Case {
    std::string_view text;
    std::string_view json;
    std::string_view xml;
  };
  // The JSON texts include their surrounding quotes, the XML ones have none. The row with the NUL
  // byte gives its length, because a string_view made from the literal alone would stop at the
  // first byte. Byte 0x7f is escaped in JSON and kept in XML. In text that is not UTF-8 each bad
  // byte is replaced by itself, so the three bytes of a surrogate become three replacement
  // characters.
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
    // Both writers get the same input, so a row shows side by side where the two formats differ.
    check_eq(service::harness::json_string(item.text), item.json);
    check_eq(service::harness::xml_text(item.text), item.xml);
  }
}

// The one writer puts each field of a failure in its place: the header (none without a thread,
// no position without one), the message after the statement, each part, the diff, each context
// and the note; a sink that takes the text piece by piece gets the same text as a string does.
void failure_text_puts_each_field_in_its_place() {
  namespace text = service::harness::text;
  using service::harness::Failure;
  using service::harness::FailureKind;
  struct Case {
    std::string_view name;
    Failure failure;
    std::string_view expected;
  };
  // In the full row the labels carry their own padding and the diff its own leading newline: the
  // writer adds ": " after a label and after the statement, but no line break of its own before
  // the diff. Contexts are written in the order they are stored, the outer one first.
  const std::vector<Case> cases{
      {"no position",
       {.kind = FailureKind::Stop, .thread = "a name", .statement = "timed out after 3s"},
       "thread 'a name' failed:\ntimed out after 3s"},
      {"every field",
       {.where = service::harness::SourceLocation{.file = "src/x.cpp", .line = 12, .column = 5},
        .thread = "a name",
        .statement = "assertion `a == b` failed",
        .message = "the sizes",
        .parts = {{.label = "  left", .text = "1"}, {.label = " right", .text = "2"}},
        .contexts = {"outer", "inner"},
        .diff = "\n lines that differ",
        .note = "a note"},
       "thread 'a name' failed at src/x.cpp:12:5:\nassertion `a == b` failed: the sizes\n  left: 1\n right: 2"
       "\n lines that differ\ncontext: outer\ncontext: inner\na note"},
      {"no thread", {.kind = FailureKind::Memory, .statement = "memory ran out"}, "memory ran out"},
  };
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    check_eq(text::failure_text(item.failure), item.expected);
    std::string joined;
    std::size_t pieces = 0;
    // Takes the place of a real output: it appends each piece to the string it is handed and
    // counts the calls, so that the check below can tell one large write from many small ones.
    const auto keep = [&pieces](std::string& to, std::string_view piece) {
      to += piece;
      ++pieces;
    };
    text::EscapingSink<std::string, decltype(keep)> sink(joined, keep);
    text::append_failure(sink, text::view_of(item.failure));
    check_eq(joined, item.expected);
    // Shows that the text really came in pieces. The row without a thread is excused, since it
    // consists of its statement alone and may well arrive at once.
    check_eq(pieces > 1 || item.failure.thread.empty(), true);
  }
}

void fixed_text_cuts_where_its_room_ends() {
  constexpr std::size_t ROOM = 5;
  service::harness::text::FixedText<ROOM> fixed;
  fixed.append("abc");
  check_eq(fixed.view(), std::string_view("abc"));
  // Six characters meet room for five: the part that fits is kept and the "f" is dropped, rather
  // than the whole second piece being refused.
  fixed.append("def");
  check_eq(fixed.view(), std::string_view("abcde"));
  // Appending to a full text changes nothing.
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
  // Letters, digits, '-' and '_' stay, and other bytes become '_'; a dot depends on the second
  // argument. The last row has three bytes, two for the accented letter and one for the plus sign,
  // so it gives three underscores.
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
    // The number of digits to write, whatever the size of the value: 0x1ff in two digits loses its
    // highest one and gives "ff", while 0x0f in four is padded to "000f".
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
    // Starts empty for each row, because append_hex adds to what the string already holds.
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
    // Whether the word could stand without quotes. append_shell_quoted does not ask: it quotes
    // plain words too, as the second row shows.
    bool plain;
  };
  // A quote cannot be escaped inside single quotes, so each one closes the text, adds an escaped
  // quote and opens it again. "it's" thus grows from 4 to 9 bytes: two outer quotes and three
  // extra for the inner one. The empty word counts as plain although it is written as a pair of
  // quotes.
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
    // The size must agree with the writer to the byte, since a caller may set aside that much room
    // before anything is written.
    check_eq(text::shell_quoted_size(item.word), quoted.size());
    check_eq(text::is_plain_shell_word(item.word), item.plain);
  }
}

// Has no printer of its own, so it is rendered as its number. Its underlying type is a character
// type, and the check on Plain::Second shows that "1" comes out, not a control character.
enum class Plain : std::uint8_t { First, Second };

namespace printing {

// The check needs its operator== to compare and the print_value below to show it. That function is
// found through the argument's type, so it has to stay in this same namespace.
struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

void print_value(std::ostream& out, const Point& point) { out << "Point(" << point.x << ", " << point.y << ")"; }

// With an operator<< as well: the debug rendering is its print_value.
struct Both {};

std::ostream& operator<<(std::ostream& out, const Both& /*both*/) { return out << "from operator<<"; }
void print_value(std::ostream& out, const Both& /*both*/) { out << "from print_value"; }

// A type its program cannot add a print_value beside: rendered by a ValuePrinter specialization.
struct Foreign {};

// Counts its renderings.
struct Counted {
  // A plain counter shared by the whole process, which the message test expects to start at 0 and
  // end at 1. Another test that rendered a Counted would upset that count, and could race with it
  // on another thread.
  static inline int renderings = 0;
};

void print_value(std::ostream& out, const Counted& /*counted*/) {
  ++Counted::renderings;
  out << "counted";
}

}  // namespace printing

}  // namespace

// A specialization has to be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before the first use
// that renders a Foreign.
template <>
struct service::harness::ValuePrinter<printing::Foreign> {
  static void print(std::ostream& out, const printing::Foreign& /*foreign*/) { out << "foreign"; }
};

namespace {

void render_shows_values_as_debug_text() {
  using service::harness::render;
  check_eq(render("text"), R"("text")");
  // The escapes are compared as visible text: the raw literal holds a backslash and a letter for
  // each, and the control byte appears as \x01.
  check_eq(render(std::string("a\"b\\c\nd\te\x01")), R"("a\"b\\c\nd\te\x01")");
  check_eq(render(std::string_view("")), R"("")");
  check_eq(render('x'), "'x'");
  // Each kind of literal escapes its own quote: the single one in a character, the double one in a
  // string.
  check_eq(render('\''), R"('\'')");
  check_eq(render(true), "true");
  check_eq(render(std::uint64_t{18'446'744'073'709'551'615U}), "18446744073709551615");
  check_eq(render(std::int64_t{INT64_MIN}), "-9223372036854775808");
  // An 8-bit integer is shown as a number although its type is a character type, whereas the char
  // above is shown as a character.
  check_eq(render(std::uint8_t{7}), "7");
  check_eq(render(1.5), "1.5");
  check_eq(render(std::optional<int>{}), "nullopt");
  check_eq(render(std::optional<int>{3}), "optional(3)");
  check_eq(render(Plain::Second), "1");
  // A type with neither a printer nor a stream operator still compiles in a check and gives this
  // fixed text.
  check_eq(render(REGISTRY[0]), "{?}");
}

// A program's own rendering of its types, also inside containers and in a failed check's values,
// and durations in their units.
void render_uses_a_programs_own_printer_and_names_durations() {
  using printing::Point;
  using service::harness::render;
  struct Case {
    std::string rendered;
    std::string_view expected;
  };
  // A unit with a short name is shown by it. Others show their length in seconds in brackets: a
  // sixtieth of a second as [1/60]s and a week as [604800]s, although days do have a name. The
  // vector, optional and pair rows show that containers use the same printers for what they hold.
  const std::vector<Case> cases{
      {render(Point{1, 2}), "Point(1, 2)"},
      {render(printing::Both{}), "from print_value"},
      {render(printing::Foreign{}), "foreign"},
      {render(std::vector<Point>{{1, 2}, {3, 4}}), "[Point(1, 2), Point(3, 4)]"},
      {render(std::optional<printing::Foreign>{printing::Foreign{}}), "optional(foreign)"},
      {render(std::chrono::nanoseconds{-3}), "-3ns"},
      {render(std::chrono::microseconds{7}), "7us"},
      {render(std::chrono::milliseconds{250}), "250ms"},
      {render(std::chrono::seconds{5}), "5s"},
      {render(std::chrono::minutes{2}), "2min"},
      {render(std::chrono::hours{1}), "1h"},
      {render(std::chrono::days{3}), "3d"},
      {render(std::chrono::duration<double>{1.5}), "1.5s"},
      {render(std::chrono::duration<long, std::ratio<1, 60>>{3}), "3[1/60]s"},
      {render(std::chrono::weeks{1}), "1[604800]s"},
      {render(std::pair{std::chrono::seconds{1}, Point{}}), "(1s, Point(0, 0))"},
      {render(static_cast<const char*>(nullptr)), "nullptr"},
  };
  for (const Case& item : cases) {
    check_eq(item.rendered, item.expected);
  }
  std::ostringstream streamed;
  streamed << printing::Both{};
  check_eq(streamed.str(), "from operator<<");  // there, and passed over
  // The printer must also be used by the checks themselves, not just by a direct call of `render`.
  const CheckFailure failure = failure_of([] { check_eq(Point{1, 2}, Point{1, 3}); });
  check_eq(failure.message(), "assertion `left == right` failed\n  left: Point(1, 2)\n right: Point(1, 3)");
}

// message(...) joins texts and characters as they are and other values as checks show them, and
// only once its check has failed.
void a_message_with_values_is_composed_only_on_failure() {
  using service::harness::message;
  const printing::Counted counted;
  const std::string path = "data/a.ini";
  // Both checks hold, so their messages must stay uncomposed. They have to run before the failing
  // check below, as the counter is not set back.
  check_eq(1, 1, message("never composed: ", counted));
  service::harness::check(true, message(counted));
  check_eq(printing::Counted::renderings, 0);
  const CheckFailure failure = failure_of([&] {
    check_eq(2, 3,
             message("row ", 7, " of ", path, ' ', std::string_view("at"), ' ', 1.5, ", ", counted, ", ",
                     std::optional<int>{}, ", ", printing::Point{1, 2}));
  });
  // Text and characters go in without quotes, unlike the same values in a check's left and right
  // lines; the number, the optional and the Point are rendered as a check would show them.
  check_eq(failure.message(),
           "assertion `left == right` failed: row 7 of data/a.ini at 1.5, counted, nullopt, Point(1, 2)\n"
           "  left: 2\n right: 3");
  // One failure renders the value once, and reading the message does not render it again.
  check_eq(printing::Counted::renderings, 1);
  // The string from to_string is gone once this statement ends, while the message is read in the
  // next one. The failure must therefore own the composed text and not refer to the arguments.
  const CheckFailure temporary =
      failure_of([] { service::harness::check(false, message(std::to_string(42), " made for it")); });
  check_eq(temporary.message(), "assertion failed: 42 made for it");
}

// A context of values is joined as it is made; SERVICE_CAPTURE says what it captured.
void contexts_take_values_and_capture_expressions() {
  using service::harness::Context;
  using service::harness::message;
  int retries = 2;
  // A null pointer must be shown, not read as a string. It follows "a.ini" without a separator,
  // which gives the "a.ininullptr" expected below.
  const char* const unset = nullptr;  // as getenv gives it
  const Context row(message("row ", 3, " of ", std::string("a.ini"), unset));
  SERVICE_CAPTURE(retries);
  // The comma between the template arguments and the one inside the braces would split a macro's
  // argument, so this also shows that SERVICE_CAPTURE takes the expression whole and repeats it as
  // it is written here.
  SERVICE_CAPTURE(std::pair<int, std::string_view>{retries * 10, "x"});
  retries = 5;  // a context keeps the value it was made with
  // The failure is raised inside a lambda that knows nothing of the contexts. It still carries all
  // three, in the order they were made, because they are alive on this thread.
  const CheckFailure failure = failure_of([] { check_eq(1, 2); });
  check_eq(failure.message(),
           "assertion `left == right` failed\n  left: 1\n right: 2\n"
           "context: row 3 of a.ininullptr\ncontext: retries = 2\n"
           "context: std::pair<int, std::string_view>{retries * 10, \"x\"} = (20, \"x\")");
}

void check_failure_reports_both_values_and_where() {
  // Keep the check directly on the next line: a line put between them, even a comment, breaks the
  // line number. The two columns expected at the end count from the start of that same line, so
  // renaming the variable or changing the layout before the call changes them as well.
  const std::uint32_t line = __LINE__ + 1;
  const CheckFailure failure = failure_of([] { check_eq(std::string_view("left side"), 12 > 13 ? "" : "right"); });
  check_eq(failure.message(), "assertion `left == right` failed\n  left: \"left side\"\n right: \"right\"");
  // The path is given from the root of the repository, not as an absolute one, so it does not
  // depend on where the sources are checked out.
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
  // The built-in comparison would turn -1 into the largest unsigned value and say it is not below
  // 0U. The check compares the numbers themselves.
  check_lt(-1, 0U);
  check_le(2U, 2);
  check_gt(std::string_view("b"), "a");
  check_ge(3.5, 3.5);
  check(true, "holds");
  check_eq(std::vector<int>{1, 2}, std::vector<int>{1, 2});
  // The exception comes back as an object, so a test can go on to look at its text once the body
  // has ended.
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
  // `failure_of` throws when a body does not fail, so the loop needs no check of its own. The last
  // two bodies show that check_throws fails both when nothing is thrown and when the type is
  // another one.
  for (const auto& body : failing) {
    static_cast<void>(failure_of(body));
  }
}

void check_compares_integers_by_value_across_signedness() {
  check_eq(std::uint64_t{2}, 2);
  check_eq(-1 == -1, true);
  // With the built-in == the -1 would be converted to 4294967295 and the two would be equal. The
  // failure shows that each side keeps its own value.
  const CheckFailure failure = failure_of([] { check_eq(-1, UINT_MAX); });
  check_eq(failure.message(), "assertion `left == right` failed\n  left: -1\n right: 4294967295");
}

// The test below finds this line by counting back five from its own line check, and the columns by
// counting characters. Adding or removing a line between here and that check, or changing anything
// before the literal, means changing the numbers there.
constexpr service::harness::TestName SPANNED = "spanned_name";  // the name starts at column 49

void test_name_records_the_span_of_its_literal() {
  check_eq(SPANNED.text, "spanned_name");
  check_eq(SPANNED.file, "crates/harness/tests/harness_tests.cpp");
  check_eq(SPANNED.line, std::uint32_t{__LINE__ - 5});
  // Columns count from one, and the name begins after the opening quote, which stands in column
  // 48.
  check_eq(SPANNED.start_column, 49U);
  // The end lies one past the last letter, at the closing quote: twelve letters from column 49
  // give 61.
  check_eq(SPANNED.end_column, 49U + 12U);
}

// Drives a console report by hand with the events of a small run, one pass and one failure, and
// compares the complete text with and without colour.
void report_colours_results_only_when_asked() {
  const service::harness::TestDescriptor& test = REGISTRY[1];
  for (const bool color : {false, true}) {
    std::string text;
    service::harness::Output out(text);
    // The same test is listed twice, so the two results can be told apart by index alone, not by
    // name.
    service::harness::Selection selection{.tests = {{&test}, {&test}}};
    // The state is built from the selection, and the report from the output and the state, so they
    // are declared in this order and destroyed in reverse.
    service::harness::RunState state(selection);
    service::harness::ConsoleReport report(out, state, {.color = color});
    report.on_event(service::harness::RunStarted{.test_count = 2, .thread_limit = 4});
    report.on_event(service::harness::TestStarted{&test});
    for (const auto outcome : {service::harness::Outcome::Passed, service::harness::Outcome::Failed}) {
      const std::size_t index = outcome == service::harness::Outcome::Passed ? 0 : 1;
      // The result has to be in the state before the event is sent: TestReported carries the test
      // and its index but no outcome, which the report looks up in the state.
      state.finished(index, {.test = &test, .index = index, .result = {.outcome = outcome}});
      report.on_event(service::harness::TestReported{.test = &test, .index = index});
    }
    // Brings out the closing part: the list of failures and the summary with its counts. Left at
    // its defaults, the event gives the time 0.00s, so the text can be compared exactly.
    report.on_event(service::harness::RunFinished{});
    // Just the result words are coloured, with a reset directly after each, and the lines without
    // colour are otherwise the same. The first "failures:" heading would hold the failed tests'
    // details, of which there are none here; the second lists the names.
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

// The rerun line repeats each option that shapes how the tests run, as the parser reads it back:
// parsing the line gives the same run again, and the same line.
void rerun_line_parses_back_to_the_same_run() {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view line;
  };
  // The second row holds options that choose, order or present tests; none of them is repeated.
  // Options set to their default leave no trace either: no retries, one repeat, a flaky test
  // passing. The last row gives its options in nearly the reverse order, and the line still has
  // its own fixed one.
  const std::vector<Case> cases{
      {{}, " --exact"},
      {{"--exact", "alpha", "--skip", "slow", "--tag", "db", "--skip-tag", "slow", "--pattern", "a*", "--shuffle",
        "--show-output", "--format=json", "--test-threads=2"},
       " --exact"},
      {{"--ignored"}, " --exact --ignored"},
      {{"--include-ignored"}, " --exact --include-ignored"},
      {{"--isolate"}, " --exact --isolate"},
      {{"--nocapture"}, " --exact --nocapture"},
      {{"--timeout", "30"}, " --exact --timeout 30"},
      {{"--retries=2"}, " --exact --retries 2"},
      {{"--retries", "0", "--repeat", "1", "--flaky-result", "pass"}, " --exact"},  // the defaults, not repeated
      {{"--flaky-result", "fail"}, " --exact --flaky-result fail"},
      {{"--repeat", "3"}, " --exact --repeat 3"},
      {{"--repeat=4", "--flaky-result=fail", "--retries", "2", "--timeout=90", "--nocapture", "--isolate",
        "--include-ignored"},
       " --exact --include-ignored --isolate --nocapture --timeout 90 --retries 2 --flaky-result fail --repeat 4"},
  };
  // Picks the fields that must survive the round trip. Filters, tags and formats are left out
  // because the line drops them on purpose. A new option that the line repeats needs its field
  // added here, or the comparison will not notice its loss.
  const auto how_tests_run = [](const Options& options) {
    return std::tuple(options.ignored, options.isolate, options.nocapture, options.timeout, options.retries,
                      options.flaky_result, options.repeat);
  };
  std::vector<std::string> covered;
  for (const Case& item : cases) {
    const service::harness::Context context("arguments " + std::to_string(&item - cases.data()));
    const Options given = std::get<Options>(parse(item.arguments));
    const std::string line = service::harness::rerun_options(given);
    check_eq(line, item.line);
    // Splitting at blanks is enough because no value in these lines holds one or is quoted; the
    // leading blank of the line is skipped.
    std::istringstream split(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(split), std::istream_iterator<std::string>()};
    // The two iterators build a vector of views over `words`, which stays alive until the end of
    // this round, so the views hold while the options are parsed and compared.
    const Options again = std::get<Options>(parse({words.begin(), words.end()}));
    // `exact` is checked by itself, not with the other fields, because the line adds it even where
    // the given arguments had none.
    service::harness::check(again.exact && how_tests_run(again) == how_tests_run(given), "the rerun runs alike");
    // A second trip must change nothing, so a rerun that fails again prints the same line.
    check_eq(service::harness::rerun_options(again), line);
    covered.insert(covered.end(), words.begin(), words.end());
  }
  // Every option the rerun line may repeat is among the cases above.
  for (const service::harness::OptionInfo& option : service::harness::option_table()) {
    // A row has a place in the line exactly when it says how it is repeated there.
    check_eq(option.rerun_place != 0, option.repeat != nullptr, std::string(option.long_name));
    // An option that is not repeated in the line needs no case above.
    if (option.rerun_place != 0) {
      const std::string spelled = "--" + std::string(option.long_name);
      // Makes the table of cases complete by force: a new option with a place in the rerun line
      // fails here, under its own name, until a case uses it.
      check_eq(std::count(covered.begin(), covered.end(), spelled) > 0, true, spelled);
    }
  }
}

// A test runs only if it has a row here; defining the function is not enough.
constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "parser_accepts_every_option_in_both_value_forms",
     .function = parser_accepts_every_option_in_both_value_forms},
    {.name = "parser_rejects_bad_arguments_naming_them", .function = parser_rejects_bad_arguments_naming_them},
    {.name = "parser_answers_help_requests", .function = parser_answers_help_requests},
    {.name = "parser_takes_sharding_from_the_environment", .function = parser_takes_sharding_from_the_environment},
    {.name = "parser_takes_the_build_systems_filter", .function = parser_takes_the_build_systems_filter},
    {.name = "parser_takes_the_time_budget_from_the_environment",
     .function = parser_takes_the_time_budget_from_the_environment},
    {.name = "rerun_line_parses_back_to_the_same_run", .function = rerun_line_parses_back_to_the_same_run},
    {.name = "shards_split_the_selection_exactly", .function = shards_split_the_selection_exactly},
    {.name = "shuffle_orders_by_seed_and_survives_filters", .function = shuffle_orders_by_seed_and_survives_filters},
    {.name = "text_escapes_keep_reports_well_formed", .function = text_escapes_keep_reports_well_formed},
    {.name = "failure_text_puts_each_field_in_its_place", .function = failure_text_puts_each_field_in_its_place},
    {.name = "fixed_text_cuts_where_its_room_ends", .function = fixed_text_cuts_where_its_room_ends},
    {.name = "file_names_and_hex_keep_their_characters_and_order",
     .function = file_names_and_hex_keep_their_characters_and_order},
    {.name = "shell_words_are_quoted_and_measured", .function = shell_words_are_quoted_and_measured},
    {.name = "selection_filters_skips_and_sorts", .function = selection_filters_skips_and_sorts},
    {.name = "selection_by_tags", .function = selection_by_tags},
    {.name = "wildcards_match_whole_names", .function = wildcards_match_whole_names},
    {.name = "patterns_parse_and_select_as_a_filter_would", .function = patterns_parse_and_select_as_a_filter_would},
    {.name = "selection_by_patterns_beside_filters", .function = selection_by_patterns_beside_filters},
    {.name = "registry_check_refuses_malformed_tags", .function = registry_check_refuses_malformed_tags},
    {.name = "registry_check_refuses_a_timeout_over_the_longest",
     .function = registry_check_refuses_a_timeout_over_the_longest},
    {.name = "selection_names_the_filters_that_match_no_test",
     .function = selection_names_the_filters_that_match_no_test},
    {.name = "a_message_with_values_is_composed_only_on_failure",
     .function = a_message_with_values_is_composed_only_on_failure},
    {.name = "contexts_take_values_and_capture_expressions", .function = contexts_take_values_and_capture_expressions},
    {.name = "render_shows_values_as_debug_text", .function = render_shows_values_as_debug_text},
    {.name = "render_uses_a_programs_own_printer_and_names_durations",
     .function = render_uses_a_programs_own_printer_and_names_durations},
    {.name = "check_failure_reports_both_values_and_where", .function = check_failure_reports_both_values_and_where},
    {.name = "checks_that_hold_pass_and_check_throws_returns_the_exception",
     .function = checks_that_hold_pass_and_check_throws_returns_the_exception},
    {.name = "check_compares_integers_by_value_across_signedness",
     .function = check_compares_integers_by_value_across_signedness},
    {.name = "test_name_records_the_span_of_its_literal", .function = test_name_records_the_span_of_its_literal},
    {.name = "report_colours_results_only_when_asked", .function = report_colours_results_only_when_asked},
};

}  // namespace

// The harness tests itself: the selection, checks and reports used for this run are the same code
// that the tests above examine.
int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
