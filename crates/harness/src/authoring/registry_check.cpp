#include "authoring/registry_check.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

// Quoted for an error line: one line of valid UTF-8, whatever the name holds.
std::string quoted(std::string_view text) { return quoted_text(text, '"', text::InvalidUtf8::Escape); }

std::string where(const TestName& name) { return std::string(name.file) + ':' + decimal_text(name.line); }

}  // namespace

void check_registry(std::span<const TestDescriptor> registry) {
  std::vector<const TestDescriptor*> by_name;
  by_name.reserve(registry.size());
  for (const TestDescriptor& test : registry) {
    const std::string_view name = test.name.text;
    if (name.empty()) {
      throw SetupError{joined({"the test registered at ", where(test.name), " has an empty name"})};
    }
    const bool control = std::any_of(name.begin(), name.end(), [](char character) {
      return text::is_control(static_cast<unsigned char>(character));
    });
    if (control || !text::is_valid_utf8(name)) {
      throw SetupError{joined({"the test name ", quoted(name), " (", where(test.name), ") ",
                               control ? "contains a control character" : "is not valid UTF-8"})};
    }
    by_name.push_back(&test);
  }
  const auto by_text = [](const TestDescriptor* a, const TestDescriptor* b) { return a->name.text < b->name.text; };
  if (!std::is_sorted(by_name.begin(), by_name.end(), by_text)) {  // registries are usually in order already
    std::sort(by_name.begin(), by_name.end(), by_text);
  }
  const auto twice = std::adjacent_find(by_name.begin(), by_name.end(),
                                        [](const auto* a, const auto* b) { return a->name.text == b->name.text; });
  if (twice != by_name.end()) {
    throw SetupError{joined({"the test name ", quoted((*twice)->name.text), " is registered twice (",
                             where((*twice)->name), " and ", where((*std::next(twice))->name), ")"})};
  }
}

}  // namespace service::harness
