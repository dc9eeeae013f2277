#pragma once
// The report formats a run can write, as the options hold them; each one's name and writer are
// its row in formats.hpp.

#include <cstdint>

namespace service::harness {

enum class OutputFormat : std::uint8_t { Pretty, Terse, Json, Junit, Tap };

}  // namespace service::harness
