#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "harness/harness.hpp"
#include "harness/options.hpp"
#include "harness/report.hpp"
#include "harness/runner.hpp"
#include "harness/selection.hpp"
#include "platform.hpp"

namespace harness {
namespace {

constexpr std::string_view DEFAULT_PROGRAM = "tests";

bool use_color(ColorChoice choice) {
  switch (choice) {
    case ColorChoice::Always: return true;
    case ColorChoice::Never: return false;
    case ColorChoice::Auto: return platform::stdout_is_terminal() && !platform::env_is_set("NO_COLOR");
  }
  return false;
}

int run_selected(std::span<const TestDescriptor> registry, const Options& options) {
  const Selection selection = select_tests(registry, options);
  // The report writes to the original stdout buffer, which capture leaves alone.
  std::ostream console(std::cout.rdbuf());
  if (options.list) {
    write_list(console, selection, options.format);
    return EXIT_ALL_PASSED;
  }
  ConsoleReport report(
      console, {.format = options.format, .color = use_color(options.color), .show_output = options.show_output});
  const RunSettings settings{
      .thread_limit = options.test_threads.value_or(platform::hardware_threads()),
      .capture = options.nocapture ? CaptureMode::Passthrough : CaptureMode::Capture,
  };
  const Summary summary = run_tests(selection, settings, report);
  return summary.failed == 0 ? EXIT_ALL_PASSED : EXIT_TESTS_FAILED;
}

}  // namespace

int run_all(std::span<const TestDescriptor> registry, int argc, const char* const* argv) noexcept {
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : DEFAULT_PROGRAM;
    return std::visit(
        [&](const auto& parsed) -> int {
          using Parsed = std::decay_t<decltype(parsed)>;
          if constexpr (std::is_same_v<Parsed, ArgumentError>) {
            std::cerr << "error: " << parsed.reason << '\n';
            return EXIT_INVALID_ARGUMENTS;
          } else if constexpr (std::is_same_v<Parsed, HelpRequest>) {
            std::cout << usage(program) << std::flush;
            return EXIT_ALL_PASSED;
          } else {
            return run_selected(registry, parsed);
          }
        },
        parse_options(arguments));
  } catch (const std::exception& error) {
    std::cerr << "error: the test run itself failed: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "error: the test run itself failed\n";
  }
  return EXIT_TESTS_FAILED;
}

}  // namespace harness
