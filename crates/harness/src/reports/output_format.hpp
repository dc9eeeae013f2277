#pragma once
// The report formats a run can write. Kept apart from the writers so that the option parser can
// name a format without including them.

#include <cstdint>
#include <string_view>

namespace service::harness {

enum class OutputFormat : std::uint8_t { Pretty, Terse, Json, Junit };

// The name `--format` takes.
[[nodiscard]] constexpr std::string_view to_string(OutputFormat format) noexcept {
  switch (format) {
    case OutputFormat::Pretty: return "pretty";
    case OutputFormat::Terse: return "terse";
    case OutputFormat::Json: return "json";
    case OutputFormat::Junit: return "junit";
  }
  return "unknown";
}

}  // namespace service::harness
