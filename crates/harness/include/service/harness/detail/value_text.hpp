#pragma once
// How a value's debug text is written (the rules are in render.hpp): one template that picks the
// rendering for a type, writing into a Text through a few out-of-line appenders. Every test file
// pulls this in, so it keeps to light headers: Text is opaque here, defined where it is written.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <type_traits>
#include <utility>

namespace service::harness {

// A program's own rendering of a type it cannot give a print_value (one of the standard
// library's, or a third party's): a specialization with `static void print(std::ostream&, const T&)`.
template <class T>
struct ValuePrinter {};

}  // namespace service::harness

namespace service::harness::detail {

class Text;  // the text being written, opaque to test files

void append_raw(Text& out, std::string_view text);
void append_quoted(Text& out, std::string_view text, char quote);
void append_signed(Text& out, std::intmax_t value);
void append_unsigned(Text& out, std::uintmax_t value);
void append_floating(Text& out, float value);
void append_floating(Text& out, double value);
void append_floating(Text& out, long double value);
std::ostream& stream(Text& out);

template <class T>
concept SpecializedPrinter = requires(std::ostream& out, const T& value) {
  ValuePrinter<T>::print(out, value);
};

// Stops the unqualified lookup of print_value here, so that only a print_value found through
// the type's own namespace (argument-dependent lookup) is a program's rendering of it.
void print_value() = delete;

template <class T>
concept OwnPrinter = requires(std::ostream& out, const T& value) {
  print_value(out, value);
};

template <class T>
concept DurationLike = requires(const T& value) {
  typename T::rep;
  typename T::period;
  requires std::is_arithmetic_v<typename T::rep>;
  requires std::is_same_v<decltype(value.count()), typename T::rep>;
  T::period::num;
  T::period::den;
};

// A duration's unit, in ASCII ("us" for microseconds); empty for a period it has no name for.
[[nodiscard]] constexpr std::string_view duration_unit(std::intmax_t num, std::intmax_t den) noexcept {
  constexpr std::intmax_t THOUSAND = 1000;
  constexpr std::intmax_t MINUTE = 60;
  constexpr std::intmax_t HOUR = 60 * MINUTE;
  constexpr std::intmax_t DAY = 24 * HOUR;
  if (num == 1) {
    switch (den) {
      case THOUSAND* THOUSAND* THOUSAND: return "ns";
      case THOUSAND* THOUSAND: return "us";
      case THOUSAND: return "ms";
      case 1: return "s";
      default: return "";
    }
  }
  if (den != 1) {
    return "";
  }
  switch (num) {
    case MINUTE: return "min";
    case HOUR: return "h";
    case DAY: return "d";
    default: return "";
  }
}

template <class T>
concept Textual =
    std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t>;

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
concept OptionalLike = requires(const T& value) {
  typename T::value_type;
  requires std::is_same_v<decltype(value.has_value()), bool>;
  *value;
};

template <class T>
concept VariantLike = requires(const T& value) {
  requires std::is_convertible_v<decltype(value.index()), std::size_t>;
  requires std::is_same_v<decltype(value.valueless_by_exception()), bool>;
};

template <class T>
concept RangeLike = requires(const T& value) {
  value.begin() != value.end();
  *value.begin();
};

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
};

template <class T>
void write(Text& out, const T& value);

template <class T, std::size_t... INDEX>
void write_tuple(Text& out, const T& value, std::index_sequence<INDEX...> /*indices*/) {
  append_raw(out, "(");
  ((append_raw(out, INDEX == 0 ? "" : ", "), write(out, get<INDEX>(value))), ...);
  append_raw(out, ")");
}

template <class T>
void write(Text& out, const T& value) {
  if constexpr (SpecializedPrinter<T>) {
    ValuePrinter<T>::print(stream(out), value);
  } else if constexpr (OwnPrinter<T>) {
    print_value(stream(out), value);
  } else if constexpr (Textual<T> && std::is_pointer_v<T>) {
    if (value == nullptr) {
      append_raw(out, "nullptr");
    } else {
      append_quoted(out, std::string_view(value), '"');
    }
  } else if constexpr (Textual<T>) {
    append_quoted(out, std::string_view(value), '"');
  } else if constexpr (std::is_same_v<T, bool>) {
    append_raw(out, value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, char>) {
    append_quoted(out, std::string_view(&value, 1), '\'');
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_signed(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    append_unsigned(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_floating(out, value);
  } else if constexpr (OptionalLike<T>) {
    if (!value.has_value()) {
      append_raw(out, "nullopt");
      return;
    }
    append_raw(out, "optional(");
    write(out, *value);
    append_raw(out, ")");
  } else if constexpr (VariantLike<T>) {
    if (value.valueless_by_exception()) {
      append_raw(out, "variant(valueless)");
      return;
    }
    append_raw(out, "variant(");
    append_unsigned(out, value.index());
    append_raw(out, ": ");
    visit([&out](const auto& alternative) { write(out, alternative); }, value);
    append_raw(out, ")");
  } else if constexpr (DurationLike<T>) {
    write(out, value.count());
    if (constexpr std::string_view UNIT = duration_unit(T::period::num, T::period::den); !UNIT.empty()) {
      append_raw(out, UNIT);
    } else {  // "[num/den]s", or "[num]s" for a whole number of seconds
      append_raw(out, "[");
      append_signed(out, T::period::num);
      if constexpr (T::period::den != 1) {
        append_raw(out, "/");
        append_signed(out, T::period::den);
      }
      append_raw(out, "]s");
    }
  } else if constexpr (Streamable<T>) {
    stream(out) << value;
  } else if constexpr (RangeLike<T>) {
    append_raw(out, "[");
    bool first = true;
    for (const auto& element : value) {
      append_raw(out, first ? "" : ", ");
      first = false;
      write(out, element);
    }
    append_raw(out, "]");
  } else if constexpr (TupleLike<T>) {
    write_tuple(out, value, std::make_index_sequence<std::tuple_size<T>::value>{});
  } else if constexpr (std::is_enum_v<T>) {
    write(out, static_cast<std::underlying_type_t<T>>(value));
  } else {
    append_raw(out, "{?}");
  }
}

// A value with the function that writes it, so that the failure path is compiled once.
using Writer = void (*)(Text& out, const void* value);

template <class T>
void write_erased(Text& out, const void* value) {
  write(out, *static_cast<const T*>(value));
}

}  // namespace service::harness::detail
