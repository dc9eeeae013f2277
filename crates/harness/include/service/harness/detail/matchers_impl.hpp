#pragma once
// The machinery behind matchers.hpp, which a test file need not read: the matcher types the
// public functions return, how each describes itself and explains a mismatch, and the
// out-of-line, cold report of a failed expect_that or check_that, so that a passing one costs its
// match alone.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "service/harness/check.hpp"
#include "service/harness/matcher.hpp"

namespace service::harness::detail {

template <Relation RELATION, class L, class R>
concept Relates = (PlainInteger<L> && PlainInteger<R>) ||
                  (RELATION == Relation::Equal && requires(const L& left, const R& right) { left == right; }) ||
                  (RELATION == Relation::NotEqual && requires(const L& left, const R& right) { left != right; }) ||
                  (RELATION == Relation::Less && requires(const L& left, const R& right) { left < right; }) ||
                  (RELATION == Relation::LessEqual && requires(const L& left, const R& right) { left <= right; }) ||
                  (RELATION == Relation::Greater && requires(const L& left, const R& right) { left > right; }) ||
                  (RELATION == Relation::GreaterEqual && requires(const L& left, const R& right) { left >= right; });

[[nodiscard]] constexpr std::string_view relation_phrase(Relation relation) noexcept {
  switch (relation) {
    case Relation::Equal: return "is equal to ";
    case Relation::NotEqual: return "is not equal to ";
    case Relation::Less: return "is less than ";
    case Relation::LessEqual: return "is less than or equal to ";
    case Relation::Greater: return "is greater than ";
    case Relation::GreaterEqual: return "is greater than or equal to ";
  }
  return "is related to ";
}

// eq, ne, lt, le, gt, ge: the value compared with `expected` as the checks compare (integers by
// value across signedness; two C strings refused). E is a reference for expect_that's own.
template <Relation RELATION, class E>
struct RelationMatcher {
  E expected;

  void describe(Description& out) const { (out << relation_phrase(RELATION)).value(expected); }

  template <class T>
  requires Relates<RELATION, T, std::remove_cvref_t<E>>
  [[nodiscard]] bool match(const T& value, Explanation& /*why*/) const { return holds<RELATION>(value, expected); }
};

// The matcher a value given to a matcher stands for: itself when it is a matcher, else equality
// with a copy of it.
template <class V>
using MatcherType =
    std::conditional_t<Matcher<std::decay_t<V>>, std::decay_t<V>, RelationMatcher<Relation::Equal, std::decay_t<V>>>;

template <class V>
[[nodiscard]] constexpr MatcherType<V> as_matcher(V&& given) {
  return MatcherType<V>{std::forward<V>(given)};
}

// Several matchers kept together, each reachable by its position.
template <std::size_t INDEX, class M>
struct Slot {
  M matcher;
};

template <class Indices, class... Ms>
struct PackOf;

template <std::size_t... INDEX, class... Ms>
struct PackOf<std::index_sequence<INDEX...>, Ms...> : Slot<INDEX, Ms>... {
  template <class... Given>
  constexpr explicit PackOf(std::in_place_t /*tag*/, Given&&... given)
      : Slot<INDEX, Ms>{as_matcher(std::forward<Given>(given))}... {}

  // Calls visit(index, matcher) in order while it returns true; true when every call did.
  template <class Visit>
  bool all(Visit&& visit) const {
    return (visit(INDEX, static_cast<const Slot<INDEX, Ms>&>(*this).matcher) && ...);
  }

  // What visit(matcher) returns for the matcher at `index`, which is below the number of matchers.
  template <class Visit>
  bool at(std::size_t index, Visit&& visit) const {
    bool result = false;
    static_cast<void>(
        ((index == INDEX && (result = visit(static_cast<const Slot<INDEX, Ms>&>(*this).matcher), true)) || ...));
    return result;
  }

