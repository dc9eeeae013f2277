/*
 * Joins the rerun rows that yield a value for these options; an empty value leaves the bare flag,
 * and the result starts with a space.
 */
#include "config/rerun.hpp"

#include "config/option_table.hpp"

namespace service::harness {

std::string rerun_options(const Options& options) {
  std::string command;
  for (const OptionInfo* option : rerun_rows()) {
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
