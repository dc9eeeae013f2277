#pragma once
// The library's texts of its time types, built in fixed buffers and written as unformatted
// output: no flag, fill, width or locale of the caller's stream changes a rendering, and a width
// set for the next insertion is consumed, as a standard inserter consumes it. Private to the
// library's sources.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "service/duration.hpp"
#include "service/wall_time.hpp"

namespace service::time_text {

// Lowercase, as the library writes hex.
inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// A short text built in place; appending past its capacity is a bug in the caller.
class Buffer {
 public:
  static constexpr std::size_t CAPACITY = 48;

  void push(char character) noexcept { chars_[size_++] = character; }
  void append(std::string_view text) noexcept {
    for (const char character : text) {
      push(character);
    }
  }
  // `value` in decimal, zero-padded to at least `min_digits`.
  void append_decimal(std::uint64_t value, std::size_t min_digits = 1) noexcept;
  // The low `digits` hex digits of `value` (at most 16), lowercase, zero-padded.
  void append_hex(std::uint64_t value, std::size_t digits) noexcept;
  [[nodiscard]] std::string_view view() const noexcept { return {chars_.data(), size_}; }

 private:
  std::array<char, CAPACITY> chars_{};
  std::size_t size_ = 0;
};

// Writes `text` whatever the stream's formatting state, consuming its width.
std::ostream& write(std::ostream& out, std::string_view text);

// Literal text for a chain of insertions: out << Raw{"{ "} << value.
struct Raw {
  std::string_view text;
};
inline std::ostream& operator<<(std::ostream& out, Raw raw) { return write(out, raw.text); }

// An unsigned number for a chain of insertions, in plain decimal.
struct Decimal {
  std::uint64_t value;
};
std::ostream& operator<<(std::ostream& out, Decimal number);

// "300s", "1.5s", "250ms", "10us", "7ns", "0ns".
[[nodiscard]] Buffer duration_text(Duration value) noexcept;
// Whole seconds with the fraction's trailing zeros trimmed, always in seconds: "300s", "0.25s".
[[nodiscard]] Buffer seconds_text(Duration value) noexcept;
// UTC with the 100-ns fraction only when non-zero: "1970-01-01T00:16:40Z".
[[nodiscard]] Buffer utc_text(WallTime instant) noexcept;

// The exact inverse of utc_text: only the text it writes for some instant, or nothing.
[[nodiscard]] std::optional<WallTime> parse_utc(std::string_view text) noexcept;
// Digits only, without a leading zero unless the text is "0".
[[nodiscard]] bool is_decimal(std::string_view text) noexcept;
// The value of a decimal text (is_decimal), or nothing when it is above `max`.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) noexcept;

}  // namespace service::time_text
