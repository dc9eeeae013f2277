#pragma once
// The report formats a run can write, as the options hold them: a format is its row's place in
// the formats table (formats.hpp), the built-in ones first, as named here, then those a project
// registers with register_reporter, in the order they were registered.

#include <cstdint>

namespace service::harness {

enum class OutputFormat : std::uint8_t { Pretty, Terse, Json, Junit, Tap };

}  // namespace service::harness
