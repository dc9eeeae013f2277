#include "service/duration.hpp"

#include <array>
#include <ostream>
#include <string_view>

namespace service {
namespace {

struct Unit {
  std::uint32_t nanos;   // nanoseconds in one of this unit
  std::uint32_t digits;  // fraction digits that make up one unit
  std::string_view suffix;
};

constexpr std::array<Unit, 3> SUB_SECOND_UNITS{{{1'000'000, 6, "ms"}, {1'000, 3, "us"}, {1, 0, "ns"}}};
constexpr std::uint32_t SECOND_DIGITS = 9;

// Writes `whole`, then `fraction` (worth `digits` decimal places) with trailing zeros trimmed.
void write_decimal(std::ostream& out, std::uint64_t whole, std::uint32_t fraction, std::uint32_t digits) {
  out << whole;
  if (fraction == 0) {
    return;
  }
  std::array<char, SECOND_DIGITS> text{};
  for (std::uint32_t i = digits; i-- > 0;) {
    text[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  std::uint32_t used = digits;
  while (text[used - 1] == '0') {
    --used;
  }
  out << '.' << std::string_view(text.data(), used);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, Duration value) {
  if (value.seconds() > 0) {
    write_decimal(out, value.seconds(), value.nanoseconds(), SECOND_DIGITS);
    return out << 's';
  }
  for (const Unit& unit : SUB_SECOND_UNITS) {
    if (value.nanoseconds() >= unit.nanos || unit.nanos == 1) {
      write_decimal(out, value.nanoseconds() / unit.nanos, value.nanoseconds() % unit.nanos, unit.digits);
      return out << unit.suffix;
    }
  }
  return out;
}

}  // namespace service
