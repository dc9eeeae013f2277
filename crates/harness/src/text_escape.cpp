/*
 * Turns arbitrary bytes into a JSON string literal or XML text. Both public functions hand a
 * lambda to one shared walker, which decodes a code point at a time and offers it to the lambda;
 * the original bytes are copied only when the lambda declines. Bytes that do not decode are
 * replaced before the lambda is asked, so the escaping rules see valid code points alone.
 */
#include "text_escape.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace harness {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
constexpr char32_t FIRST_PRINTABLE = 0x20;
constexpr char32_t DELETE = 0x7f;
constexpr unsigned NIBBLE_BITS = 4;
constexpr unsigned NIBBLE_MASK = 0xfU;

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The UTF-8 sequence at the start of `text`, or nothing when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::optional<Decoded> decode(std::string_view text) {
  struct Form {
    unsigned char lead_mask;
    unsigned char lead_bits;
    std::size_t length;
    // Smallest code point that needs this length; a lower result is an overlong form, as C0 AF
    // decodes to 0x2F, below 0x80.
    char32_t minimum;
  };
  // The lead patterns exclude each other, so at most one row matches. A stray continuation byte
  // (0x80 to 0xBF) matches none and falls through to the final nullopt.
  constexpr std::array<Form, 4> FORMS{{
      {0x80, 0x00, 1, 0x0},
      {0xE0, 0xC0, 2, 0x80},
      {0xF0, 0xE0, 3, 0x800},
      {0xF8, 0xF0, 4, 0x10000},
  }};
  constexpr unsigned char CONTINUATION_MASK = 0xC0;
  constexpr unsigned char CONTINUATION_BITS = 0x80;
  constexpr unsigned PAYLOAD_BITS = 6;
  constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
  constexpr char32_t SURROGATES_BEGIN = 0xD800;
  constexpr char32_t SURROGATES_END = 0xE000;

  // Reads the first byte unchecked, so `text` must not be empty; the loop in transcode ensures
  // that.
  const auto lead = static_cast<unsigned char>(text[0]);
  for (const Form& form : FORMS) {
    if ((lead & form.lead_mask) != form.lead_bits) {
      continue;
    }
    if (text.size() < form.length) {
      return std::nullopt;
    }
    // The bits outside the mask are the lead's payload, and each continuation byte adds six more:
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    char32_t code_point = lead & static_cast<unsigned char>(~form.lead_mask);
    for (std::size_t i = 1; i < form.length; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if ((byte & CONTINUATION_MASK) != CONTINUATION_BITS) {
        return std::nullopt;
      }
      code_point = (code_point << PAYLOAD_BITS) | (byte & static_cast<unsigned char>(~CONTINUATION_MASK));
    }
    if (code_point < form.minimum || code_point > MAX_CODE_POINT ||
        (code_point >= SURROGATES_BEGIN && code_point < SURROGATES_END)) {
      return std::nullopt;
    }
    return Decoded{code_point, form.length};
  }
  return std::nullopt;
}

void append_hex_byte(std::string& out, std::string_view prefix, char32_t value) {
  out += prefix;
  out += HEX_DIGITS[(value >> NIBBLE_BITS) & NIBBLE_MASK];
  out += HEX_DIGITS[value & NIBBLE_MASK];
}

// Walks `text` code point by code point; `escape` appends a character's replacement and
// returns true, or returns false to keep the character as it is.
template <class Escape>
std::string transcode(std::string_view text, Escape escape) {
  std::string out;
  // Enough when nothing is replaced; escapes and U+FFFD, three bytes for one, can still make the
  // string grow.
  out.reserve(text.size());
  while (!text.empty()) {
    const std::optional<Decoded> decoded = decode(text);
    if (!decoded) {
      out += REPLACEMENT;
      // Skips one byte, not the length the lead promised, so valid text after a broken sequence
      // survives: E2 82 41 gives two U+FFFD and then "A".
      text.remove_prefix(1);
      continue;
    }
    if (!escape(out, decoded->code_point)) {
      out += text.substr(0, decoded->length);
    }
    text.remove_prefix(decoded->length);
  }
  return out;
}

}  // namespace

std::string json_string(std::string_view text) {
  return '"' +
         transcode(text,
                   [](std::string& out, char32_t code_point) {
                     switch (code_point) {
                       case '"': out += "\\\""; return true;
                       case '\\': out += "\\\\"; return true;
                       case '\b': out += "\\b"; return true;
                       case '\f': out += "\\f"; return true;
                       case '\n': out += "\\n"; return true;
                       case '\r': out += "\\r"; return true;
                       case '\t': out += "\\t"; return true;
                       default: break;
                     }
                     if (code_point < FIRST_PRINTABLE || code_point == DELETE) {
                       append_hex_byte(out, "\\u00", code_point);
                       return true;
                     }
                     return false;
                   }) +
         '"';
}

std::string xml_text(std::string_view text) {
  constexpr char32_t NON_CHARACTER_FFFE = 0xFFFE;
  constexpr char32_t NON_CHARACTER_FFFF = 0xFFFF;
  return transcode(text, [](std::string& out, char32_t code_point) {
    switch (code_point) {
      case '&': out += "&amp;"; return true;
      case '<': out += "&lt;"; return true;
      case '>': out += "&gt;"; return true;
      case '"': out += "&quot;"; return true;
      case '\'': out += "&apos;"; return true;
      case '\t':
      case '\n':
      case '\r': return false;
      case NON_CHARACTER_FFFE:
      case NON_CHARACTER_FFFF: out += REPLACEMENT; return true;
      default: break;
    }
    // Tab, newline and carriage return have already returned. Unlike in json_string, DELETE passes
    // through unchanged, since XML 1.0 allows it.
    if (code_point < FIRST_PRINTABLE) {
      append_hex_byte(out, "\\x", code_point);
      return true;
    }
    return false;
  });
}

}  // namespace harness
