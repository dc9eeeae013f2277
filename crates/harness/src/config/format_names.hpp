#pragma once
// The report formats as the options name them: OutputFormat, a format's place in the list of
// names --format takes, and that list: the built-in formats' names, then those a project's
// reporters registered (reports/formats.hpp makes each one's report). The option parser and
// --help read the names here, so that they never reach into the reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace service::harness {

// A registered format's value is its place after the built-in ones.
enum class OutputFormat : std::uint8_t { Pretty, Terse, Json, Junit, Tap };

// The built-in formats' names, in the order of their values.
inline constexpr std::array<std::string_view, 5> BUILT_IN_FORMAT_NAMES{"pretty", "terse", "json", "junit", "tap"};

[[nodiscard]] constexpr std::string_view built_in_name(OutputFormat format) noexcept {
  return BUILT_IN_FORMAT_NAMES[static_cast<std::size_t>(format)];
}

// Every format's name, a format's at its value's place.
[[nodiscard]] std::span<const std::string_view> format_names() noexcept;

// The format `name` selects, if one is called so.
[[nodiscard]] std::optional<OutputFormat> find_format(std::string_view name) noexcept;

// Adds a registered format's name, which the caller has checked is new; its value.
OutputFormat add_format_name(std::string_view name);

}  // namespace service::harness
