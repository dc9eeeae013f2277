/*
 * Turns the command line into an Options value, a request for help or an error message, and writes
 * the help text. One table, OPTION_SPECS, drives both: parse_options looks an argument up there,
 * checks how it was given and calls the row's function to store the value, and usage prints the
 * rows in order. A row's position is also its bit in the set of options already seen, which serves
 * the checks for repeats, for options that exclude each other and for help.
 */
#include "harness/options.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <utility>

#include "harness/exit_status.hpp"
#include "harness/render.hpp"

namespace harness {
namespace {

using Error = std::optional<std::string>;
using Apply = Error (*)(Options& options, std::string_view value);

// A row with a value_name takes a value, and its function returns a message when that value is
// bad. A row without one is a flag, whose function ignores the empty value it gets.
struct OptionSpec {
  std::string_view long_name;
  char short_name;              // '\0' when there is none
  std::string_view value_name;  // empty for a flag
  bool repeatable;
  std::string_view help;
  Apply apply;  // nullptr for --help, which the parser answers itself
};

std::string quoted_option(std::string_view long_name) { return "'--" + std::string(long_name) + "'"; }

// An argument as typed, escaped so that the error stays on one line.
std::string quoted_argument(std::string_view argument) { return detail::render_quoted(argument, '\''); }

Error expected_value(std::string_view long_name, std::string_view expected, std::string_view got) {
  return "option " + quoted_option(long_name) + " expects " + std::string(expected) + ", got " + quoted_argument(got);
}

// Takes decimal digits only: from_chars accepts no leading space or plus sign, and no minus sign
// for an unsigned type. For "8x" it reads 8 but stops before the end, so the whole value is
// refused, as are 0 and a number too large for size_t.
Error parse_thread_count(Options& options, std::string_view value) {
  constexpr std::string_view EXPECTED = "a positive whole number";
  std::size_t count = 0;
  const auto* const end = value.data() + value.size();
  const auto [stop, status] = std::from_chars(value.data(), end, count);
  if (value.empty() || status != std::errc{} || stop != end || count == 0) {
    return expected_value("test-threads", EXPECTED, value);
  }
  options.test_threads = count;
  return std::nullopt;
}

// The value must equal the to_string form of a choice exactly. The error text spells the words out
// by hand, so the two have to change together.
Error parse_color(Options& options, std::string_view value) {
  constexpr std::array<ColorChoice, 3> CHOICES{ColorChoice::Auto, ColorChoice::Always, ColorChoice::Never};
  for (const ColorChoice choice : CHOICES) {
    if (value == to_string(choice)) {
      options.color = choice;
      return std::nullopt;
    }
  }
  return expected_value("color", "auto, always or never", value);
}

// The array's size must equal the number of rows: a larger one would add blank rows that the
// lookups and usage would treat as options. The lambdas capture nothing, which lets them convert
// to plain Apply pointers.
constexpr std::array<OptionSpec, 11> OPTION_SPECS{{
    {"exact", '\0', "", false, "Match filters and skips against whole test names",
     [](Options& options, std::string_view) -> Error {
       options.exact = true;
       return std::nullopt;
     }},
    {"skip", '\0', "FILTER", true, "Leave out tests whose name contains FILTER (repeatable)",
     [](Options& options, std::string_view value) -> Error {
       options.skips.emplace_back(value);
       return std::nullopt;
     }},
    {"ignored", '\0', "", false, "Run only the tests marked ignored",
     [](Options& options, std::string_view) -> Error {
       options.ignored = IgnoredMode::RunOnly;
       return std::nullopt;
     }},
    {"include-ignored", '\0', "", false, "Run the tests marked ignored as well",
     [](Options& options, std::string_view) -> Error {
       options.ignored = IgnoredMode::RunAlso;
       return std::nullopt;
     }},
    {"list", '\0', "", false, "List the selected tests instead of running them",
     [](Options& options, std::string_view) -> Error {
       options.list = true;
       return std::nullopt;
     }},
    {"test-threads", '\0', "N", false, "Run at most N tests at once (default: one per hardware thread)",
     parse_thread_count},
    {"nocapture", '\0', "", false, "Let test output through as it is written",
     [](Options& options, std::string_view) -> Error {
       options.nocapture = true;
       return std::nullopt;
     }},
    {"show-output", '\0', "", false, "Show the captured output of passed tests too",
     [](Options& options, std::string_view) -> Error {
       options.show_output = true;
       return std::nullopt;
     }},
    {"color", '\0', "WHEN", false, "Colour the results: auto, always or never (default: auto)", parse_color},
    {"quiet", 'q', "", false, "Print one character per test instead of a line",
     [](Options& options, std::string_view) -> Error {
       options.format = OutputFormat::Terse;
       return std::nullopt;
     }},
    {"help", 'h', "", false, "Print this help and exit", nullptr},
}};

// Both options set options.ignored, so without this pair the later one on the command line would
// silently win. Each name must be a long_name of the table, since the result of find_long is used
// as a bit index unchecked.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> EXCLUSIVE_PAIRS{{
    {"ignored", "include-ignored"},
}};

