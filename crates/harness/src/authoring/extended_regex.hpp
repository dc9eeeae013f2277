#pragma once
// ExtendedRegex: a POSIX extended regular expression (as grep -E reads it), compiled once, with
// '^' and '$' matching at every line and '.' never matching a newline. It searches text of any
// bytes, NUL included, with the system's matcher, which keeps its state on the heap: a long text
// cannot exhaust the calling thread's stack.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace service::harness {

class ExtendedRegex {
 public:
  // The compiled expression, or why `pattern` is none (the system's words).
  [[nodiscard]] static std::variant<ExtendedRegex, std::string> compile(std::string_view pattern);

  // Whether the expression matches somewhere in `text`.
  [[nodiscard]] bool found_in(std::string_view text) const noexcept;

 private:
  struct Compiled;
  struct Release {
    void operator()(Compiled* compiled) const noexcept;
  };
  explicit ExtendedRegex(std::unique_ptr<Compiled, Release> compiled) noexcept : compiled_(std::move(compiled)) {}

  std::unique_ptr<Compiled, Release> compiled_;
};

}  // namespace service::harness
