#pragma once
// detail::Text: the debug text of values being written (detail/value_text.hpp declares it
// opaque, so test files need no stream headers). It writes with the classic locale, whatever
// global locale a test sets.

#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace service::harness::detail {

class Text {
 public:
  Text() { out_.imbue(std::locale::classic()); }

  [[nodiscard]] std::ostream& stream() noexcept { return out_; }
  // The text written so far; the Text is empty after it.
  [[nodiscard]] std::string take() { return std::move(out_).str(); }

 private:
  std::ostringstream out_;
};

}  // namespace service::harness::detail