// One past the last row, which is what the lookups give when find_if reaches the end; it must not
// be used as an index.
constexpr std::size_t NOT_FOUND = OPTION_SPECS.size();

std::size_t find_long(std::string_view name) {
  const auto* found = std::find_if(OPTION_SPECS.begin(), OPTION_SPECS.end(),
                                   [name](const OptionSpec& spec) { return spec.long_name == name; });
  return static_cast<std::size_t>(found - OPTION_SPECS.begin());
}

std::size_t find_short(char name) {
  const auto* found = std::find_if(OPTION_SPECS.begin(), OPTION_SPECS.end(),
                                   [name](const OptionSpec& spec) { return spec.short_name == name; });
  return static_cast<std::size_t>(found - OPTION_SPECS.begin());
}

}  // namespace

// Stops at the first error. Exclusions and help are settled only after all arguments are read, so
// a bad argument is reported even when --help comes before it.
ParseResult parse_options(std::span<const std::string_view> arguments) {
  Options options;
  std::bitset<OPTION_SPECS.size()> seen;
  bool only_filters = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" and an empty argument are too short to be options and count as filters.
    if (only_filters || argument.size() < 2 || argument.front() != '-') {
      options.filters.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      only_filters = true;
      continue;
    }

    std::size_t index = NOT_FOUND;
    std::optional<std::string_view> inline_value;
    if (argument.starts_with("--")) {
      std::string_view name = argument.substr(2);
      // Only the first equals sign splits: "--skip=a=b" gives the name "skip" and the value "a=b".
      if (const auto equals = name.find('='); equals != std::string_view::npos) {
        inline_value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      index = find_long(name);
    } else if (argument.size() == 2) {
      index = find_short(argument[1]);
    }
    // Short options cannot be bundled: "-qh" has three characters, so no lookup is made and it
    // ends here.
    if (index == NOT_FOUND) {
      return ArgumentError{"unrecognized option " + quoted_argument(argument)};
    }

    const OptionSpec& spec = OPTION_SPECS[index];
    // Repeats are found by row, so "-q --quiet" is an error too: both forms lead to the same
    // index.
    if (seen[index] && !spec.repeatable) {
      return ArgumentError{"option " + quoted_option(spec.long_name) + " given more than once"};
    }
    seen[index] = true;

    std::string_view value;
    if (spec.value_name.empty()) {
      // Tests for presence, not content, so a flag refuses even the empty value of "--list=".
      if (inline_value) {
        return ArgumentError{"option " + quoted_option(spec.long_name) + " takes no value, got " +
                             quoted_argument(argument)};
      }
    } else if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like: "--skip --list" skips by the text
      // "--list" and lists nothing. Advancing i keeps the loop from reading it again as an
      // argument.
      value = arguments[++i];
    } else {
      return ArgumentError{"option " + quoted_option(spec.long_name) + " requires a value"};
    }

    if (spec.apply != nullptr) {
      if (Error error = spec.apply(options, value)) {
        return ArgumentError{std::move(*error)};
      }
    }
  }

  for (const auto& [first, second] : EXCLUSIVE_PAIRS) {
    if (seen[find_long(first)] && seen[find_long(second)]) {
      return ArgumentError{"options " + quoted_option(first) + " and " + quoted_option(second) + " exclude each other"};
    }
  }
  if (seen[find_long("help")]) {
    return HelpRequest{};
  }
  return options;
}

std::string usage(std::string_view program) {
  constexpr std::size_t NAME_WIDTH = 26;
  std::string text = "Usage: " + std::string(program) +
                     " [OPTIONS] [FILTERS...]\n\n"
                     "Runs the tests whose names contain any FILTER, or every test when none is given.\n\n"
                     "Options:\n";
  for (const OptionSpec& spec : OPTION_SPECS) {
    // Four blanks take the place of "-q, ", so that the long names line up.
    std::string names = spec.short_name != '\0' ? std::string{'-', spec.short_name} + ", " : std::string(4, ' ');
    names += "--" + std::string(spec.long_name);
    if (!spec.value_name.empty()) {
      names += ' ' + std::string(spec.value_name);
    }
    // Pads to the column of the help text, but leaves at least one space after a longer name: "
    // --test-threads N" has 20 characters and gets 6 blanks, while 30 characters would get 1.
    names.resize(std::max(names.size() + 1, NAME_WIDTH), ' ');
    text += "  " + names + std::string(spec.help) + '\n';
  }
  text += "\nExit status: " + std::to_string(EXIT_ALL_PASSED) + " when every selected test passed, " +
          std::to_string(EXIT_TESTS_FAILED) + " when any failed, " + std::to_string(EXIT_INVALID_ARGUMENTS) +
          " when the arguments are invalid.\n";
  return text;
}

}  // namespace harness
