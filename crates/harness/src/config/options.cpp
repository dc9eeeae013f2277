/*
 * Turns the command line and the environment into checked Options, an error or a help request,
 * driven by one option table. parse_options walks the arguments, and take_option finds each
 * option's row and lets its apply function write into ParsedArguments. Checks that need several
 * options wait until all arguments are read: exclusive pairs, then help, then environment and
 * sharding. usage() and rerun_rows() read the same table. The public settle_options is a separate
 * step that draws a missing shuffle seed and makes the log path absolute.
 */
#include "config/options.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <chrono>
#include <random>
#include <span>
#include <type_traits>
#include <utility>

#include "config/option_table.hpp"
#include "config/tags.hpp"
#include "platform/platform.hpp"
#include "service/harness/exit_status.hpp"
#include "text/text.hpp"

namespace service::harness {

// What the command line says, before the options are checked as a whole.
struct ParsedArguments {
  Options options;
  // The two halves are kept outside `options` because they may arrive in either order or alone;
  // settle_sharding joins them into one Sharding once all sources are read.
  std::optional<std::size_t> shard_count;
  std::optional<std::size_t> shard_index;
};

namespace {

using Error = std::optional<std::string>;
// What an option expects, said when it refuses the value it was given ("a positive whole number").
using ValueExpected = std::optional<std::string>;

std::string quoted_option(std::string_view long_name) { return "'--" + std::string(long_name) + "'"; }

// An argument as typed, escaped so that the error stays on one line and valid UTF-8.
std::string quoted_argument(std::string_view argument) {
  return quoted_text(argument, '\'', text::InvalidUtf8::Escape);
}

// Accepts a complete decimal number and nothing else: "12" gives 12, while "", " 12", "+12" and
// "12x" give nothing, as does "-1" for the unsigned types used here. A number too large for the
// type is refused, not wrapped: 4294967296 gives nothing as a uint32_t.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number number = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, number);
  // from_chars reports success on "12x" and merely stops at the x, so the end must be compared as
  // well as the status.
  if (text.empty() || status != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return number;
}

constexpr std::string_view POSITIVE = "a positive whole number";
constexpr std::string_view WHOLE = "a whole number";
std::string timeout_range() { return "a whole number of seconds from 1 to " + decimal_text(MAX_TIMEOUT.count()); }

// The time --timeout or TEST_TIMEOUT gives; none when `value` is not in timeout_range().
std::optional<std::chrono::seconds> parse_timeout(std::string_view value) {
  const auto count = parse_number<std::uint64_t>(value);
  // The range is checked on the unsigned count, before the conversion to std::chrono::seconds,
  // whose signed count cannot hold every uint64_t.
  if (!count || *count == 0 || *count > static_cast<std::uint64_t>(MAX_TIMEOUT.count())) {
    return std::nullopt;
  }
  return std::chrono::seconds(*count);
}

// Like the other apply functions, it answers nothing when it took the value. Some of them write to
// `parsed` before they refuse; that does not matter, because parse_options then returns the error
// and drops the record.
ValueExpected parse_thread_count(ParsedArguments& parsed, std::string_view value) {
  const auto count = parse_number<std::size_t>(value);
  if (!count || *count == 0) {
    return std::string(POSITIVE);
  }
  parsed.options.test_threads = count;
  return std::nullopt;
}

ValueExpected parse_shard_count(ParsedArguments& parsed, std::string_view value) {
  parsed.shard_count = parse_number<std::size_t>(value);
  // Zero is refused at once, since no index could be below it. Whether the index fits the count
  // waits for settle_sharding, because --shard-index may come first.
  if (!parsed.shard_count || *parsed.shard_count == 0) {
    return std::string(POSITIVE);
  }
  return std::nullopt;
}

ValueExpected parse_shard_index(ParsedArguments& parsed, std::string_view value) {
  parsed.shard_index = parse_number<std::size_t>(value);
  // Zero is a valid index here: with 3 shards the indices are 0, 1 and 2.
  if (!parsed.shard_index) {
    return std::string(WHOLE);
  }
  return std::nullopt;
}

ValueExpected parse_shuffle_seed(ParsedArguments& parsed, std::string_view value) {
  parsed.options.shuffle_seed = parse_number<std::uint64_t>(value);
  if (!parsed.options.shuffle_seed) {
    return "a whole number below 2^64";
  }
  // A seed alone turns shuffling on. Giving --shuffle as well changes nothing, whichever comes
  // first, because that flag leaves the seed as it is.
  parsed.options.shuffle = true;
  return std::nullopt;
}

ValueExpected parse_test_timeout(ParsedArguments& parsed, std::string_view value) {
  parsed.options.timeout = parse_timeout(value);
  if (!parsed.options.timeout) {
    return timeout_range();
  }
  return std::nullopt;
}

// A tag named as a descriptor writes it, "[slow]", or bare, "slow"; kept bare in `tags`.
template <auto MEMBER>
ValueExpected parse_tag(ParsedArguments& parsed, std::string_view value) {
  // "[slow]" has 6 characters, so substr(1, 4) keeps "slow". "[]" is too short to count as
  // bracketed and, like a name with just one bracket, goes to is_tag_name unchanged.
  const bool bracketed = value.size() > 2 && value.front() == '[' && value.back() == ']';
  const std::string_view name = bracketed ? value.substr(1, value.size() - 2) : value;
  if (!is_tag_name(name)) {
    return "a tag's name, of letters, digits, '_', '-' and ':'";
  }
  (parsed.options.*MEMBER).emplace_back(name);
  return std::nullopt;
}

ValueExpected parse_patterns(ParsedArguments& parsed, std::string_view value) {
  // Emptiness is the one thing tested here; any other text goes to NamePatterns::parse as typed.
  if (value.empty()) {
    return "patterns such as 'db_*:net_?-*_slow'";
  }
  parsed.options.patterns = NamePatterns::parse(value);
  return std::nullopt;
}

// More runs than this are a soak test, not a repeat: it wants a program of its own.
constexpr std::uint32_t MAX_REPEAT = 1'000'000;

ValueExpected parse_repeat(ParsedArguments& parsed, std::string_view value) {
  const auto count = parse_number<std::uint32_t>(value);
  // Zero is refused because the count includes the first run: 1 means a single run.
  if (!count || *count == 0 || *count > MAX_REPEAT) {
    return "a whole number from 1 to " + decimal_text(MAX_REPEAT);
  }
  parsed.options.repeat = *count;
  return std::nullopt;
}

// More tries than this are no longer a retry but a loop.
constexpr std::uint32_t MAX_RETRIES = 100;

ValueExpected parse_retries(ParsedArguments& parsed, std::string_view value) {
  const auto count = parse_number<std::uint32_t>(value);
  // Zero is accepted, unlike for --repeat, because this counts the tries after the first: 2 allows
  // up to three runs of a failing test.
  if (!count || *count > MAX_RETRIES) {
    return "a whole number from 0 to " + decimal_text(MAX_RETRIES);
  }
  parsed.options.retries = *count;
  return std::nullopt;
}

// Compares the value with the to_string text of each choice, so the words an option takes cannot
// drift from those the program writes. The match is exact: "Always" does not select `always`.
template <class Choice, std::size_t COUNT>
std::optional<Choice> parse_choice(std::string_view value, const std::array<Choice, COUNT>& choices) {
  for (const Choice choice : choices) {
    if (value == to_string(choice)) {
      return choice;
    }
  }
  return std::nullopt;
}

ValueExpected parse_color(ParsedArguments& parsed, std::string_view value) {
  const auto choice = parse_choice(value, std::array{ColorChoice::Auto, ColorChoice::Always, ColorChoice::Never});
  if (!choice) {
    return "auto, always or never";
  }
  parsed.options.color = *choice;
  return std::nullopt;
}

ValueExpected parse_flaky_result(ParsedArguments& parsed, std::string_view value) {
  const auto result = parse_choice(value, std::array{FlakyResult::Pass, FlakyResult::Fail});
  if (!result) {
    return "pass or fail";
  }
  parsed.options.flaky_result = *result;
  return std::nullopt;
}

// "pretty, terse, json or junit": the formats' names, as an error and the help name them.
std::string format_list() {
  std::string list;
  const std::span<const std::string_view> all = format_names();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Nothing goes before the first name, " or " before the last and ", " before the others: three
    // names a, b and c give "a, b or c", and two give "a or b".
    list += i == 0 ? "" : i + 1 == all.size() ? " or " : ", ";
    list += all[i];
  }
  return list;
}

ValueExpected parse_format(ParsedArguments& parsed, std::string_view value) {
  const std::optional<OutputFormat> format = find_format(value);
  if (!format) {
    // Built when needed, not kept as a constant, because registered reporters add names while the
    // program runs.
    return format_list();
  }
  parsed.options.format = *format;
  return std::nullopt;
}

// In a help text, stands for the formats' names.
constexpr std::string_view FORMATS_IN_HELP = "FORMATS";

// A flag that sets one member of the options to a fixed value.
template <auto MEMBER, auto VALUE>
ValueExpected set(ParsedArguments& parsed, std::string_view /*value*/) {
  // The value can be ignored because take_option has already refused one written after '=' and
  // passes an empty view for a flag.
  parsed.options.*MEMBER = VALUE;
  return std::nullopt;
}

// The rerun line names its tests exactly, whatever this run matched them by.
std::optional<std::string> repeat_always(const Options& /*options*/) { return std::string(); }

// The rerun line repeats a flag when the member it sets holds its value.
template <auto MEMBER, auto VALUE>
std::optional<std::string> repeat_flag(const Options& options) {
  // The empty string and nullopt differ: the first writes the flag alone, the second leaves it
  // out. --ignored and --include-ignored test the same member for different values, so at most one
  // of them is repeated.
  return options.*MEMBER == VALUE ? std::optional<std::string>(std::string()) : std::nullopt;
}

// A value as its option takes it, so that the rerun line parses back to it.
std::string rerun_value(std::uint32_t count) { return decimal_text(count); }
// Writes the same word that parse_choice compares with, so the repeated option is accepted again.
std::string rerun_value(FlakyResult result) { return std::string(to_string(result)); }
std::string rerun_value(std::chrono::seconds time) { return decimal_text(time.count()); }

// Lets repeat_value tell an optional member, such as the timeout, from a plain one, such as the
// retry count.
template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

// What each option holds when it is not given; made once, not once per option repeated.
const Options& default_options() {
  static const Options DEFAULTS;
  return DEFAULTS;
}

// The rerun line repeats an option with a value when the value is not the one given by default.
template <auto MEMBER>
std::optional<std::string> repeat_value(const Options& options) {
  const auto& value = options.*MEMBER;
  if (value == default_options().*MEMBER) {
    return std::nullopt;
  }
  // The branch must be chosen at compile time, since *value does not build for a plain number.
  // When the default is empty, an optional that differs from it holds a value, so it can be
  // dereferenced.
  if constexpr (IS_OPTIONAL<std::remove_cvref_t<decltype(value)>>) {
    return rerun_value(*value);
  } else {
    return rerun_value(value);
  }
}

// A row's index identifies its option while parsing: it is the option's bit in SeenOptions and
// what find_long returns. Rows may still be moved, because the indices used elsewhere are looked
// up by name. An empty value name makes a row a flag, which never takes the next argument. A new
// row needs a larger array size, and a rerun place, if it has one, must continue the sequence
// without a gap.
constexpr std::array<OptionInfo, 30> OPTION_TABLE{{
    {"exact", '\0', "", false, "Match filters and skips against whole test names", set<&Options::exact, true>, 1,
     repeat_always},
    {"skip", '\0', "FILTER", true, "Leave out tests whose name contains FILTER (repeatable)",
     [](ParsedArguments& parsed, std::string_view value) -> ValueExpected {
       parsed.options.skips.emplace_back(value);
       return std::nullopt;
     }},
    {"pattern", '\0', "PATTERNS", false, "Also require the whole name to match: A*:B?-C* is A* or B?, not C*",
     parse_patterns},
    {"tag", '\0', "TAG", true, "Run only tests tagged TAG, slow or [slow] (repeatable: any of them)",
     parse_tag<&Options::tags>},
    {"skip-tag", '\0', "TAG", true, "Leave out tests tagged TAG (repeatable)", parse_tag<&Options::skip_tags>},
    {"ignored", '\0', "", false, "Run only the tests marked ignored", set<&Options::ignored, IgnoredMode::RunOnly>, 2,
     repeat_flag<&Options::ignored, IgnoredMode::RunOnly>},
    {"include-ignored", '\0', "", false, "Run the tests marked ignored as well",
     set<&Options::ignored, IgnoredMode::RunAlso>, 3, repeat_flag<&Options::ignored, IgnoredMode::RunAlso>},
    {"list", '\0', "", false, "List the selected tests instead of running them", set<&Options::list, true>},
    {"test-threads", '\0', "N", false, "Run at most N tests at once (default: one per hardware thread)",
     parse_thread_count},
    {"nocapture", '\0', "", false, "Let test output through as it is written", set<&Options::nocapture, true>, 5,
     repeat_flag<&Options::nocapture, true>},
    {"show-output", '\0', "", false, "Show the captured output of passed tests too", set<&Options::show_output, true>},
    {"color", '\0', "WHEN", false, "Colour the results: auto, always or never (default: auto)", parse_color},
    {"format", '\0', "FORMAT", false, "Report as FORMATS (default: pretty)", parse_format},
    {"quiet", 'q', "", false, "Print one character per test instead of a line (--format terse)",
     set<&Options::format, OutputFormat::Terse>},
    {"logfile", '\0', "PATH", false, "Write the report to PATH as well",
     [](ParsedArguments& parsed, std::string_view value) -> ValueExpected {
       // Kept as typed; the public settle_options makes it absolute.
       parsed.options.logfile = std::string(value);
       return std::nullopt;
     }},
    {"report-time", '\0', "", false, "Show each test's elapsed time in its result line",
     set<&Options::report_time, true>},
    {"shard-count", '\0', "N", false, "Split the tests into N shards by a hash of their names", parse_shard_count},
    {"shard-index", '\0', "I", false, "Run shard I, counted from 0 (needs --shard-count)", parse_shard_index},
    {"shuffle", '\0', "", false, "Run the tests in a random order, printing its seed", set<&Options::shuffle, true>},
    {"shuffle-seed", '\0', "N", false, "Run the tests in the order that seed N gives (implies --shuffle)",
     parse_shuffle_seed},
    {"timeout", '\0', "SECONDS", false, "Fail a test still running after SECONDS; the run goes on", parse_test_timeout,
     6, repeat_value<&Options::timeout>},
    {"fail-if-no-tests", '\0', "", false, "Fail the run when it runs no test", set<&Options::fail_if_no_tests, true>},
    {"xml-output-per-test", '\0', "", false, "Write XML_OUTPUT_FILE's report to a file named after the filters",
     set<&Options::xml_output_per_test, true>},
    {"isolate", '\0', "", false, "Run each test in a process of its own: a crash fails only its test",
     set<&Options::isolate, true>, 4, repeat_flag<&Options::isolate, true>},
    {"retries", '\0', "N", false, "Run a failed test again, up to N more times; one that then passes is flaky",
     parse_retries, 7, repeat_value<&Options::retries>},
    {"flaky-result", '\0', "WHAT", false, "What a flaky test does to the run: pass or fail (default: pass)",
     parse_flaky_result, 8, repeat_value<&Options::flaky_result>},
    {"repeat", '\0', "N", false, "Run each test N times in a row; its first failed run ends it", parse_repeat, 9,
     repeat_value<&Options::repeat>},
    {"fail-fast", '\0', "", false, "Start no test after one fails; those not started are reported as not run",
     set<&Options::fail_fast, true>},
    {"break", '\0', "", false, "Stop in an attached debugger at each failed check; without one, a note",
     set<&Options::break_on_failure, true>},
    {"help", 'h', "", false, "Print this help and exit", nullptr},
}};

// Each place in the rerun line is taken once (that each such row says how it is repeated, a
// function pointer's test, is the option tests': some sanitizers make it no constant).
static_assert([] {
  // Places count from 1, so the array needs one element more than there are rows. Element 0
  // belongs to the rows outside the rerun line and stays false however many there are.
  std::array<bool, OPTION_TABLE.size() + 1> taken{};
  for (const OptionInfo& option : OPTION_TABLE) {
    // The bound is tested first, so a place that is too large fails the assertion before it can be
    // used as an index.
    if (option.rerun_place > OPTION_TABLE.size() || (option.rerun_place != 0 && taken[option.rerun_place])) {
      return false;
    }
    taken[option.rerun_place] = taken[option.rerun_place] || option.rerun_place != 0;
  }
  return true;
}());

// Nine rows have a place in the table as it stands, so the places must be exactly 1 to 9.
constexpr std::size_t RERUN_ROWS = static_cast<std::size_t>(std::count_if(
    OPTION_TABLE.begin(), OPTION_TABLE.end(), [](const OptionInfo& option) { return option.rerun_place != 0; }));

// The rows the rerun line repeats, in its order, worked out once by the compiler: the places run
// from 1 to RERUN_ROWS, each taken once, so a gap fails the build here.
constexpr std::array<const OptionInfo*, RERUN_ROWS> RERUN_ORDER = [] {
  std::array<const OptionInfo*, RERUN_ROWS> order{};
  for (const OptionInfo& option : OPTION_TABLE) {
    if (option.rerun_place != 0) {
      // Place 1 goes to index 0. If nine rows used the places 1 to 8 and 10, the last would ask
      // for index 9 of nine elements; at() would then throw, which a constant expression cannot
      // do, so the build stops.
      order.at(option.rerun_place - 1U) = &option;
    }
  }
  return order;
}();

// Both options of the first pair write Options::ignored, and both of the second write
// Options::format. Without this check the later argument would silently win.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> EXCLUSIVE_PAIRS{{
    {"ignored", "include-ignored"},
    {"format", "quiet"},
    {"break", "isolate"},  // an isolated test runs in another process than the one the debugger holds
}};

