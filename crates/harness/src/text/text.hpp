#pragma once
// Text for the reports and error lines: escaping for JSON, XML, quotes and the shell, failure
// headers, file names, numbers and times in seconds. Each is written once, against any sink with
// append(std::string_view), so the fatal handler formats with the same code as the reports, into
// a FixedText and without allocating.
//
// Valid UTF-8 passes through; each invalid byte becomes U+FFFD, so nothing is dropped silently.

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace service::harness {
namespace text {

// How a signal's ending is told ("signal SIGSEGV") and an outside signal's ("stopped by SIGTERM").
inline constexpr std::string_view ENDED_BY_SIGNAL = "signal ";
inline constexpr std::string_view STOPPED_BY = "stopped by ";

inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
inline constexpr char32_t FIRST_PRINTABLE = 0x20;
inline constexpr char32_t DELETE = 0x7f;
inline constexpr char32_t FIRST_NON_ASCII = 0x80;
inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
inline constexpr unsigned NIBBLE_BITS = 4;
inline constexpr unsigned NIBBLE_MASK = 0xfU;

// A control character: what no report or error line shows as it is.
[[nodiscard]] constexpr bool is_control(char32_t code_point) noexcept {
  return code_point < FIRST_PRINTABLE || code_point == DELETE;
}

// A byte inside a UTF-8 sequence, never its first: text is never cut before one.
[[nodiscard]] constexpr bool is_continuation_byte(char byte) noexcept {
  constexpr unsigned CONTINUATION_MASK = 0xC0U;
  constexpr unsigned CONTINUATION_BITS = 0x80U;
  return (static_cast<unsigned char>(byte) & CONTINUATION_MASK) == CONTINUATION_BITS;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The UTF-8 sequence at the start of `text`, or nothing when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF are invalid).
[[nodiscard]] std::optional<Decoded> decode(std::string_view text) noexcept;

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

inline constexpr std::size_t MAX_HEX_DIGITS = 16;  // a 64-bit value's

enum class DigitOrder : std::uint8_t { HighestFirst, LowestFirst };

// The lowest `count` lowercase hex digits of `value` (at most MAX_HEX_DIGITS), in `order`.
template <class Sink>
void append_hex(Sink& out, std::uint64_t value, std::size_t count, DigitOrder order) {
  std::array<char, MAX_HEX_DIGITS> digits{};
  count = std::min(count, digits.size());
  for (std::size_t i = 0; i < count; ++i, value >>= NIBBLE_BITS) {
    digits[order == DigitOrder::LowestFirst ? i : count - 1 - i] = HEX_DIGITS[value & NIBBLE_MASK];
  }
  out.append(std::string_view(digits.data(), count));
}

// "\xHH"-style text: `prefix` and two lowercase hex digits.
template <class Sink>
void append_hex_byte(Sink& out, std::string_view prefix, char32_t value) {
  constexpr std::size_t BYTE_DIGITS = 2;
  out.append(prefix);
  append_hex(out, value, BYTE_DIGITS, DigitOrder::HighestFirst);
}

// How file_name_text treats a '.'.
enum class Dots : std::uint8_t { Replaced, Kept };

// Text appended into a buffer of CAPACITY bytes, cut where it runs out. It never allocates, so
// signal handlers and a premature end build their texts in it.
template <std::size_t CAPACITY>
class FixedText {
 public:
  constexpr void append(std::string_view part) noexcept {
    const std::size_t count = std::min(part.size(), CAPACITY - size_);
    std::copy_n(part.data(), count, buffer_.data() + size_);
    size_ += count;
  }
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {buffer_.data(), size_}; }

 private:
  std::array<char, CAPACITY> buffer_{};
  std::size_t size_ = 0;
};

// The ways append_quoted and transcode treat bytes that are not UTF-8.
enum class InvalidUtf8 : std::uint8_t { Keep, Escape };

// `text` between `quote` characters as C++ source would spell it: the quote, backslashes and
// control bytes escaped, and with InvalidUtf8::Escape every byte that is not UTF-8 as "\xHH",
// so that the result is one line of valid UTF-8.
template <class Sink>
void append_quoted(Sink& out, std::string_view text, char quote, InvalidUtf8 invalid = InvalidUtf8::Keep) {
  const std::string_view quote_text(&quote, 1);
  out.append(quote_text);
  std::size_t plain = 0;  // the start of the run of characters kept as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char character = text[i];
    const auto byte = static_cast<unsigned char>(character);
    if (invalid == InvalidUtf8::Escape && byte >= FIRST_NON_ASCII) {
      if (const std::optional<Decoded> decoded = decode(text.substr(i))) {
        i += decoded->length - 1;  // a whole character, kept
        continue;
      }
    }
    std::string_view escape;
    switch (character) {
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case '\\': escape = "\\\\"; break;
      default: break;
    }
    const bool control = is_control(byte);
    const bool undecodable = invalid == InvalidUtf8::Escape && byte >= FIRST_NON_ASCII;
    if (escape.empty() && character != quote && !control && !undecodable) {
      continue;
    }
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    if (!escape.empty()) {
      out.append(escape);
    } else if (character == quote) {
      out.append("\\");
      out.append(quote_text);
    } else {
      append_hex_byte(out, "\\x", byte);
    }
  }
  out.append(text.substr(plain));
  out.append(quote_text);
}

