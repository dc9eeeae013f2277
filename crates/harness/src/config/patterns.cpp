#include "config/patterns.hpp"

#include <algorithm>
#include <cstddef>

namespace service::harness {
namespace {

constexpr char PATTERN_SEPARATOR = ':';
constexpr char NEGATIVE_MARK = '-';

// The patterns of one part of the text, its empty ones left out.
std::vector<std::string> split_patterns(std::string_view part) {
  std::vector<std::string> patterns;
  while (!part.empty()) {
    const std::size_t end = std::min(part.find(PATTERN_SEPARATOR), part.size());
    if (end > 0) {
      patterns.emplace_back(part.substr(0, end));
    }
    part.remove_prefix(std::min(end + 1, part.size()));
  }
  return patterns;
}

// Where the UTF-8 character that starts at `at` ends.
std::size_t character_end(std::string_view text, std::size_t at) noexcept {
  constexpr unsigned char CONTINUATION_MASK = 0xc0;
  constexpr unsigned char CONTINUATION = 0x80;
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & CONTINUATION_MASK) == CONTINUATION) {
    ++at;
  }
  return at;
}

bool matches_any_pattern(std::string_view name, const std::vector<std::string>& patterns) noexcept {
  return std::any_of(patterns.begin(), patterns.end(),
                     [name](const std::string& pattern) { return wildcard_match(name, pattern); });
}

}  // namespace

NamePatterns NamePatterns::parse(std::string_view text) {
  const std::size_t mark = text.find(NEGATIVE_MARK);
  if (mark == std::string_view::npos) {
    return {.positive = split_patterns(text)};
  }
  return {.positive = split_patterns(text.substr(0, mark)), .negative = split_patterns(text.substr(mark + 1))};
}

bool NamePatterns::selects(std::string_view name) const noexcept {
  return (positive.empty() || matches_any_pattern(name, positive)) && !matches_any_pattern(name, negative);
}

// Greedy, going back only to the last '*': each '*' takes as little as it can, and one more
// character each time what follows it fails, so no name costs more than its length times the
// pattern's.
bool wildcard_match(std::string_view name, std::string_view pattern) noexcept {
  constexpr std::size_t NO_STAR = std::string_view::npos;
  std::size_t at = 0;
  std::size_t in_pattern = 0;
  std::size_t after_star = NO_STAR;  // where the pattern goes on after its last '*'
  std::size_t star_took = 0;         // where the name goes on after what that '*' took
  while (at < name.size()) {
    const char wanted = in_pattern < pattern.size() ? pattern[in_pattern] : '\0';
    if (in_pattern < pattern.size() && wanted == '*') {
      after_star = ++in_pattern;
      star_took = at;
    } else if (in_pattern < pattern.size() && (wanted == '?' || wanted == name[at])) {
      at = wanted == '?' ? character_end(name, at) : at + 1;
      ++in_pattern;
    } else if (after_star != NO_STAR) {
      star_took = character_end(name, star_took);
      at = star_took;
      in_pattern = after_star;
    } else {
      return false;
    }
  }
  while (in_pattern < pattern.size() && pattern[in_pattern] == '*') {
    ++in_pattern;
  }
  return in_pattern == pattern.size();
}

}  // namespace service::harness