  // "[first, second, ...]": each matcher's description.
  void describe_list(Description& out) const {
    out << "[";
    all([&out](std::size_t index, const auto& matcher) {
      (out << (index == 0 ? "" : ", ")).describe(matcher);
      return true;
    });
    out << "]";
  }
};

template <class... Ms>
using Matchers = PackOf<std::index_sequence_for<Ms...>, Ms...>;

template <class T>
concept Range = requires(const T& value) {
  std::begin(value) != std::end(value);
};

// A range's number of elements: its size() where it has one, else counted.
template <Range T>
[[nodiscard]] std::size_t size_of(const T& range) {
  if constexpr (std::is_array_v<T>) {
    return std::extent_v<T>;
  } else if constexpr (requires { static_cast<std::size_t>(range.size()); }) {
    return static_cast<std::size_t>(range.size());
  } else {
    std::size_t count = 0;
    for (auto at = std::begin(range); at != std::end(range); ++at) {
      ++count;
    }
    return count;
  }
}

// "3 elements", "1 element".
inline Description& write_count(Description& out, std::size_t count) {
  return out << count << (count == 1 ? " element" : " elements");
}

struct IsEmpty {
  void describe(Description& out) const { out << "is empty"; }

  template <Range T>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    const bool empty = std::begin(value) == std::end(value);
    if (!empty && why.listening()) {
      why << "its size is " << size_of(value);
    }
    return empty;
  }
};

template <class M>
struct SizeIs {
  M size;

  void describe(Description& out) const { (out << "has a size that ").describe(size); }

  template <Range T>
  requires MatcherFor<M, std::size_t>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    const std::size_t count = size_of(value);
    why << "its size is " << count;
    return why.explain(size, count);
  }
};

template <class M>
struct Contains {
  M element;

  void describe(Description& out) const { (out << "contains an element that ").describe(element); }

  template <Range T>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    std::size_t index = 0;
    for (const auto& item : value) {
      Explanation quiet;
      if (element.match(item, quiet)) {
        if (why.listening()) {
          (why << "element " << index << " is ").value(item) << ", which matches";
          why.explain(element, item);
        }
        return true;
      }
      ++index;
    }
    if (index == 0) {
      why << "it is empty";
    } else if (index == 1) {
      why << "its only element does not match";
    } else {
      write_count(why << "none of its ", index) << " matches";
    }
    return false;
  }
};

template <class M>
struct Each {
  M element;

  void describe(Description& out) const { (out << "each element ").describe(element); }

  template <Range T>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    std::size_t index = 0;
    for (const auto& item : value) {
      Explanation quiet;
      if (!element.match(item, quiet)) {
        if (why.listening()) {
          (why << "element " << index << " is ").value(item);
          why.explain(element, item);
        }
        return false;
      }
      ++index;
    }
    return true;
  }
};

// elements_are's and unordered_elements_are's description: "has 3 elements, in order: [...]".
template <class Elements>
void describe_elements(Description& out, const Elements& elements, std::size_t count, std::string_view order) {
  if (count == 0) {
    out << "is empty";
  } else {
    write_count(out << "has ", count) << order;
    elements.describe_list(out);
  }
}

// Whether `value` has `count` elements; says how many it has when not.
template <Range T>
[[nodiscard]] bool has_count(const T& value, std::size_t count, Explanation& why) {
  const std::size_t actual = size_of(value);
  if (actual != count) {
    write_count(why << "it has ", actual);
  }
  return actual == count;
}

template <class... Ms>
struct ElementsAre {
  static constexpr std::size_t COUNT = sizeof...(Ms);

  Matchers<Ms...> elements;

  void describe(Description& out) const { describe_elements(out, elements, COUNT, ", in order: "); }

  template <Range T>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    if (!has_count(value, COUNT, why)) {
      return false;
    }
    std::size_t index = 0;
    for (const auto& item : value) {
      const bool matched = elements.at(index, [&item](const auto& matcher) {
        Explanation quiet;
        return static_cast<bool>(matcher.match(item, quiet));
      });
      if (!matched) {
        if (why.listening()) {
          (why << "element " << index << " is ").value(item);
          elements.at(index, [&item, &why](const auto& matcher) {
            (why << ", which does not match: ").describe(matcher);
            return why.explain(matcher, item);
          });
        }
        return false;
      }
      ++index;
    }
    return true;
  }
};

// The largest number of elements that can each be paired with a matcher of their own, given
// which element matches which matcher (`table[element * count + matcher]`), found by augmenting
// paths. `element_of` and `visited` are the caller's room for `count` entries each.
[[nodiscard]] std::size_t pair_up(const bool* table, std::size_t count, std::size_t* element_of,
                                  bool* visited) noexcept;

