/*
 * Decodes and checks UTF-8, and builds whole strings with the sink writers of the header. Decoding
 * takes one sequence at a time and reports its length, by which callers advance. The string
 * functions mostly hand a std::string as the sink to an append template, so their output matches
 * what other sinks receive.
 */
#include "text/text.hpp"

#include <array>

namespace service::harness {
namespace text {

// The text must not be empty, since its first byte is read before any size check; callers loop
// only while bytes remain.
std::optional<Decoded> decode(std::string_view text) noexcept {
  struct Form {
    unsigned char lead_mask;
    unsigned char lead_bits;
    std::size_t length;
    char32_t minimum;
  };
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

  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < FORMS[1].minimum) {
    return Decoded{lead, 1};  // ASCII, by far the most common
  }
  // The lead patterns exclude one another, so once one matches, a failure is final and no later
  // form is tried.
  for (const Form& form : FORMS) {
    if ((lead & form.lead_mask) != form.lead_bits) {
      continue;
    }
    if (text.size() < form.length) {
      return std::nullopt;
    }
    // The lead's payload bits come first, then six from each following byte: E2 82 AC gives 0x2,
    // then 0x82, then 0x20AC.
    char32_t code_point = lead & static_cast<unsigned char>(~form.lead_mask);
    for (std::size_t i = 1; i < form.length; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if ((byte & CONTINUATION_MASK) != CONTINUATION_BITS) {
        return std::nullopt;
      }
      code_point = (code_point << PAYLOAD_BITS) | (byte & static_cast<unsigned char>(~CONTINUATION_MASK));
    }
    // The minimum refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes
    // must reach.
    if (code_point < form.minimum || code_point > MAX_CODE_POINT ||
        (code_point >= SURROGATES_BEGIN && code_point < SURROGATES_END)) {
      return std::nullopt;
    }
    return Decoded{code_point, form.length};
  }
  // No form matched: the lead is a continuation byte (0x80 to 0xBF) or is 0xF8 or above.
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < FIRST_NON_ASCII) {  // most names: no call per byte
      text.remove_prefix(1);
      continue;
    }
    const std::optional<Decoded> decoded = decode(text);
    if (!decoded) {
      return false;
    }
    text.remove_prefix(decoded->length);
  }
  return true;
}

}  // namespace text

// Works byte by byte, so the length is kept but different texts can share a name: "a/b" and "a b"
// both give "a_b".
std::string file_name_text(std::string_view text, text::Dots dots) {
  std::string name;
  name.reserve(text.size());
  for (const char character : text) {
    const bool plain = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                       (character >= '0' && character <= '9') || character == '-' || character == '_' ||
                       (character == '.' && dots == text::Dots::Kept);
    name += plain ? character : '_';
  }
  return name;
}

std::string unsigned_text(std::uint64_t value) {
  std::string text;
  text::append_decimal(text, value);
  return text;
}

std::string signed_text(std::int64_t value) {
  std::string text(value < 0 ? "-" : "");
  // The magnitude in unsigned arithmetic, which holds the most negative value too.
  text::append_decimal(text, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
  return text;
}

// Sums the sizes first so that the result is allocated at most once.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) {
    size += piece.size();
  }
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) {
    text += piece;
  }
  return text;
}

std::string json_string(std::string_view text) {
  std::string out;
  // Room for the two quotes and text without escapes; escapes may still make it grow.
  out.reserve(text.size() + 2);
  out.append("\"");
  text::append_json(out, text);
  out.append("\"");
  return out;
}

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  text::append_xml(out, text);
  return out;
}

// Past the limit, size exceeds twice KEPT, so head stays below tail and both indexes are in range.
// For 4097 ASCII bytes, head is 2048 and tail 2049, and the note says 1 of 4097 bytes was left
// out. The note comes on top of the kept halves, so the result can exceed MAX_VALUE_TEXT.
std::string bounded_value_text(std::string text) {
  if (text.size() <= MAX_VALUE_TEXT) {
    return text;
  }
  constexpr std::size_t KEPT = MAX_VALUE_TEXT / 2;
  constexpr std::size_t MAX_CONTINUATION_BYTES = 3;  // after a UTF-8 sequence's first byte
  // The head ends, and the tail starts, before a character's first byte, never inside it.
  std::size_t head = KEPT;
  // The step limit matters for text that is not UTF-8: a long run of continuation bytes moves the
  // cut by three at most.
  for (std::size_t step = 0; step < MAX_CONTINUATION_BYTES && text::is_continuation_byte(text[head]); ++step) {
    --head;
  }
  std::size_t tail = text.size() - KEPT;
  for (std::size_t step = 0; step < MAX_CONTINUATION_BYTES && text::is_continuation_byte(text[tail]); ++step) {
    ++tail;
  }
  std::string shown = text.substr(0, head);
  shown += "<... ";
  text::append_decimal(shown, tail - head);
  shown += " of ";
  text::append_decimal(shown, text.size());
  shown += " bytes left out ...>";
  shown.append(text, tail);
  return shown;
}

std::string quoted_text(std::string_view text, char quote, text::InvalidUtf8 invalid) {
  std::string out;
  text::append_quoted(out, text, quote, invalid);
  return out;
}

}  // namespace service::harness