// One past the last index, which is what the finders below get when find_if returns end(), so they
// need no separate case for a miss.
constexpr std::size_t NOT_FOUND = OPTION_TABLE.size();

constexpr std::size_t find_long(std::string_view name) {
  const auto* found = std::find_if(OPTION_TABLE.begin(), OPTION_TABLE.end(),
                                   [name](const OptionInfo& option) { return option.long_name == name; });
  return static_cast<std::size_t>(found - OPTION_TABLE.begin());
}

constexpr std::size_t find_short(char name) {
  // Rows without a short name hold '\0', so among real characters just 'q' and 'h' match.
  const auto* found = std::find_if(OPTION_TABLE.begin(), OPTION_TABLE.end(),
                                   [name](const OptionInfo& option) { return option.short_name == name; });
  return static_cast<std::size_t>(found - OPTION_TABLE.begin());
}

// A misspelt name would become NOT_FOUND, which is past the last bit of SeenOptions; this stops
// the build instead.
static_assert(std::all_of(EXCLUSIVE_PAIRS.begin(), EXCLUSIVE_PAIRS.end(), [](const auto& pair) {
  return find_long(pair.first) != NOT_FOUND && find_long(pair.second) != NOT_FOUND;
}));

// The exclusive pairs' table indices, found at compile time: a run that gives no option then
// looks up no name.
constexpr auto EXCLUSIVE_INDICES = [] {
  std::array<std::pair<std::size_t, std::size_t>, EXCLUSIVE_PAIRS.size()> indices{};
  for (std::size_t i = 0; i < EXCLUSIVE_PAIRS.size(); ++i) {
    // Each element keeps the position of its names in EXCLUSIVE_PAIRS, since excluded_pair uses
    // one index for both arrays.
    indices[i] = {find_long(EXCLUSIVE_PAIRS[i].first), find_long(EXCLUSIVE_PAIRS[i].second)};
  }
  return indices;
}();