template <class... Ms>
struct UnorderedElementsAre {
  static constexpr std::size_t COUNT = sizeof...(Ms);

  Matchers<Ms...> elements;

  void describe(Description& out) const { describe_elements(out, elements, COUNT, ", in any order: "); }

  template <Range T>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    if (!has_count(value, COUNT, why)) {
      return false;
    }
    if constexpr (COUNT == 0) {
      return true;
    } else {
      bool table[COUNT * COUNT] = {};
      std::size_t element = 0;
      for (const auto& item : value) {
        elements.all([&table, &item, element](std::size_t matcher_index, const auto& matcher) {
          Explanation quiet;
          table[element * COUNT + matcher_index] = static_cast<bool>(matcher.match(item, quiet));
          return true;
        });
        ++element;
      }
      std::size_t element_of[COUNT];
      bool visited[COUNT];
      const std::size_t paired = pair_up(table, COUNT, element_of, visited);
      if (paired != COUNT && why.listening()) {
        explain_unpaired(value, table, paired, why);
      }
      return paired == COUNT;
    }
  }

 private:
  // Names a matcher that no element matches, else an element that matches no matcher, else how
  // many elements could be paired.
  template <class T>
  void explain_unpaired(const T& value, const bool* table, std::size_t paired, Explanation& why) const {
    for (std::size_t matcher = 0; matcher < COUNT; ++matcher) {
      bool matched = false;
      for (std::size_t element = 0; element < COUNT; ++element) {
        matched = matched || table[element * COUNT + matcher];
      }
      if (!matched) {
        why << "no element matches: ";
        elements.at(matcher, [&why](const auto& unmatched) {
          why.describe(unmatched);
          return true;
        });
        return;
      }
    }
    std::size_t element = 0;
    for (const auto& item : value) {
      bool matched = false;
      for (std::size_t matcher = 0; matcher < COUNT; ++matcher) {
        matched = matched || table[element * COUNT + matcher];
      }
      if (!matched) {
        (why << "element " << element << " is ").value(item) << ", which matches none of them";
        return;
      }
      ++element;
    }
    write_count(why << "at most " << paired << " of its ", COUNT) << " can each be paired with a matcher of their own";
  }
};

// "(first) and (second)", "(first) or (second)".
template <class Parts>
void describe_joined(const Parts& parts, std::string_view joint, Description& out) {
  parts.all([&out, joint](std::size_t index, const auto& part) {
    (out << (index == 0 ? "" : joint) << "(").describe(part) << ")";
    return true;
  });
}

template <class... Ms>
struct AllOf {
  Matchers<Ms...> parts;

  void describe(Description& out) const { describe_joined(parts, " and ", out); }

  template <class T>
  requires(MatcherFor<Ms, T>&&...) [[nodiscard]] bool match(const T& value, Explanation& why) const {
    return parts.all([&value, &why](std::size_t /*index*/, const auto& part) {
      Explanation quiet;
      if (part.match(value, quiet)) {
        return true;
      }
      if (why.listening()) {
        (why << "it does not match: ").describe(part);
        why.explain(part, value);
      }
      return false;
    });
  }
};

template <class... Ms>
struct AnyOf {
  Matchers<Ms...> parts;

  void describe(Description& out) const { describe_joined(parts, " or ", out); }

  template <class T>
  requires(MatcherFor<Ms, T>&&...) [[nodiscard]] bool match(const T& value, Explanation& why) const {
    const bool none = parts.all([&value, &why](std::size_t /*index*/, const auto& part) {
      Explanation quiet;
      if (!part.match(value, quiet)) {
        return true;
      }
      if (why.listening()) {
        (why << "it matches: ").describe(part);
        why.explain(part, value);
      }
      return false;
    });
    if (none && why.listening()) {
      // What each part explains, where it explains anything.
      bool first = true;
      parts.all([&value, &why, &first](std::size_t /*index*/, const auto& part) {
        const std::size_t before = why.written();
        static_cast<void>(why.explain(part, value, first ? "" : "; ", ""));
        first = first && why.written() == before;
        return true;
      });
    }
    return !none;
  }
};

template <class M>
struct Not {
  M inner;

  void describe(Description& out) const { (out << "not (").describe(inner) << ")"; }