// `text` as one word for a POSIX shell: in single quotes, each quote written as '\''.
template <class Sink>
void append_shell_quoted(Sink& out, std::string_view text) {
  out.append("'");
  for (std::size_t quote = text.find('\''); quote != std::string_view::npos; quote = text.find('\'')) {
    out.append(text.substr(0, quote));
    out.append("'\\''");
    text.remove_prefix(quote + 1);
  }
  out.append(text);
  out.append("'");
}

// How many bytes append_shell_quoted writes for `text`: counted by the writer itself.
[[nodiscard]] inline std::size_t shell_quoted_size(std::string_view text) noexcept {
  struct Count {
    std::size_t size = 0;
    void append(std::string_view part) noexcept { size += part.size(); }
  } count;
  append_shell_quoted(count, text);
  return count.size;
}

// Whether a shell takes `text` as one word as it stands: only ASCII letters, digits and
// "_./-+:=,@%", so a program's path of them is written without quotes.
[[nodiscard]] constexpr bool is_plain_shell_word(std::string_view text) noexcept {
  constexpr std::string_view PLAIN_PUNCTUATION = "_./-+:=,@%";
  for (const char character : text) {
    const bool alphanumeric = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                              (character >= '0' && character <= '9');
    if (!alphanumeric && PLAIN_PUNCTUATION.find(character) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Walks `text` code point by code point; `escape` appends a character's replacement and
// returns true, or returns false to keep the character as it is. A byte that is not UTF-8
// becomes U+FFFD, or "\xHH" text with InvalidUtf8::Escape.
template <class Sink, class Escape>
void transcode(Sink& out, std::string_view text, Escape escape, InvalidUtf8 invalid = InvalidUtf8::Keep) {
  while (!text.empty()) {
    const std::optional<Decoded> decoded = decode(text);
    if (!decoded) {
      if (invalid == InvalidUtf8::Escape) {
        append_hex_byte(out, "\\x", static_cast<unsigned char>(text.front()));
      } else {
        out.append(REPLACEMENT);
      }
      text.remove_prefix(1);
      continue;
    }
    if (!escape(out, decoded->code_point)) {
      out.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
}

// The contents of a JSON string literal (without its quotes); control characters become
// \uXXXX escapes.
template <class Sink>
void append_json(Sink& out, std::string_view text) {
  transcode(out, text, [](Sink& sink, char32_t code_point) {
    switch (code_point) {
      case '"': sink.append("\\\""); return true;
      case '\\': sink.append("\\\\"); return true;
      case '\b': sink.append("\\b"); return true;
      case '\f': sink.append("\\f"); return true;
      case '\n': sink.append("\\n"); return true;
      case '\r': sink.append("\\r"); return true;
      case '\t': sink.append("\\t"); return true;
      default: break;
    }
    if (is_control(code_point)) {
      append_hex_byte(sink, "\\u00", code_point);
      return true;
    }
    return false;
  });
}

// XML character data or attribute text. Control characters XML 1.0 cannot hold (all but tab,
// newline and carriage return) and bytes that are not UTF-8 become visible "\xHH" text, so the
// document is UTF-8 that keeps every byte's value; U+FFFE and U+FFFF become U+FFFD.
template <class Sink>
void append_xml(Sink& out, std::string_view text) {
  constexpr char32_t NON_CHARACTER_FFFE = 0xFFFE;
  constexpr char32_t NON_CHARACTER_FFFF = 0xFFFF;
  transcode(
      out, text,
      [](Sink& sink, char32_t code_point) {
        switch (code_point) {
          case '&': sink.append("&amp;"); return true;
          case '<': sink.append("&lt;"); return true;
          case '>': sink.append("&gt;"); return true;
          case '"': sink.append("&quot;"); return true;
          case '\'': sink.append("&apos;"); return true;
          case '\t':
          case '\n':
          case '\r': return false;
          case NON_CHARACTER_FFFE:
          case NON_CHARACTER_FFFF: sink.append(REPLACEMENT); return true;
          default: break;
        }
        if (code_point < FIRST_PRINTABLE) {
          append_hex_byte(sink, "\\x", code_point);
          return true;
        }
        return false;
      },
      InvalidUtf8::Escape);
}

template <class Sink>
void append_decimal(Sink& out, std::uint64_t value) {
  constexpr std::size_t MAX_DIGITS = 20;
  constexpr std::uint64_t BASE = 10;
  std::array<char, MAX_DIGITS> digits{};
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + value % BASE);
    value /= BASE;
  } while (value != 0);
  out.append(std::string_view(digits.data() + start, digits.size() - start));
}

// A span as the writers of times take it: a negative one (a clock that stepped back) is zero.
[[nodiscard]] constexpr std::uint64_t clamped_nanoseconds(std::chrono::nanoseconds span) noexcept {
  return static_cast<std::uint64_t>(span.count() > 0 ? span.count() : 0);
}

// Seconds with `decimals` digits after the point (at most 9), rounded to nearest.
template <class Sink>
void append_seconds(Sink& out, std::uint64_t nanoseconds, int decimals) {
  constexpr int NANOSECOND_DIGITS = 9;
  constexpr std::uint64_t BASE = 10;
  std::uint64_t unit = 1;  // nanoseconds per last shown digit
  for (int i = decimals; i < NANOSECOND_DIGITS; ++i) {
    unit *= BASE;
  }
  const std::uint64_t rounded = (nanoseconds / unit) + (nanoseconds % unit >= unit / 2 && unit > 1 ? 1 : 0);
  std::uint64_t per_second = 1;
  for (int i = 0; i < decimals; ++i) {
    per_second *= BASE;
  }
  append_decimal(out, rounded / per_second);
  if (decimals <= 0) {
    return;
  }
  out.append(".");
  std::uint64_t fraction = rounded % per_second;
  std::array<char, NANOSECOND_DIGITS> digits{};
  for (int i = decimals; i-- > 0;) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % BASE);
    fraction /= BASE;
  }
  out.append(std::string_view(digits.data(), static_cast<std::size_t>(decimals)));
}

}  // namespace text

