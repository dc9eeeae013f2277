#pragma once
// Command-line options of a test executable, and their parser. Parsing is pure: arguments in;
// options, a help request, or one error reason out. Only the entry prints and sets the status.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/environment.hpp"
#include "config/format_names.hpp"
#include "config/patterns.hpp"

namespace service::harness {

// What happens to tests marked ignored.
enum class IgnoredMode : std::uint8_t { Report, RunOnly, RunAlso };

enum class ColorChoice : std::uint8_t { Auto, Always, Never };

[[nodiscard]] constexpr std::string_view to_string(ColorChoice choice) noexcept {
  switch (choice) {
    case ColorChoice::Auto: return "auto";
    case ColorChoice::Always: return "always";
    case ColorChoice::Never: return "never";
  }
  return "unknown";
}

// What a test that failed and then passed on a retry does to the run.
enum class FlakyResult : std::uint8_t { Pass, Fail };

[[nodiscard]] constexpr std::string_view to_string(FlakyResult result) noexcept {
  switch (result) {
    case FlakyResult::Pass: return "pass";
    case FlakyResult::Fail: return "fail";
  }
  return "unknown";
}

// The longest timeout, of --timeout, TEST_TIMEOUT or a test's own: a year and a day, far past
// any real deadline and well inside what the clocks can add.
inline constexpr std::chrono::seconds MAX_TIMEOUT = std::chrono::days(366);

// This run covers the tests whose name hashes to `index` out of `count` shards. Without an
// index (allowed with --list only) every test is listed with its shard.
struct Sharding {
  std::size_t count = 1;
  std::optional<std::size_t> index{};

  friend bool operator==(const Sharding&, const Sharding&) = default;
};

struct Options {
  std::vector<std::string> filters{};      // substrings; a test matching any is selected
  std::vector<std::string> skips{};        // substrings; a test matching any is left out
  std::vector<std::string> tags{};         // tag names; when given, a test with none of them is left out
  std::vector<std::string> skip_tags{};    // tag names; a test with any of them is left out
  std::optional<NamePatterns> patterns{};  // when given, a test whose whole name they do not select is left out
  bool exact = false;                      // filters and skips match whole names
  IgnoredMode ignored = IgnoredMode::Report;
  bool list = false;
  std::optional<std::size_t> test_threads{};  // unset: one per hardware thread
  bool nocapture = false;
  bool show_output = false;
  ColorChoice color = ColorChoice::Auto;
  OutputFormat format = OutputFormat::Pretty;
  std::optional<std::string> logfile{};  // the report goes here too
  bool report_time = false;
  std::optional<Sharding> sharding{};
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed{};    // unset with shuffle: the entry picks one
  std::optional<std::chrono::seconds> timeout{};  // a test running longer fails
  std::optional<std::chrono::seconds> budget{};   // TEST_TIMEOUT: the whole run's time
  bool fail_if_no_tests = false;                  // a run that runs no test fails
  bool xml_output_per_test = false;               // XML_OUTPUT_FILE gets the filters' names appended
  bool isolate = false;                           // each test in a process of its own
  std::uint32_t retries = 0;                      // a failed test runs again up to this many times
  FlakyResult flaky_result = FlakyResult::Pass;
  std::uint32_t repeat = 1;       // each test runs this many times in a row, unless a run fails
  bool fail_fast = false;         // no test starts after one has failed
  bool break_on_failure = false;  // a failed check stops in an attached debugger

  friend bool operator==(const Options&, const Options&) = default;
};

struct HelpRequest {
  friend constexpr bool operator==(HelpRequest, HelpRequest) noexcept = default;
};

struct ArgumentError {
  std::string reason{};  // names the offending argument

  friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
};

using ParseResult = std::variant<Options, HelpRequest, ArgumentError>;

// `arguments` excludes the program name. Parsed once, before any test runs: cold, so it is
// compiled for size.
[[nodiscard, gnu::cold]] ParseResult parse_options(std::span<const std::string_view> arguments,
                                                   const Environment& environment = {});

// The --help text, one line per option.
[[nodiscard, gnu::cold]] std::string usage(std::string_view program);

// What the options leave open, settled before anything runs: the shuffle's seed (a random one
// when --shuffle names none), the log file's absolute path.
void settle_options(Options& options);

}  // namespace service::harness