  template <class T>
  requires MatcherFor<M, T>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    return !static_cast<bool>(inner.match(value, why));
  }
};

enum class TextPart : unsigned char { Substring, Prefix, Suffix };

[[nodiscard]] constexpr std::string_view text_part_phrase(TextPart part) noexcept {
  switch (part) {
    case TextPart::Substring: return "has substring ";
    case TextPart::Prefix: return "starts with ";
    case TextPart::Suffix: return "ends with ";
  }
  return "has ";
}

template <TextPart PART, class S>
struct TextMatcher {
  S part;

  void describe(Description& out) const { (out << text_part_phrase(PART)).value(std::string_view(part)); }

  template <Textual T>
  [[nodiscard]] bool match(const T& value, Explanation& /*why*/) const {
    const std::string_view text(value);
    switch (PART) {
      case TextPart::Substring: return text.find(std::string_view(part)) != std::string_view::npos;
      case TextPart::Prefix: return text.starts_with(std::string_view(part));
      case TextPart::Suffix: return text.ends_with(std::string_view(part));
    }
    return false;
  }
};

// A number within a tolerance of `expected`, as check_near judges it.
struct Near {
  double expected = 0;
  Tolerance tolerance;

  void describe(Description& out) const;

  template <FloatingOrInteger T>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    return match_number(static_cast<double>(value), why);
  }

  [[nodiscard]] bool match_number(double value, Explanation& why) const;
};

// " (absolute tolerance 0.1)", " (relative tolerance 1e-06)", or both: what near() allows.
void describe_tolerance(Description& out, Tolerance tolerance);

template <class T>
using ElementOf = std::remove_cvref_t<decltype(*std::begin(std::declval<const T&>()))>;

// A range of numbers, each near the expected one at its position.
template <class R>
struct ElementsNear {
  R expected;
  Tolerance tolerance;

  void describe(Description& out) const {
    (out << "is near ").value(expected) << " element by element";
    describe_tolerance(out, tolerance);
  }

  template <Range T>
  requires FloatingOrInteger<ElementOf<T>>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    const std::size_t count = size_of(expected);
    if (const std::size_t actual = size_of(value); actual != count) {
      write_count(why << "it has ", actual) << ", where " << count << (count == 1 ? " is" : " are") << " expected";
      return false;
    }
    auto wanted = std::begin(expected);
    std::size_t index = 0;
    for (const auto& item : value) {
      const auto expected_item = static_cast<double>(*wanted);
      if (!nearness(static_cast<double>(item), expected_item, tolerance.absolute, tolerance.relative).near) {
        if (why.listening()) {
          (why << "element " << index << " is ").value(item) << ", where ";
          why.value(*wanted) << " is expected: ";
          static_cast<void>(Near{expected_item, tolerance}.match_number(static_cast<double>(item), why));
        }
        return false;
      }
      ++wanted;
      ++index;
    }
    return true;
  }
};

template <class F>
concept UlpFloating = std::is_same_v<F, float> || std::is_same_v<F, double>;

template <UlpFloating F>
using UlpBits = std::conditional_t<std::is_same_v<F, float>, std::uint32_t, std::uint64_t>;

// A number's bits as an unsigned key that orders as the numbers do: a negative number below the
// sign bit, any other above it, each as far from it as its magnitude's bits, so that -0 and +0
// share a key. Neither side wraps, whatever the bits (a NaN's included).
template <UlpFloating F>
[[nodiscard]] constexpr UlpBits<F> ordered_bits(F value) noexcept {
  using Bits = UlpBits<F>;
  constexpr Bits SIGN = static_cast<Bits>(~(~Bits{0} >> 1U));
  const auto bits = std::bit_cast<Bits>(value);
  return (bits & SIGN) != 0 ? static_cast<Bits>(SIGN - (bits & ~SIGN)) : static_cast<Bits>(SIGN + bits);
}

// How many steps from one representable number to the next lead from `left` to `right`: 0
// between -0 and +0, 2 from the smallest negative subnormal to the smallest positive one, 1
// from the largest finite number to infinity. Meaningless for a NaN.
template <UlpFloating F>
[[nodiscard]] constexpr std::uint64_t ulps_between(F left, F right) noexcept {
  const UlpBits<F> from = ordered_bits(left);
  const UlpBits<F> to = ordered_bits(right);
  return from > to ? std::uint64_t{from} - to : std::uint64_t{to} - from;
}

