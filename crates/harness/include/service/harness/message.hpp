#pragma once
// Message: a check's own message, the optional text after its values (check_eq(a, b, "after a
// restart")). It only views what it shows, which must outlive the check: a literal, any string,
// or the parts of message(...), passed straight to the check.
//
// message(parts...) joins texts as they are and other values in their debug rendering, and is
// composed only when the check fails: a check that holds formats nothing and allocates nothing.
//
//   harness::check_eq(read(file), expected, harness::message("row ", row, " of ", path));

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "service/harness/detail/value_text.hpp"

namespace service::harness {

struct Message {
  // Writes the message's parts, once its check has failed.
  using Composer = void (*)(detail::Text& out, const void* parts);

  std::string_view text{};
  const void* parts = nullptr;
  Composer compose = nullptr;  // set: the message is the parts it writes, and `text` is empty

  constexpr Message() noexcept = default;
  // Implicit on purpose: a check takes its message as a plain text argument.
  template <class Text>
  requires std::is_convertible_v<const Text&, std::string_view>
  constexpr Message(const Text& message) noexcept : text(message) {}
  constexpr Message(const void* message_parts, Composer composer) noexcept : parts(message_parts), compose(composer) {}
};

namespace detail {

// One part of a message: a value and the function that writes it.
struct MessagePart {
  const void* value = nullptr;
  Writer write = nullptr;
};

// A text or a character as it is; any other value in its debug rendering.
template <class T>
void write_message_part(Text& out, const void* value) {
  if constexpr (Textual<T>) {
    append_raw(out, std::string_view(*static_cast<const T*>(value)));
  } else if constexpr (std::is_same_v<T, char>) {
    append_raw(out, std::string_view(static_cast<const char*>(value), 1));
  } else {
    write(out, *static_cast<const T*>(value));
  }
}

template <std::size_t COUNT>
struct MessageParts {
  std::array<MessagePart, COUNT> parts;

  static void compose(Text& out, const void* self) {
    for (const MessagePart& part : static_cast<const MessageParts*>(self)->parts) {
      part.write(out, part.value);
    }
  }

  // Views this object: pass it to the check in the same expression that makes it.
  operator Message() const& noexcept { return {this, &compose}; }  // NOLINT(google-explicit-constructor)
};

}  // namespace detail

// The parts are viewed, never copied, and written only when the check they go to fails.
template <class... Parts>
[[nodiscard]] detail::MessageParts<sizeof...(Parts)> message(const Parts&... parts) noexcept {
  return {{detail::MessagePart{&parts, &detail::write_message_part<Parts>}...}};
}

}  // namespace service::harness
