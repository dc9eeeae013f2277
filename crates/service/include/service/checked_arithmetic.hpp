#pragma once
// Checked unsigned addition for counters that must never wrap: a sum past the type's maximum
// throws std::overflow_error and leaves the caller's value untouched.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {

inline constexpr std::string_view ADD_OVERFLOW = "attempt to add with overflow";

[[nodiscard]] constexpr std::uint64_t checked_add(std::uint64_t value, std::uint64_t increment) {
  if (value > std::numeric_limits<std::uint64_t>::max() - increment) {
    throw std::overflow_error(std::string(ADD_OVERFLOW));
  }
  return value + increment;
}

}  // namespace service