enum class UlpVerdict : unsigned char { Within, Beyond, NotANumber, Infinite };

// An infinity is within any number of ULPs of itself only: an overflow must not pass for a
// neighbour of the largest finite number.
template <UlpFloating F>
[[nodiscard]] constexpr UlpVerdict ulp_verdict(F value, F expected, std::uint64_t ulps) noexcept {
  if (value != value || expected != expected) {
    return UlpVerdict::NotANumber;
  }
  if (value == expected) {
    return UlpVerdict::Within;
  }
  if (value - value != 0 || expected - expected != 0) {
    return UlpVerdict::Infinite;
  }
  return ulps_between(value, expected) <= ulps ? UlpVerdict::Within : UlpVerdict::Beyond;
}

void describe_ulps(Description& out, float expected, std::uint64_t ulps);
void describe_ulps(Description& out, double expected, std::uint64_t ulps);
void explain_ulps(Explanation& why, UlpVerdict verdict, std::uint64_t distance, std::uint64_t ulps);

template <UlpFloating F>
struct WithinUlps {
  F expected;
  std::uint64_t ulps;

  void describe(Description& out) const { describe_ulps(out, expected, ulps); }

  // Only a value of the same type: a float's ULPs are not a double's.
  template <class T>
  requires std::is_same_v<T, F>
  [[nodiscard]] bool match(const T& value, Explanation& why) const {
    const UlpVerdict verdict = ulp_verdict(value, expected, ulps);
    if (verdict != UlpVerdict::Within && why.listening()) {
      explain_ulps(why, verdict, ulps_between(value, expected), ulps);
    }
    return verdict == UlpVerdict::Within;
  }
};

// A compiled ECMAScript regular expression with its pattern. Out of line, so that a test file
// does not compile <regex>.
class Regex {
 public:
  // Throws std::invalid_argument naming the pattern when it is not a valid expression.
  explicit Regex(std::string_view pattern);
  Regex(const Regex& other);
  Regex(Regex&& other) noexcept;
  Regex& operator=(const Regex& other);
  Regex& operator=(Regex&& other) noexcept;
  ~Regex();

  [[nodiscard]] std::string_view pattern() const noexcept;
  // The whole text matches (`whole`), or some part of it does.
  [[nodiscard]] bool matches(std::string_view text, bool whole) const;

 private:
  struct Compiled;
  Compiled* compiled_ = nullptr;
};

struct RegexMatcher {
  Regex regex;
  bool whole;

  void describe(Description& out) const;

  template <Textual T>
  [[nodiscard]] bool match(const T& value, Explanation& /*why*/) const {
    return regex.matches(std::string_view(value), whole);
  }
};

template <class M>
void describe_erased(Text& out, const void* matcher) {
  Description description(out);
  static_cast<const M*>(matcher)->describe(description);
}

template <class M, class T>
struct Matching {
  const M& matcher;
  const T& value;
};

template <class M, class T>
void explain_erased(Text& out, const void* matching) {
  const auto& subject = *static_cast<const Matching<M, T>*>(matching);
  Explanation why(out);
  static_cast<void>(subject.matcher.match(subject.value, why));
}

// What `write` writes about `subject`, as a text.
[[nodiscard]] std::string written(Writer write, const void* subject);

// Records a failed expect_that or check_that: "assertion `value matches expected` failed" (or
// the expressions' own text), the value, the matcher's description, its explanation (when it has
// one), the message and contexts. Fatal throws CheckFailure.
void report_mismatch(Severity severity, Writer value, const void* shown, Writer describe, const void* matcher,
                     Writer explain, const void* matching, Message message, SourceLocation where,
                     std::string_view statement);

template <class T, class M>
[[gnu::cold, gnu::noinline]] void report_that(Severity severity, const T& value, const M& matcher, Message message,
                                              SourceLocation where,
                                              std::string_view statement = "value matches expected") {
  const Matching<M, T> matching{matcher, value};
  report_mismatch(severity, &write_erased<T>, &value, &describe_erased<M>, &matcher, &explain_erased<M, T>, &matching,
                  message, where, statement);
}

