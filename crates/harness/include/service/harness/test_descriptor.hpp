#pragma once
// TestDescriptor: one registered test, built at compile time and never modified. A registry is
// a constant array of them; the harness sorts by name, so the array's order does not matter.
// It carries what the harness uses: the name and where it is written, the function, whether it
// is ignored (and why), whether it is expected to fail, its tags, and its own time limit.

#include <cstdint>
#include <string_view>

#include "service/harness/source_location.hpp"

namespace service::harness {

enum class Expectation : std::uint8_t { Pass, Fail };

using TestFunction = void (*)();

// A test's name and where it is written. Converting from the string literal captures the
// literal's own position, so the span covers the name's characters inside the quotes.
struct TestName {
  std::string_view text;
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t start_column = 0;  // first character of the name
  std::uint32_t end_column = 0;    // just past its last character

  // Implicit on purpose: a registry entry writes the name as a plain literal.
  constexpr TestName(const char* literal, SourceLocation where = SourceLocation::current()) noexcept
      : text(literal),
        file(where.file),
        line(where.line),
        start_column(where.column + 1),  // past the opening quote
        end_column(start_column + static_cast<std::uint32_t>(text.size())) {}

  // A name built from others (a table's row), recorded at `where`; `text` must outlive the run.
  [[nodiscard]] static constexpr TestName derived(std::string_view text, SourceLocation where) noexcept {
    TestName name("", where);
    name.text = text;
    name.start_column = where.column;
    name.end_column = where.column;
    return name;
  }
};

struct TestDescriptor {
  TestName name;  // required
  TestFunction function = nullptr;
  bool ignored = false;
  std::string_view ignore_message{};
  Expectation expected = Expectation::Pass;
  std::string_view tags{};  // "[slow][db]": each tag's name in square brackets, selected by --tag
  // A test running longer fails, whatever --timeout says (0: --timeout's limit, if any). Whole
  // seconds, as --timeout takes them, up to a year and a day.
  std::uint32_t timeout_seconds = 0;
};

}  // namespace service::harness
