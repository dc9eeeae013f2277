/*
 * Checks a tag string one bracketed name at a time and looks names up in it; the lookup does not
 * report malformed text, so tags_problem has to accept the string first.
 */
#include "config/tags.hpp"

#include <algorithm>

namespace service::harness {
namespace {

constexpr bool is_tag_character(char character) noexcept {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || character == '_' || character == '-' || character == ':';
}

}  // namespace

bool is_tag_name(std::string_view name) noexcept {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_tag_character);
}

std::optional<std::string> tags_problem(std::string_view tags) {
  std::string_view rest = tags;
  while (!rest.empty()) {
    const std::size_t close = rest.find(']');
    // Past this test close is at least 1, so close - 1 below cannot wrap around.
    if (rest.front() != '[' || close == std::string_view::npos) {
      return "are not each a name in square brackets";
    }
    // "[]" gives close 1 and an empty name, which is refused; "[a[b]" gives "a[b", refused for its
    // '['.
    if (!is_tag_name(rest.substr(1, close - 1))) {
      return "hold a name that is not made of letters, digits, '_', '-' and ':'";
    }
    rest.remove_prefix(close + 1);
  }
  return std::nullopt;
}

bool has_any_tag(std::string_view tags, const std::vector<std::string>& names) noexcept {
  bool found = false;
  // The walk cannot stop early, but once found is set the remaining tags skip the search.
  for_each_tag(
      tags, [&](std::string_view tag) { found = found || std::find(names.begin(), names.end(), tag) != names.end(); });
  return found;
}

}  // namespace service::harness
