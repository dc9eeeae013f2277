#include "config/format_names.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace service::harness {
namespace {

// Built on first use, so that a reporter registered during static initialisation, in any
// order, finds the built-in names already there.
std::vector<std::string_view>& names() {
  static std::vector<std::string_view> all(BUILT_IN_FORMAT_NAMES.begin(), BUILT_IN_FORMAT_NAMES.end());
  return all;
}

// The registered names, which the list views: a deque never moves what it holds.
std::deque<std::string>& registered() {
  static std::deque<std::string> texts;
  return texts;
}

}  // namespace

std::span<const std::string_view> format_names() noexcept { return names(); }

std::optional<OutputFormat> find_format(std::string_view name) noexcept {
  const std::vector<std::string_view>& all = names();
  const auto found = std::find(all.begin(), all.end(), name);
  if (found == all.end()) {
    return std::nullopt;
  }
  return static_cast<OutputFormat>(found - all.begin());
}

OutputFormat add_format_name(std::string_view name) {
  std::vector<std::string_view>& all = names();
  all.push_back(registered().emplace_back(name));
  return static_cast<OutputFormat>(all.size() - 1);
}

}  // namespace service::harness
