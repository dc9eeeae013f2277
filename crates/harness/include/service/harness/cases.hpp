#pragma once
// Generated cases: a list of values, or the product of several lists, as a constant table that
// SERVICE_TEST_ROWS makes a test per case of (and for_each_row runs over), each named after its
// values rather than its index: listed, filtered, rerun and discovered by CTest like any test.
// A case's name is its values joined by ',', texts and characters as they are and any other
// value as a failed check shows it; two cases of one table must not be named alike.
//
//   constexpr auto SIZES = harness::values(0, 1, 1000);
//   constexpr auto GRID = harness::product(harness::values(0, 1), harness::values('x', 'y'));
//   SERVICE_TEST_ROWS("resize", SIZES, int size) { ... }  // resize/0, resize/1, resize/1000
//   SERVICE_TEST_ROWS("grid", GRID, const std::tuple<int, char>& row) {
//     const auto& [number, letter] = row;  // grid/0,x grid/0,y grid/1,x grid/1,y
//   }

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "service/harness/message.hpp"
#include "service/harness/render.hpp"

namespace service::harness {

template <class Row, std::size_t COUNT>
struct Cases {
  std::array<Row, COUNT> rows;

  [[nodiscard]] constexpr std::size_t size() const noexcept { return COUNT; }
  [[nodiscard]] constexpr const Row& operator[](std::size_t index) const noexcept { return rows[index]; }
  [[nodiscard]] constexpr const Row* begin() const noexcept { return rows.data(); }
  [[nodiscard]] constexpr const Row* end() const noexcept { return rows.data() + COUNT; }

  // Case `index`'s name: "1000", "0,x".
  [[nodiscard]] std::string case_name(std::size_t index) const { return named(rows[index]); }

 private:
  static constexpr std::string_view SEPARATOR = ",";

  template <class T>
  static std::string named(const T& value) {
    return detail::render_erased(&detail::write_message_part<T>, &value);
  }
  template <class... Values>
  static std::string named(const std::tuple<Values...>& values) {
    std::string name;
    std::apply(
        [&name](const Values&... each) {
          bool first = true;  // by position, not by what is written so far: a value may be ""
          ((name += (first ? std::string() : std::string(SEPARATOR)) + named(each), first = false), ...);
        },
        values);
    return name;
  }
};

// The values, in order, of the first one's type.
template <class T, std::convertible_to<T>... More>
[[nodiscard]] constexpr Cases<T, 1 + sizeof...(More)> values(const T& first, const More&... more) {
  return {{{first, static_cast<T>(more)...}}};
}

namespace detail {

// Which value of list `list` the product's case `index` takes: the last list varies fastest.
template <std::size_t LISTS>
[[nodiscard]] constexpr std::size_t product_digit(std::size_t index, const std::array<std::size_t, LISTS>& counts,
                                                  std::size_t list) noexcept {
  std::size_t stride = 1;
  for (std::size_t later = list + 1; later < LISTS; ++later) {
    stride *= counts[later];
  }
  return index / stride % counts[list];
}

}  // namespace detail

// Every combination of one value from each list, as a tuple: the first list's first value with
// each of the rest, and so on.
template <class... Rows, std::size_t... COUNTS>
[[nodiscard]] constexpr Cases<std::tuple<Rows...>, (COUNTS * ... * 1)> product(const Cases<Rows, COUNTS>&... lists) {
  constexpr std::size_t TOTAL = (COUNTS * ... * 1);
  constexpr std::array<std::size_t, sizeof...(Rows)> COUNT_OF{COUNTS...};
  const auto row = [&](std::size_t index) {
    return [&]<std::size_t... LIST>(std::index_sequence<LIST...> /*lists*/) {
      return std::tuple<Rows...>(lists[detail::product_digit(index, COUNT_OF, LIST)]...);
    }
    (std::index_sequence_for<Rows...>{});
  };
  return [&]<std::size_t... INDEX>(std::index_sequence<INDEX...> /*cases*/) {
    return Cases<std::tuple<Rows...>, TOTAL>{{{row(INDEX)...}}};
  }
  (std::make_index_sequence<TOTAL>{});
}

}  // namespace service::harness
