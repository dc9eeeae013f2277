/*
 * Renders values into a Text, whose stream the append functions write to and from which
 * render_erased takes the finished string. Numbers become digits through std::to_chars before they
 * reach the stream, so its precision, base and locale leave them unchanged.
 */
#include "service/harness/render.hpp"

#include <array>
#include <charconv>
#include <string>

#include "authoring/debug_text.hpp"
#include "text/text.hpp"

namespace service::harness::detail {
namespace {

template <class Number>
std::string to_decimal(Number value) {
  std::array<char, 64> buffer{};
  // Without a precision, a floating value gets the shortest text that reads back as the same
  // value, so 0.1 gives "0.1".
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // to_chars writes no terminator, so the end comes from result.ptr.
  return {buffer.data(), result.ptr};
}

}  // namespace

void append_raw(Text& out, std::string_view text) { out.stream() << text; }

void append_quoted(Text& out, std::string_view text, char quote) { out.stream() << quoted_text(text, quote); }

void append_signed(Text& out, std::intmax_t value) { out.stream() << to_decimal(value); }

void append_unsigned(Text& out, std::uintmax_t value) { out.stream() << to_decimal(value); }

void append_floating(Text& out, float value) { out.stream() << to_decimal(value); }

void append_floating(Text& out, double value) { out.stream() << to_decimal(value); }

void append_floating(Text& out, long double value) { out.stream() << to_decimal(value); }

std::ostream& stream(Text& out) { return out.stream(); }

std::string render_erased(Writer write, const void* value) {
  Text text;
  write(text, value);
  return text.take();
}

}  // namespace service::harness::detail
