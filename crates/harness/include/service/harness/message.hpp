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

namespace detail {

// The parts of message(...), led by the function that writes them.
struct ComposedParts {
  void (*compose)(Text& out, const ComposedParts& parts) = nullptr;
};

}  // namespace detail

// Two words, as small as the text it views: a check passes one on every call.
class Message {
 public:
  constexpr Message() noexcept = default;
  // Implicit on purpose: a check takes its message as a plain text argument.
  template <class Text>
  requires std::is_convertible_v<const Text&, std::string_view>
  constexpr Message(const Text& message) noexcept : Message(std::string_view(message), TEXT) {}
  // Implicit on purpose: message(...) goes where a text would.
  constexpr Message(const detail::ComposedParts& parts) noexcept : viewed_{.composed = &parts}, size_(COMPOSED) {}

  // Whether it is the parts of message(...), written only when its check fails.
  [[nodiscard]] constexpr bool composed() const noexcept { return size_ == COMPOSED; }
  // The plain text; empty for composed parts.
  [[nodiscard]] constexpr std::string_view text() const noexcept {
    return composed() ? std::string_view() : std::string_view(viewed_.text, size_);
  }
  // The composed parts; call only when composed().
  [[nodiscard]] constexpr const detail::ComposedParts& parts() const noexcept { return *viewed_.composed; }

 private:
  static constexpr std::size_t COMPOSED = static_cast<std::size_t>(-1);  // no text is that long
  struct Text {};
  static constexpr Text TEXT{};

  constexpr Message(std::string_view text, Text /*tag*/) noexcept : viewed_{.text = text.data()}, size_(text.size()) {}

  union Viewed {
    const char* text;  // while size_ is a text's length
    const detail::ComposedParts* composed;
  };
  Viewed viewed_{.text = nullptr};
  std::size_t size_ = 0;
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
  if constexpr (Textual<T> && std::is_pointer_v<T>) {
    const T text = *static_cast<const T*>(value);
    append_raw(out, text == nullptr ? std::string_view("nullptr") : std::string_view(text));
  } else if constexpr (Textual<T>) {
    append_raw(out, std::string_view(*static_cast<const T*>(value)));
  } else if constexpr (std::is_same_v<T, char>) {
    append_raw(out, std::string_view(static_cast<const char*>(value), 1));
  } else {
    write(out, *static_cast<const T*>(value));
  }
}

template <std::size_t COUNT>
struct MessageParts : ComposedParts {
  std::array<MessagePart, COUNT> parts;

  static void write_parts(Text& out, const ComposedParts& self) {
    for (const MessagePart& part : static_cast<const MessageParts&>(self).parts) {
      part.write(out, part.value);
    }
  }
};

// Writes a composed message's parts; a Writer, for render_erased.
inline void write_composed(Text& out, const void* parts) {
  const auto& composed = *static_cast<const ComposedParts*>(parts);
  composed.compose(out, composed);
}

}  // namespace detail

// The parts are viewed, never copied, and written only when the check they go to fails: pass
// the result straight to the check, in the same expression.
template <class... Parts>
[[nodiscard]] detail::MessageParts<sizeof...(Parts)> message(const Parts&... parts) noexcept {
  return {{&detail::MessageParts<sizeof...(Parts)>::write_parts},
          {{detail::MessagePart{&parts, &detail::write_message_part<Parts>}...}}};
}

}  // namespace service::harness
