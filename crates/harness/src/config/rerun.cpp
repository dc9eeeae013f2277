#include "config/rerun.hpp"

#include <algorithm>
#include <vector>

#include "config/option_table.hpp"

namespace service::harness {

std::string rerun_options(const Options& options) {
  std::vector<const OptionInfo*> repeated;
  for (const OptionInfo& option : option_table()) {
    if (option.rerun_place != 0) {
      repeated.push_back(&option);
    }
  }
  std::sort(repeated.begin(), repeated.end(),
            [](const OptionInfo* a, const OptionInfo* b) { return a->rerun_place < b->rerun_place; });
  std::string command;
  for (const OptionInfo* option : repeated) {
    if (const std::optional<std::string> value = option->repeat(options)) {
      command += " --";
      command += option->long_name;
      if (!value->empty()) {
        command += ' ';
        command += *value;
      }
    }
  }
  return command;
}

}  // namespace service::harness
