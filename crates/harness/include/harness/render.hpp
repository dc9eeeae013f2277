#pragma once
// render(value): the debug text a failed check prints for a value. Texts are quoted and
// escaped, integers decimal, booleans true/false, optionals "nullopt" or "optional(v)", and
// any other type through its operator<<; a type with none prints "{?}".
// Kept to light includes: every test file pulls this in.

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace harness {
namespace detail {

std::string render_text(std::string_view text);
// `text` between `quote` characters, with the quote, backslashes and control bytes escaped.
std::string render_quoted(std::string_view text, char quote);
std::string render_char(char character);
std::string render_signed(std::intmax_t value);
std::string render_unsigned(std::uintmax_t value);
std::string render_floating(float value);
std::string render_floating(double value);
std::string render_floating(long double value);
std::string render_unprintable();
// Runs `write` on a string-backed stream, so headers here need no <ostream>.
std::string render_streamed(void (*write)(std::ostream&, const void*), const void* value);

template <class T>
concept Textual = std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<std::decay_t<T>, std::nullptr_t>;

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
concept OptionalLike = requires(const T& value) {
  typename T::value_type;
  { value.has_value() } -> std::same_as<bool>;
  *value;
};

template <class T>
void write_streamed(std::ostream& out, const void* value) {
  out << *static_cast<const T*>(value);
}

}  // namespace detail

template <class T>
[[nodiscard]] std::string render(const T& value) {
  if constexpr (detail::Textual<T>) {
    return detail::render_text(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return detail::render_char(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return detail::render_signed(value);
  } else if constexpr (std::is_integral_v<T>) {
    return detail::render_unsigned(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::render_floating(value);
  } else if constexpr (detail::OptionalLike<T>) {
    return value.has_value() ? "optional(" + render(*value) + ")" : std::string("nullopt");
  } else if constexpr (detail::Streamable<T>) {
    return detail::render_streamed(&detail::write_streamed<T>, &value);
  } else if constexpr (std::is_enum_v<T>) {
    return render(static_cast<std::underlying_type_t<T>>(value));
  } else {
    return detail::render_unprintable();
  }
}

}  // namespace harness
