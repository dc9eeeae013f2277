#pragma once
// Context: while it lives, its text joins the report of any check that fails on this thread,
// after the texts of the contexts around it, so a row of a table says which row it is. It keeps
// a copy of the text, or of the parts of message(...) joined as it is made. Contexts nest like
// scopes and stay on the thread that made them. SERVICE_CAPTURE(expression) is one that says
// "expression = value".
//
//   const harness::Context row(harness::message("row ", i, " of ", path));
//   SERVICE_CAPTURE(retries);

#include <cstddef>
#include <string_view>

#include "service/harness/detail/unique_name.hpp"
#include "service/harness/message.hpp"

namespace service::harness {

class Context {
 public:
  // [[nodiscard]]: a Context that is not named ends where it is written, adding nothing.
  [[nodiscard]] explicit Context(std::string_view text);  // copied
  // The parts joined now, as the value they have here.
  template <std::size_t COUNT>
  [[nodiscard]] explicit Context(const detail::MessageParts<COUNT>& parts) : Context(parts, Composed{}) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&&) = delete;
  Context& operator=(Context&&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return {text_, size_}; }
  [[nodiscard]] const Context* outer() const noexcept { return outer_; }

 private:
  struct Composed {};
  Context(const detail::ComposedParts& parts, Composed /*tag*/);

  char* text_ = nullptr;
  std::size_t size_ = 0;
  const Context* outer_ = nullptr;
};

}  // namespace service::harness

// A Context that says "EXPRESSION = value", the value as a failed check shows it, as it is here.
#define SERVICE_CAPTURE(...)                                     \
  const ::service::harness::Context SERVICE_HARNESS_UNIQUE_NAME( \
      service_capture_, __COUNTER__)(::service::harness::message(#__VA_ARGS__ " = ", (__VA_ARGS__)))
