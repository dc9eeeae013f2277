#pragma once
// render(value): a value's debug text, as a failed check and a matcher print it. A program's own
// rendering comes first: a ValuePrinter<T> specialization, or a print_value(std::ostream&, const T&)
// in T's namespace. Otherwise texts are quoted and escaped, characters quoted with '', integers in
// decimal, booleans true/false, optionals "nullopt" or "optional(v)", variants "variant(i: v)",
// durations with their unit (ns, us, ms, s, min, h, d; else "[num/den]s": "3[1/60]s"), any other type
// through its operator<<, ranges "[a, b]", pairs and tuples "(a, b)", enums as their number; a
// type with none of these prints "{?}". Values render with the classic locale, whatever global
// locale a test sets.
//
//   harness::check_eq(harness::render(std::optional<int>(3)), "optional(3)");

#include <string>

#include "service/harness/detail/value_text.hpp"

namespace service::harness {
namespace detail {

// The text that `write` makes of `value`: compiled once, for every type.
[[nodiscard]] std::string render_erased(Writer write, const void* value);

}  // namespace detail

template <class T>
[[nodiscard]] std::string render(const T& value) {
  return detail::render_erased(&detail::write_erased<T>, &value);
}

}  // namespace service::harness