// The most of a value's debug text a failure report shows whole (docs/reports.md): past it, the
// report keeps the text's first and last half of this and says how much it left out, so that a
// check on a huge value does not write all of it into every report.
inline constexpr std::size_t MAX_VALUE_TEXT = 4096;

// `text`, a value's debug text, as a failure report shows it: whole up to MAX_VALUE_TEXT bytes,
// otherwise its head and tail of MAX_VALUE_TEXT / 2 bytes each (never cutting a UTF-8 character)
// around "<... M of N bytes left out ...>".
[[nodiscard]] std::string bounded_value_text(std::string text);

// `text` between `quote` characters, escaped as append_quoted does.
[[nodiscard]] std::string quoted_text(std::string_view text, char quote,
                                      text::InvalidUtf8 invalid = text::InvalidUtf8::Keep);

// `text` fit for a file's name: ASCII letters, digits, '-' and '_' kept, and '.' as `dots` says;
// every other byte (a '/', a space, each byte of a non-ASCII character) becomes '_'.
[[nodiscard]] std::string file_name_text(std::string_view text, text::Dots dots);

// `value` in decimal, as std::to_string writes it, but compiled once: each width and sign calls
// the same out-of-line writer.
[[nodiscard]] std::string unsigned_text(std::uint64_t value);
[[nodiscard]] std::string signed_text(std::int64_t value);
template <std::integral Number>
[[nodiscard]] std::string decimal_text(Number value) {
  if constexpr (std::is_signed_v<Number>) {
    return signed_text(value);
  } else {
    return unsigned_text(value);
  }
}

// `pieces` joined: an error's text, composed out of line where it is refused, so that each site
// costs a call rather than a copy of the concatenation.
[[nodiscard, gnu::cold]] std::string joined(std::initializer_list<std::string_view> pieces);

// A JSON string literal, quotes included.
[[nodiscard]] std::string json_string(std::string_view text);

// XML character data or attribute text.
[[nodiscard]] std::string xml_text(std::string_view text);

}  // namespace service::harness