// The matcher expect_that uses for what it is given: a matcher itself, or equality with a plain
// value, which is not copied.
template <class M>
using CheckedMatcher = std::conditional_t<Matcher<M>, const M&, RelationMatcher<Relation::Equal, const M&>>;

template <Severity SEVERITY, class T, class M>
bool check_that(const T& value, const M& given, Message message, SourceLocation where) {
  const CheckedMatcher<M> matcher{given};
  Explanation quiet;
  if (matcher.match(value, quiet)) {
    return true;
  }
  report_that(SEVERITY, value, matcher, message, where);
  return false;
}

// The same under `statement`, the expressions' own text (SERVICE_CHECK_THAT's).
template <Severity SEVERITY, class T, class M>
requires MatcherFor<std::remove_cvref_t<CheckedMatcher<M>>, T>
bool check_that(const T& value, const M& given, Message message, SourceLocation where, std::string_view statement) {
  const CheckedMatcher<M> matcher{given};
  Explanation quiet;
  if (matcher.match(value, quiet)) {
    return true;
  }
  report_that(SEVERITY, value, matcher, message, where, statement);
  return false;
}

// An exception with a message to match.
template <class E>
concept WithMessage = requires(const E& error) {
  { error.what() } -> std::convertible_to<std::string_view>;
};

// Records a failed check_throws_with whose exception was of the type but whose message did not
// match: "expected an exception of type E whose message matches, but caught THROWN whose message
// does not", the message, the matcher's description and explanation. Fatal throws CheckFailure.
void report_message_mismatch(Severity severity, const std::type_info& expected, const std::type_info& thrown,
                             std::string_view text, Writer describe, const void* matcher, Writer explain,
                             const void* matching, Message message, SourceLocation where, std::string_view statement);

template <class M>
[[gnu::cold, gnu::noinline]] void report_message(Severity severity, const std::type_info& expected,
                                                 const std::type_info& thrown, std::string_view text, const M& matcher,
                                                 Message message, SourceLocation where, std::string_view statement) {
  const Matching<M, std::string_view> matching{matcher, text};
  report_message_mismatch(severity, expected, thrown, text, &describe_erased<M>, &matcher,
                          &explain_erased<M, std::string_view>, &matching, message, where, statement);
}

// `statement` is the quoted text of SERVICE_CHECK_THROWS_WITH's statement, empty for a callable.
template <Severity SEVERITY, class E, class Callable, class M>
bool check_throws_with(Callable&& callable, const M& given, Message message, SourceLocation where,
                       std::string_view statement = {}) {
  const CheckedMatcher<M> matcher{given};
  return judge_thrown<SEVERITY, E>(
      static_cast<Callable&&>(callable),
      [&](const E& error) {
        const std::string_view text(error.what());
        Explanation quiet;
        if (matcher.match(text, quiet)) {
          return true;
        }
        report_message(SEVERITY, typeid(E), typeid(error), text, matcher, message, where, statement);
        return false;
      },
      message, where, statement);
}

}  // namespace service::harness::detail

// SERVICE_CHECK_THAT and SERVICE_EXPECT_THAT: the check under `TEXT`, the expressions' text as
// written (spelled by the public macro, before any macro in them expands); what follows MATCHER
// is the check's message.
#define SERVICE_HARNESS_THAT_CHECK(SEVERITY, TEXT, VALUE, MATCHER, ...)                   \
  ::service::harness::detail::check_that<::service::harness::detail::Severity::SEVERITY>( \
      VALUE, MATCHER, ::service::harness::Message{__VA_ARGS__}, ::service::harness::SourceLocation::current(), TEXT)

// SERVICE_CHECK_THROWS_WITH and SERVICE_EXPECT_THROWS_WITH: the statement run in a lambda, under
// `TEXT`, its text as the public macro spelled it; what follows the matcher is the check's message.
#define SERVICE_HARNESS_THROWS_WITH_CHECK(SEVERITY, TEXT, STATEMENT, TYPE, MATCHER, ...)               \
  ::service::harness::detail::check_throws_with<::service::harness::detail::Severity::SEVERITY, TYPE>( \
      [&] { STATEMENT; }, MATCHER, ::service::harness::Message{__VA_ARGS__},                           \
      ::service::harness::SourceLocation::current(), TEXT)
