/*
 * Renders values into a Text: strings quoted and escaped as C++ literals, numbers through
 * std::to_chars. A number is finished text before it reaches the stream inside Text, so a base,
 * precision or locale set on that stream, which stream() hands out, does not change it.
 */
#include "service/harness/render.hpp"

#include <array>
#include <charconv>
#include <sstream>

#include "text.hpp"

namespace service::harness::detail {
namespace {

// Appends `character` as it would stand inside `quote`-delimited C++ text.
void append_escaped(std::string& out, char character, char quote) {
  switch (character) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Compared as unsigned: a UTF-8 byte such as 0xC3 is 195 here, not -61, so it passes through
  // unchanged instead of being escaped.
  const auto byte = static_cast<unsigned char>(character);
  if (character == quote) {
    out += '\\';
    out += character;
  } else if (byte < text::FIRST_PRINTABLE || byte == text::DELETE) {
    text::append_hex_byte(out, "\\x", byte);
  } else {
    out += character;
  }
}

template <class Number>
std::string to_decimal(Number value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return {buffer.data(), result.ptr};
}

}  // namespace

std::string render_quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (const char character : text) {
    append_escaped(out, character, quote);
  }
  return out + quote;
}

void append_raw(Text& out, std::string_view text) { out.out << text; }

void append_quoted(Text& out, std::string_view text, char quote) { out.out << render_quoted(text, quote); }

void append_signed(Text& out, std::intmax_t value) { out.out << to_decimal(value); }

void append_unsigned(Text& out, std::uintmax_t value) { out.out << to_decimal(value); }

// An overload for each type keeps the shortest text that reads back: 0.1f gives 0.1, where
// widening to double first would give 0.10000000149011612.
void append_floating(Text& out, float value) { out.out << to_decimal(value); }

void append_floating(Text& out, double value) { out.out << to_decimal(value); }

void append_floating(Text& out, long double value) { out.out << to_decimal(value); }

std::ostream& stream(Text& out) { return out.out; }

}  // namespace service::harness::detail
