#pragma once
// The options of the command that reruns failed tests: --exact, and the options that shape how
// tests run, each as the option table spells it, so that the line parses back to the same run.
// The console report puts the program before them, and only when something failed.

#include <string>

#include "config/options.hpp"

namespace service::harness {

[[nodiscard]] std::string rerun_options(const Options& options);

}  // namespace service::harness
