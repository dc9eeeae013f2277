#pragma once
// Tags: the labels a test carries in its descriptor, written "[slow][db]", each name in square
// brackets with nothing between them. A name is ASCII letters, digits, '_', '-' and ':', so that
// it reads the same in every report and reaches a build system as a label of its own (CTest's
// label lists split at ';'). Selection, --list and the reports read tags through these
// functions; a test without tags costs them one emptiness test.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::harness {

// Whether `name` is a tag's name as a descriptor and the options write it (without brackets).
[[nodiscard]] bool is_tag_name(std::string_view name) noexcept;

// What is wrong with a descriptor's tags, said for an error line; none when they are well formed.
[[nodiscard]] std::optional<std::string> tags_problem(std::string_view tags);

// Calls `visit(name)` for each tag of well-formed `tags`, in their order.
template <class Visit>
void for_each_tag(std::string_view tags, Visit&& visit) {
  while (tags.size() > 2 && tags.front() == '[') {
    const std::size_t close = tags.find(']');
    if (close == std::string_view::npos) {
      return;
    }
    visit(tags.substr(1, close - 1));
    tags.remove_prefix(close + 1);
  }
}

// Whether well-formed `tags` hold any of `names`.
[[nodiscard]] bool has_any_tag(std::string_view tags, const std::vector<std::string>& names) noexcept;

}  // namespace service::harness
