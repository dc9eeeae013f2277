/*
 * Supplies what the matchers say and how some of them decide: it pairs elements with matchers,
 * explains near and ULP mismatches, wraps std::regex, and builds the failure reports. Describing
 * and explaining are separate steps, each writing to a stream the caller provides. The report
 * functions run both through type-erased writers into strings, then pass those on as labelled
 * values beside the value under test. A describe or explain that throws becomes placeholder text
 * there, so the failure is still recorded.
 */
#include "service/harness/matchers.hpp"

#include <ostream>
#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 with the sanitizers warns of its own <regex> (a moved std::function in the automaton's
// builder "may be used uninitialized"): a false report inside the standard library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <stdexcept>
#include <string>
#include <utility>

#include "authoring/debug_text.hpp"
#include "authoring/report_kind.hpp"
#include "service/harness/render.hpp"
#include "text/exception_text.hpp"
#include "text/text.hpp"

namespace service::harness {

std::size_t Description::written() const {
  // Counts only what has reached the stream: pending text is not included until write_pending()
  // appends it.
  return out_ == nullptr ? 0 : static_cast<std::size_t>(detail::stream(*out_).tellp());
}

void Description::write_pending() {
  // Outermost first: the innermost was opened last.
  const auto write_from_outermost = [this](const Pending* pending, const auto& write_outer) -> void {
    // A lambda cannot name itself, so it receives itself as write_outer; recursing before
    // appending puts the outer text first.
    if (pending != nullptr) {
      write_outer(pending->outer, write_outer);
      detail::append_raw(*out_, pending->text);
    }
  };
  write_from_outermost(pending_, write_from_outermost);
  // Cleared so that a second call does not write the same openings again.
  pending_ = nullptr;
}

namespace detail {
namespace {

// One search for an augmenting path in bipartite matching: finds `element` a matcher, moving
// elements already paired to other matchers where that frees one. An entry of element_of equal to
// `count` means the matcher is free. Nothing in element_of changes when the search fails.
bool augment(const bool* table, std::size_t count, std::size_t element, std::size_t* element_of, bool* visited) {
  for (std::size_t matcher = 0; matcher < count; ++matcher) {
    // The table has one row per element: with count 3, element 1 and matcher 2 meet at index 5.
    if (!table[element * count + matcher] || visited[matcher]) {
      continue;
    }
    // Marked before recursing, or two elements competing for the same matchers would displace each
    // other without end.
    visited[matcher] = true;
    // Say element 0 accepts matchers 0 and 1, and element 1 only matcher 0. Element 0 takes
    // matcher 0 first; element 1 then displaces it, the recursion moves element 0 to matcher 1,
    // and both are paired.
    if (element_of[matcher] == count || augment(table, count, element_of[matcher], element_of, visited)) {
      element_of[matcher] = element;
      return true;
    }
  }
  return false;
}

// What `write` writes about `subject`; a description or an explanation that throws still lets
// the check fail, with a placeholder naming the error.
std::string written_or_placeholder(Writer write, const void* subject) {
  try {
    return written(write, subject);
  } catch (...) {
    return "<could not be written: " + describe_current_exception() + ">";
  }
}

// `text` must point to a std::string; the erased type leaves nothing to check that with.
void write_plain(Text& out, const void* text) { append_raw(out, *static_cast<const std::string*>(text)); }

}  // namespace

// Finds the largest possible pairing, not just a greedy one; everything is paired when the result
// equals `count`. The caller provides `count` entries in both element_of and visited, and count *
// count in the table. Afterwards a matcher left over still holds `count` in element_of.
std::size_t pair_up(const bool* table, std::size_t count, std::size_t* element_of, bool* visited) noexcept {
  for (std::size_t matcher = 0; matcher < count; ++matcher) {
    element_of[matcher] = count;
  }
  std::size_t paired = 0;
  for (std::size_t element = 0; element < count; ++element) {
    for (std::size_t matcher = 0; matcher < count; ++matcher) {
      // Marks last for one element's search only; kept longer, they would hide matchers that a
      // later element could still win.
      visited[matcher] = false;
    }
    if (augment(table, count, element, element_of, visited)) {
      ++paired;
    }
  }
  return paired;
}

void describe_tolerance(Description& out, Tolerance tolerance) {
  out << " (";
  // With neither tolerance above zero the absolute one is still written, so the parentheses are
  // never empty.
  if (tolerance.absolute > 0 || !(tolerance.relative > 0)) {
    (out << "absolute tolerance ").value(tolerance.absolute);
  }
  if (tolerance.relative > 0) {
    (out << (tolerance.absolute > 0 ? ", " : "") << "relative tolerance ").value(tolerance.relative);
  }
  out << ")";
}

void Near::describe(Description& out) const {
  (out << "is near ").value(expected);
  describe_tolerance(out, tolerance);
}

bool Near::match_number(double value, Explanation& why) const {
  const auto [difference, allowed, near] = detail::nearness(value, expected, tolerance.absolute, tolerance.relative);
  if (near) {
    return true;
  }
  // Only a NaN differs from itself. It is tested first because the next test, which catches
  // infinity since infinity minus infinity is NaN, would catch a NaN too.
  if (difference != difference) {
    why << "a NaN is near nothing";
  } else if (difference - difference != 0) {
    why << "an infinite difference is near nothing";
  } else {
    (why << "it differs by ").value(difference) << ", more than the ";
    why.value(allowed) << " allowed";
  }
  return false;
}

namespace {

template <class F>
void describe_ulps_of(Description& out, F expected, std::uint64_t ulps) {
  (out << "is within " << ulps << (ulps == 1 ? " ULP of " : " ULPs of ")).value(expected);
}

}  // namespace

// Separate overloads keep a float a float up to value(), instead of widening it to double.
void describe_ulps(Description& out, float expected, std::uint64_t ulps) { describe_ulps_of(out, expected, ulps); }

void describe_ulps(Description& out, double expected, std::uint64_t ulps) { describe_ulps_of(out, expected, ulps); }

// Only Beyond uses the two counts: distance 5 with ulps 4 gives "it is 5 ULPs away, more than the
// 4 allowed". Within writes nothing.
void explain_ulps(Explanation& why, UlpVerdict verdict, std::uint64_t distance, std::uint64_t ulps) {
  switch (verdict) {
    case UlpVerdict::NotANumber: why << "a NaN is near nothing"; return;
    case UlpVerdict::Infinite: why << "an infinity is near only itself"; return;
    case UlpVerdict::Beyond:
      why << "it is " << distance << (distance == 1 ? " ULP" : " ULPs") << " away, more than the " << ulps
          << " allowed";
      return;
    case UlpVerdict::Within: return;
  }
}

struct Regex::Compiled {
  // Kept beside the expression because std::regex cannot give back the text it was built from.
  std::string pattern;
  std::regex expression;
};

Regex::Regex(std::string_view pattern) {
  try {
    // If compiling throws, the language frees the new allocation and compiled_ is never set.
    compiled_ = new Compiled{std::string(pattern), std::regex(pattern.begin(), pattern.end(), std::regex::ECMAScript)};
  } catch (const std::regex_error& error) {
    throw std::invalid_argument("the regular expression " + quoted_text(pattern, '"') +
                                " is not valid: " + error.what());
  }
}

Regex::Regex(const Regex& other) : compiled_(other.compiled_ == nullptr ? nullptr : new Compiled(*other.compiled_)) {}

// Leaves `other` without an expression: its pattern() is then empty and it matches nothing.
Regex::Regex(Regex&& other) noexcept : compiled_(std::exchange(other.compiled_, nullptr)) {}

Regex& Regex::operator=(const Regex& other) {
  if (this != &other) {
    // The copy is made before anything changes, so a failed allocation leaves this object as it
    // was; the old expression is deleted with `copy`.
    Regex copy(other);
    std::swap(compiled_, copy.compiled_);
  }
  return *this;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  // The old expression passes to `other`, which deletes it in its own destructor.
  std::swap(compiled_, other.compiled_);
  return *this;
}

Regex::~Regex() { delete compiled_; }

std::string_view Regex::pattern() const noexcept {
  // The view points into the compiled object and must not outlive it.
  return compiled_ == nullptr ? std::string_view() : std::string_view(compiled_->pattern);
}

bool Regex::matches(std::string_view text, bool whole) const {
  if (compiled_ == nullptr) {
    return false;
  }
  // For the pattern b+ and the text "abbc", the whole match fails and the search succeeds.
  return whole ? std::regex_match(text.begin(), text.end(), compiled_->expression)
               : std::regex_search(text.begin(), text.end(), compiled_->expression);
}

void RegexMatcher::describe(Description& out) const {
  (out << (whole ? "matches the regular expression " : "contains a match of the regular expression "))
      .value(regex.pattern());
}

// The one place a matcher's text is made: a fresh Text, read whole once written.
std::string written(Writer write, const void* subject) {
  Text text;
  write(text, subject);
  return text.take();
}

void report_mismatch(Severity severity, Writer value, const void* shown, Writer describe, const void* matcher,
                     Writer explain, const void* matching, Message message, SourceLocation where,
                     std::string_view statement) {
  // Both texts are held in locals because the values below only point to them.
  const std::string description = written_or_placeholder(describe, matcher);
  const std::string explanation = written_or_placeholder(explain, matching);
  const Shown values[] = {
      {"  value", value, shown}, {"  expected", &write_plain, &description}, {"  because", &write_plain, &explanation}};
  // "because" stands last so that a count of 2 drops it when there is no explanation.
  report_failure(severity, statement, values, explanation.empty() ? 2 : 3, message, where);
}

// Like report_mismatch, for an exception whose message failed the matcher; its first line names
// the expected and the thrown type separately, since they can differ.
void report_message_mismatch(Severity severity, const std::type_info& expected, const std::type_info& thrown,
                             std::string_view text, Writer describe, const void* matcher, Writer explain,
                             const void* matching, Message message, SourceLocation where, std::string_view statement) {
  const std::string description = written_or_placeholder(describe, matcher);
  const std::string explanation = written_or_placeholder(explain, matching);
  const Shown values[] = {{"  message", &write_erased<std::string_view>, &text},
                          {"  expected", &write_plain, &description},
                          {"  because", &write_plain, &explanation}};
  report_values(severity,
                "expected an exception of type " + type_name(expected) + from_statement(statement) +
                    " whose message matches, but caught " + type_name(thrown) + " whose message does not",
                values, explanation.empty() ? 2 : 3, message, where);
}

}  // namespace detail

// An invalid pattern throws std::invalid_argument here, before any text is matched.
detail::RegexMatcher matches_regex(std::string_view pattern) { return {detail::Regex(pattern), true}; }

detail::RegexMatcher contains_regex(std::string_view pattern) { return {detail::Regex(pattern), false}; }

}  // namespace service::harness
