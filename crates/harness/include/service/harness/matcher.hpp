#pragma once
// What a matcher is, for one's own: the Matcher and MatcherFor concepts, and the Description and
// Explanation a matcher writes to. matchers.hpp includes it, with the matchers the harness has.
//
// A matcher of one's own is a small copyable type with two const members (the Matcher and
// MatcherFor concepts):
//
//   struct IsEven {
//     void describe(harness::Description& out) const { out << "is even"; }
//     bool match(int value, harness::Explanation& why) const {
//       if (value % 2 != 0) why << "its remainder is " << value % 2;  // optional
//       return value % 2 == 0;
//     }
//   };
//
// describe() writes a predicate phrase ("is even", "has a size that is equal to 3"), which
// composite matchers build on. match() returns whether the value matches and may write why it
// did or did not; it is called again with a listening Explanation only after a mismatch, so it
// must give the same answer for the same value. Writes cost nothing while nobody listens; work
// done only to explain can wait for why.listening(). A matcher built from others calls
// why.explain(inner, part) to run one on a part, so that the part's own explanation follows in
// parentheses.

#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "service/harness/detail/value_text.hpp"

namespace service::harness {

// What a matcher writes: its description, or why a value did or did not match. Plain texts are
// written as they are, numbers in decimal; value() writes a value in its debug rendering (texts
// quoted, ranges bracketed), as a failed check shows values. With nobody listening, as while a
// check passes, every write is skipped.
class Description {
 public:
  explicit Description(detail::Text& out) noexcept : out_(&out) {}

  [[nodiscard]] bool listening() const noexcept { return out_ != nullptr; }

  Description& operator<<(std::string_view text) {
    if (start_writing()) {
      detail::append_raw(*out_, text);
    }
    return *this;
  }

  template <class Number>
  requires(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool> && !std::is_same_v<Number, char>) Description&
  operator<<(Number number) {
    if (start_writing()) {
      if constexpr (std::is_floating_point_v<Number>) {
        detail::append_floating(*out_, number);
      } else if constexpr (std::is_signed_v<Number>) {
        detail::append_signed(*out_, number);
      } else {
        detail::append_unsigned(*out_, number);
      }
    }
    return *this;
  }

  template <class T>
  Description& value(const T& shown) {
    if (start_writing()) {
      detail::write(*out_, shown);
    }
    return *this;
  }

  // Writes another matcher's description here.
  template <class M>
  Description& describe(const M& matcher) {
    if (out_ != nullptr) {
      matcher.describe(*this);
    }
    return *this;
  }

  // How many characters have been written: a matcher built from others compares it before and
  // after a part to see whether the part wrote anything.
  [[nodiscard]] std::size_t written() const;

 protected:
  // Text written only when something follows it: an explained part's opening parenthesis. Each
  // lives on the stack of the call that opened it, inside the one opened before.
  struct Pending {
    std::string_view text;
    const Pending* outer;
  };

  explicit Description(detail::Text* out) noexcept : out_(out) {}

  detail::Text* out_;
  const Pending* pending_ = nullptr;

 private:
  // Whether to write; writes what is pending first.
  bool start_writing() {
    if (out_ == nullptr) {
      return false;
    }
    if (pending_ != nullptr) {
      write_pending();
    }
    return true;
  }

  void write_pending();
};

// What match() writes to. A default Explanation listens to nothing: match(value, Explanation{})
// is the quiet test of a value.
class Explanation : public Description {
 public:
  Explanation() noexcept : Description(nullptr) {}
  explicit Explanation(detail::Text& out) noexcept : Description(&out) {}

  // Runs `matcher` on `part` and returns whether it matched. What the matcher explains follows
  // what is written so far, between `open` and `close`; when it explains nothing, neither is written.
  template <class M, class T>
  bool explain(const M& matcher, const T& part, std::string_view open = " (", std::string_view close = ")") {
    if (!listening()) {
      return static_cast<bool>(matcher.match(part, *this));
    }
    const Pending opened{open, pending_};
    pending_ = &opened;
    const bool matched = static_cast<bool>(matcher.match(part, *this));
    if (pending_ == &opened) {
      pending_ = opened.outer;  // the part wrote nothing
    } else {
      *this << close;
    }
    return matched;
  }
};

// A matcher: a copyable type that describes itself.
template <class M>
concept Matcher = std::copy_constructible<M> && requires(const M& matcher, Description& out) {
  matcher.describe(out);
};

// A matcher that can test a T.
template <class M, class T>
concept MatcherFor = Matcher<M> && requires(const M& matcher, const T& value, Explanation& why) {
  { matcher.match(value, why) } -> std::convertible_to<bool>;
};

}  // namespace service::harness
