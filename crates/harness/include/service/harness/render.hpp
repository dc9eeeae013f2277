#pragma once
// render(value): a value's debug text as a failed check prints it (see value_text.hpp).

#include <locale>
#include <sstream>
#include <string>

#include "service/harness/value_text.hpp"

namespace service::harness {
namespace detail {

// Values render with the classic locale, whatever global locale a test sets.
class Text {
 public:
  Text() { out.imbue(std::locale::classic()); }

  std::ostringstream out;
};

}  // namespace detail

template <class T>
[[nodiscard]] std::string render(const T& value) {
  detail::Text text;
  detail::write(text, value);
  return std::move(text.out).str();
}

}  // namespace service::harness
