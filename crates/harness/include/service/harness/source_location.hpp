#pragma once
// SourceLocation: file, line and column of a call, captured by a defaulted argument.
// g++ 12 provides std::source_location; clang 14 with libstdc++ 12 does not, but has the
// builtins, so the harness takes whichever the compiler offers. Lines and columns count from 1.
// The column is the compiler's: clang names the call's first character, g++ its opening parenthesis.

#include <cstdint>
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace service::harness {

struct SourceLocation {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

#if defined(__cpp_lib_source_location)
  [[nodiscard]] static constexpr SourceLocation current(
      std::source_location where = std::source_location::current()) noexcept {
    return {where.file_name(), where.line(), where.column()};
  }
#elif defined(__has_builtin) && __has_builtin(__builtin_COLUMN)
  [[nodiscard]] static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                                        std::uint32_t line = __builtin_LINE(),
                                                        std::uint32_t column = __builtin_COLUMN()) noexcept {
    return {file, line, column};
  }
#else
#error "harness needs std::source_location or __builtin_COLUMN"
#endif

  friend constexpr bool operator==(const SourceLocation&, const SourceLocation&) noexcept = default;
};

}  // namespace service::harness
