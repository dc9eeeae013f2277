#pragma once
// Context: while it lives, its text joins the report of any check that fails on this thread,
// after the texts of the contexts around it, so a row of a table says which row it is. It keeps
// a copy of the text. Contexts nest like scopes and stay on the thread that made them.
//
//   const harness::Context row("row " + std::to_string(i));

#include <cstddef>
#include <string_view>

namespace service::harness {

class Context {
 public:
  // [[nodiscard]]: a Context that is not named ends where it is written, adding nothing.
  [[nodiscard]] explicit Context(std::string_view text);  // copied
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&&) = delete;
  Context& operator=(Context&&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return {text_, size_}; }
  [[nodiscard]] const Context* outer() const noexcept { return outer_; }

 private:
  char* text_;
  std::size_t size_;
  const Context* outer_;
};

}  // namespace service::harness
