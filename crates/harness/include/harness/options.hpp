#pragma once
// Command-line options of a test executable, and their parser. Parsing is pure: arguments in;
// options, a help request, or one error reason out. Only the entry prints and sets the status.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harness {

// What happens to tests marked ignored.
enum class IgnoredMode : std::uint8_t { Report, RunOnly, RunAlso };

[[nodiscard]] constexpr std::string_view to_string(IgnoredMode mode) noexcept {
  switch (mode) {
    case IgnoredMode::Report: return "report";
    case IgnoredMode::RunOnly: return "run-only";
    case IgnoredMode::RunAlso: return "run-also";
  }
  return "unknown";
}

enum class ColorChoice : std::uint8_t { Auto, Always, Never };

[[nodiscard]] constexpr std::string_view to_string(ColorChoice choice) noexcept {
  switch (choice) {
    case ColorChoice::Auto: return "auto";
    case ColorChoice::Always: return "always";
    case ColorChoice::Never: return "never";
  }
  return "unknown";
}

enum class OutputFormat : std::uint8_t { Pretty, Terse };

[[nodiscard]] constexpr std::string_view to_string(OutputFormat format) noexcept {
  switch (format) {
    case OutputFormat::Pretty: return "pretty";
    case OutputFormat::Terse: return "terse";
  }
  return "unknown";
}

struct Options {
  std::vector<std::string> filters{};  // substrings; a test matching any is selected
  std::vector<std::string> skips{};    // substrings; a test matching any is left out
  bool exact = false;                  // filters and skips match whole names
  IgnoredMode ignored = IgnoredMode::Report;
  bool list = false;
  std::optional<std::size_t> test_threads{};  // unset: one per hardware thread
  bool nocapture = false;
  bool show_output = false;
  ColorChoice color = ColorChoice::Auto;
  OutputFormat format = OutputFormat::Pretty;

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

// `arguments` excludes the program name.
[[nodiscard]] ParseResult parse_options(std::span<const std::string_view> arguments);

// The --help text, one line per option.
[[nodiscard]] std::string usage(std::string_view program);

}  // namespace harness