// An option the parser itself looks up, resolved at compile time so a misspelt name cannot build.
template <std::size_t INDEX>
constexpr std::size_t known() {
  // The index is a template argument because a static_assert cannot test an ordinary function
  // parameter.
  static_assert(INDEX != NOT_FOUND, "no such option in the table");
  return INDEX;
}

// The options the parser itself names, each looked up in the table once.
constexpr std::size_t SHARD_COUNT_OPTION = known<find_long("shard-count")>();
constexpr std::size_t SHARD_INDEX_OPTION = known<find_long("shard-index")>();
constexpr std::size_t LIST_OPTION = known<find_long("list")>();
constexpr std::size_t HELP_OPTION = known<find_long("help")>();

std::string quoted_row(std::size_t index) { return quoted_option(OPTION_TABLE[index].long_name); }

// Takes sharding from the environment when the command line names none.
Error apply_environment(ParsedArguments& parsed, const Environment& environment) {
  struct Protocol {
    std::string_view count_name;
    // A reference into the environment, so a Protocol must not outlive it; the array is gone when
    // this function returns.
    const std::optional<std::string>& count;
    std::string_view index_name;
    const std::optional<std::string>& index;
  };
  const std::array<Protocol, 2> protocols{{
      {"TEST_TOTAL_SHARDS", environment.test_total_shards, "TEST_SHARD_INDEX", environment.test_shard_index},
      {"GTEST_TOTAL_SHARDS", environment.gtest_total_shards, "GTEST_SHARD_INDEX", environment.gtest_shard_index},
  }};
  // The first protocol with either variable set decides the outcome, and the next is then not
  // looked at. A half-set or malformed TEST_ pair is therefore an error even when the GTEST_ pair
  // is complete.
  for (const Protocol& protocol : protocols) {
    if (!protocol.count && !protocol.index) {
      continue;
    }
    const auto variable = [](std::string_view name, std::string_view value) {
      return joined({"environment variable ", name, "=", quoted_argument(value)});
    };
    // Exactly one of the two is set here, as the case of neither was skipped above.
    // TEST_SHARD_INDEX alone gives "TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS".
    if (!protocol.count || !protocol.index) {
      return joined({protocol.count ? protocol.count_name : protocol.index_name, " is set without ",
                     protocol.count ? protocol.index_name : protocol.count_name});
    }
    parsed.shard_count = parse_number<std::size_t>(*protocol.count);
    if (!parsed.shard_count || *parsed.shard_count == 0) {
      return joined({variable(protocol.count_name, *protocol.count), " is not ", POSITIVE});
    }
    parsed.shard_index = parse_number<std::size_t>(*protocol.index);
    if (!parsed.shard_index) {
      return joined({variable(protocol.index_name, *protocol.index), " is not ", WHOLE});
    }
    // settle_sharding makes the same test, but its message names the options. Testing here lets
    // the error name the variables the user set: an index of 4 with a count of 4 is refused, and 3
    // is the highest allowed.
    if (*parsed.shard_index >= *parsed.shard_count) {
      return joined({variable(protocol.index_name, *protocol.index), " is not below ", protocol.count_name, "=",
                     *protocol.count});
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Checks the sharding options together and records them.
Error settle_sharding(ParsedArguments& parsed) {
  // The values may come from the options or from the environment. A pair from the environment is
  // already complete and in range, so the errors below can speak of options alone.
  if (!parsed.shard_count && !parsed.shard_index) {
    return std::nullopt;
  }
  if (!parsed.shard_count) {
    return joined({"option ", quoted_row(SHARD_INDEX_OPTION), " needs ", quoted_row(SHARD_COUNT_OPTION)});
  }
  // Listing can describe the shards without choosing one, so --list accepts a count without an
  // index.
  if (!parsed.shard_index && !parsed.options.list) {
    return joined({"option ", quoted_row(SHARD_COUNT_OPTION), " needs ", quoted_row(SHARD_INDEX_OPTION),
                   ", except with ", quoted_row(LIST_OPTION)});
  }
  if (parsed.shard_index && *parsed.shard_index >= *parsed.shard_count) {
    return joined({"option ", quoted_row(SHARD_INDEX_OPTION), " expects a number below ",
                   decimal_text(*parsed.shard_count), ", got ", decimal_text(*parsed.shard_index)});
  }
  // The index stays optional: `--list --shard-count 4` stores a count of 4 and no index.
  parsed.options.sharding = Sharding{*parsed.shard_count, parsed.shard_index};
  return std::nullopt;
}

}  // namespace

namespace {

using SeenOptions = std::bitset<OPTION_TABLE.size()>;

// The option argument `arguments[i]` names, with its value (the next argument, when the option
// takes one and none follows an '='); `i` moves past what it took.
Error take_option(ParsedArguments& parsed, SeenOptions& seen, std::span<const std::string_view> arguments,
                  std::size_t& i) {
  // Finds the row, refuses a second use, settles where the value comes from and then applies it.
  // The steps keep this order so that an apply function runs just for a known option with a value
  // of the right kind.
  const std::string_view argument = arguments[i];
  std::size_t index = NOT_FOUND;
  std::optional<std::string_view> inline_value;
  if (argument.starts_with("--")) {
    std::string_view name = argument.substr(2);
    // The first '=' alone splits, so "--skip=a=b" gives the name "skip" and the value "a=b".
    // "--skip=" gives an empty value, which is not the same as none: the next argument is then
    // left alone.
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    index = find_long(name);
  } else if (argument.size() == 2) {
    // Short options cannot be joined or carry a value: "-q" is looked up by its second character,
    // while "-qh" has three, stays NOT_FOUND and is reported as unrecognized.
    index = find_short(argument[1]);
  }
  if (index == NOT_FOUND) {
    return joined({"unrecognized option ", quoted_argument(argument)});
  }
  const OptionInfo& option = OPTION_TABLE[index];
  // A second use is refused even when it repeats the same value, because for these options one
  // would replace the other.
  if (seen[index] && !option.repeatable) {
    return joined({"option ", quoted_option(option.long_name), " given more than once"});
  }
  seen[index] = true;
  std::string_view value;
  if (option.value_name.empty()) {
    // "--list=yes" is an error, but in "--list yes" the second word is left for parse_options,
    // which makes it a filter.
    if (inline_value) {
      return joined({"option ", quoted_option(option.long_name), " takes no value, got ", quoted_argument(argument)});
    }
  } else if (inline_value) {
    value = *inline_value;
  } else if (i + 1 < arguments.size()) {
    // The next argument is taken whatever it looks like: "--skip --list" leaves out tests whose
    // name contains "--list". Moving `i` here keeps the caller's loop from reading that argument
    // again.
    value = arguments[++i];
  } else {
    return joined({"option ", quoted_option(option.long_name), " requires a value"});
  }
  // This is --help, whose bit in `seen` is all that parse_options needs.
  if (option.apply == nullptr) {
    return std::nullopt;
  }
  // The apply function gives just the expectation and the rest is added here: "--color red"
  // becomes "option '--color' expects auto, always or never, got 'red'".
  if (ValueExpected expected = option.apply(parsed, value)) {
    return joined(
        {"option ", quoted_option(option.long_name), " expects ", *expected, ", got ", quoted_argument(value)});
  }
  return std::nullopt;
}

// Judges by which options were typed, not by what they set, so "--format terse --quiet" is refused
// although both ask for the same format.
Error excluded_pair(const SeenOptions& seen) {
  for (std::size_t i = 0; i < EXCLUSIVE_PAIRS.size(); ++i) {
    if (seen[EXCLUSIVE_INDICES[i].first] && seen[EXCLUSIVE_INDICES[i].second]) {
      const auto& [first, second] = EXCLUSIVE_PAIRS[i];
      return joined({"options ", quoted_option(first), " and ", quoted_option(second), " exclude each other"});
    }
  }
  return std::nullopt;
}

// What the options decide together, and what the build system's environment adds to them.
Error settle_options(ParsedArguments& parsed, const SeenOptions& seen, const Environment& environment) {
  // A build system's test filter, matched as one filter given on the command line would be.
  if (parsed.options.filters.empty() && environment.test_filter) {
    parsed.options.filters.push_back(*environment.test_filter);
  }
  // Either option shuts out the environment as a whole. A lone --shard-count is not completed from
  // TEST_SHARD_INDEX; settle_sharding reports the missing half, unless --list is given.
  const bool sharding_given = seen[SHARD_COUNT_OPTION] || seen[SHARD_INDEX_OPTION];
  if (Error error = sharding_given ? std::nullopt : apply_environment(parsed, environment)) {
    return error;
  }
  // Runs after the environment has been applied, because both sources fill the same two fields.
  if (Error error = settle_sharding(parsed)) {
    return error;
  }
  // This limits the whole run and goes to `budget`, apart from the limit for each test that
  // --timeout puts in `timeout`. Both accept the same range, and a bad value is an error even when
  // --timeout is given.
  if (environment.test_timeout) {
    parsed.options.budget = parse_timeout(*environment.test_timeout);
    if (!parsed.options.budget) {
      return joined({"environment variable TEST_TIMEOUT=", quoted_argument(*environment.test_timeout), " is not ",
                     timeout_range()});
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const OptionInfo> option_table() noexcept { return OPTION_TABLE; }

// The view and the rows it points to are constants of static lifetime, so callers may keep them.
std::span<const OptionInfo* const> rerun_rows() noexcept { return RERUN_ORDER; }

// Stops at the first argument that is wrong and returns its error, so Options come back just when
// everything was accepted. A shuffle without a seed and a relative log path are left as they are
// for the public settle_options.
ParseResult parse_options(std::span<const std::string_view> arguments, const Environment& environment) {
  ParsedArguments parsed;
  SeenOptions seen;
  bool only_filters = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // An empty argument and a lone "-" are too short to be options, so they become filters. After
    // "--" everything does: "-- --list" filters by the text "--list".
    if (only_filters || argument.size() < 2 || argument.front() != '-') {
      parsed.options.filters.emplace_back(argument);
    } else if (argument == "--") {
      // The first "--" is dropped; a later one is a filter like any other argument.
      only_filters = true;
    } else if (Error error = take_option(parsed, seen, arguments, i)) {
      return ArgumentError{std::move(*error)};
    }
  }
  if (Error error = excluded_pair(seen)) {
    return ArgumentError{std::move(*error)};
  }
  // Help waits until all arguments are parsed, so a mistyped option is still reported. It comes
  // before the environment is examined, so a bad TEST_TIMEOUT cannot keep the help from being
  // shown.
  if (seen[HELP_OPTION]) {
    return HelpRequest{};
  }
  if (Error error = settle_options(parsed, seen, environment)) {
    return ArgumentError{std::move(*error)};
  }
  // A member of a local object is not moved implicitly on return; without std::move the options
  // would be copied.
  return std::move(parsed.options);
}

std::string usage(std::string_view program) {
  constexpr std::size_t NAME_WIDTH = 26;
  std::string text = "Usage: " + std::string(program) +
                     " [OPTIONS] [FILTERS...]\n\n"
                     "Runs the tests whose names contain any FILTER, or every test when none is given;\n"
                     "--pattern, --tag and --skip-tag leave out more of them.\n\n"
                     "Options:\n";
  for (const OptionInfo& option : OPTION_TABLE) {
    // Four spaces take the room of "-q, ", so the long names line up.
    std::string names = option.short_name != '\0' ? std::string{'-', option.short_name} + ", " : std::string(4, ' ');
    names += "--" + std::string(option.long_name);
    if (!option.value_name.empty()) {
      names += ' ' + std::string(option.value_name);
    }
    // Pads to a common column but always leaves at least one space before the help: "    --timeout
    // SECONDS" has 21 characters and gets 5 more, while a name of 26 or more gets a single space.
    names.resize(std::max(names.size() + 1, NAME_WIDTH), ' ');
    std::string help(option.help);
    // Just the --format row contains this word. It is replaced when the help is printed, so
    // registered formats are listed too.
    if (const std::size_t at = help.find(FORMATS_IN_HELP); at != std::string::npos) {
      help.replace(at, FORMATS_IN_HELP.size(), format_list());
    }
    text += "  ";
    text += names;
    text += help;
    text += '\n';
  }
  text +=
      "\nEnvironment:\n"
      "  TEST_TOTAL_SHARDS, TEST_SHARD_INDEX    Run one shard (unless the options name one);\n"
      "                                         TEST_SHARD_STATUS_FILE is touched to say so\n"
      "  GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX  The same, when the TEST_ pair is not set\n"
      "  XML_OUTPUT_FILE                        Write a JUnit XML report there as well, renamed into\n"
      "                                         place once complete\n"
      "  TEST_TIMEOUT                           Seconds the whole run may take: shortly before they\n"
      "                                         run out, the tests still running fail and the run ends\n"
      "  TEST_PREMATURE_EXIT_FILE               Created at the start, removed when the run ends normally\n"
      "  TESTBRIDGE_TEST_ONLY                   A filter, used when the command line gives none\n"
      "  NO_COLOR                               Never colour with --color auto\n"
      "\nSignals: SIGTERM, SIGINT and SIGHUP finish every report (the running tests fail as stopped)\n"
      "and then end the run by that same signal; a second one ends it at once.\n";
  // The numbers come from the constants themselves, so the help cannot disagree with them.
  text += "\nExit status: " + decimal_text(EXIT_ALL_PASSED) +
          " when every selected test ran and passed and every report was written, " + decimal_text(EXIT_TESTS_FAILED) +
          " when any failed, " + decimal_text(EXIT_INVALID_ARGUMENTS) + " when the arguments are invalid.\n";
  return text;
}

// Fills in what parse_options leaves open because it depends on chance or on the current
// directory, which keeps parsing repeatable for the same input.
void settle_options(Options& options) {
  // A seed that was given is kept, since it is meant to bring back the same order.
  if (options.shuffle && !options.shuffle_seed) {
    // The uint64_t factor widens the product, which would wrap in unsigned int. With 32-bit draws
    // the largest sum is (2^32 - 1) * 2^32, which still fits in 64 bits.
    options.shuffle_seed = std::random_device{}() * std::uint64_t{std::random_device::max()} + std::random_device{}();
  }
  if (options.logfile) {
    // Resolved against the directory current at this call, so a later change of directory does not
    // move the log.
    options.logfile = platform::absolute_path(*options.logfile);
  }
}

}  // namespace service::harness
