#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "harness/harness.hpp"
#include "harness/json_report.hpp"
#include "harness/junit_report.hpp"
#include "harness/options.hpp"
#include "harness/report.hpp"
#include "harness/runner.hpp"
#include "harness/selection.hpp"
#include "platform.hpp"

namespace harness {
namespace {

constexpr std::string_view DEFAULT_PROGRAM = "tests";

// A setup problem found after parsing (a file that cannot be opened): reported like an
// argument error.
struct SetupError {
  std::string reason;
};

bool use_color(ColorChoice choice) {
  switch (choice) {
    case ColorChoice::Always: return true;
    case ColorChoice::Never: return false;
    case ColorChoice::Auto: return platform::stdout_is_terminal() && !platform::env_value("NO_COLOR");
  }
  return false;
}

Environment read_environment() {
  return {
      .test_total_shards = platform::env_value("TEST_TOTAL_SHARDS"),
      .test_shard_index = platform::env_value("TEST_SHARD_INDEX"),
      .gtest_total_shards = platform::env_value("GTEST_TOTAL_SHARDS"),
      .gtest_shard_index = platform::env_value("GTEST_SHARD_INDEX"),
  };
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Hands every event to several reports.
class FanOut final : public EventSink {
 public:
  void add(std::unique_ptr<EventSink> sink) { sinks_.push_back(std::move(sink)); }

  void on_event(const Event& event) override {
    for (const auto& sink : sinks_) {
      sink->on_event(event);
    }
  }

 private:
  std::vector<std::unique_ptr<EventSink>> sinks_;
};

std::unique_ptr<EventSink> make_report(std::ostream& out, const Options& options, bool color, std::string_view suite) {
  switch (options.format) {
    case OutputFormat::Pretty:
    case OutputFormat::Terse:
      return std::make_unique<ConsoleReport>(out, ReportSettings{.format = options.format,
                                                                 .color = color,
                                                                 .show_output = options.show_output,
                                                                 .report_time = options.report_time});
    case OutputFormat::Json: return std::make_unique<JsonReport>(out, options.show_output);
    case OutputFormat::Junit: return std::make_unique<JunitReport>(out, std::string(suite));
  }
  return nullptr;
}

std::ofstream open_report_file(const std::string& path, std::string_view what) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    throw SetupError{"cannot write the " + std::string(what) + " '" + path + "'"};
  }
  return file;
}

// Tells a build system that sets TEST_SHARD_STATUS_FILE that this runner honours sharding.
void touch_shard_status_file() {
  if (const auto path = platform::env_value("TEST_SHARD_STATUS_FILE")) {
    static_cast<void>(open_report_file(*path, "shard status file"));
  }
}

int run_selected(std::span<const TestDescriptor> registry, Options options, std::string_view suite) {
  if (options.shuffle && !options.shuffle_seed) {
    options.shuffle_seed = std::random_device{}() * std::uint64_t{std::random_device::max()} + std::random_device{}();
  }
  touch_shard_status_file();
  const Selection selection = select_tests(registry, options);
  // The reports write to the original stdout buffer, which capture leaves alone.
  std::ostream console(std::cout.rdbuf());
  if (options.list) {
    write_list(console, selection, options.format, options.sharding);
    return EXIT_ALL_PASSED;
  }

  FanOut reports;
  reports.add(make_report(console, options, use_color(options.color), suite));
  std::ofstream logfile;
  if (options.logfile) {
    logfile = open_report_file(*options.logfile, "log file");
    reports.add(make_report(logfile, options, false, suite));
  }
  std::ofstream junit_file;
  if (const auto path = platform::env_value("XML_OUTPUT_FILE")) {
    junit_file = open_report_file(*path, "XML_OUTPUT_FILE report");
    reports.add(std::make_unique<JunitReport>(junit_file, std::string(suite)));
  }

  const RunSettings settings{
      .thread_limit = options.test_threads.value_or(platform::hardware_threads()),
      .capture = options.nocapture ? CaptureMode::Passthrough : CaptureMode::Capture,
      .shuffle_seed = options.shuffle ? options.shuffle_seed : std::nullopt,
  };
  const Summary summary = run_tests(selection, settings, reports);
  return summary.failed == 0 ? EXIT_ALL_PASSED : EXIT_TESTS_FAILED;
}

}  // namespace

int run_all(const TestDescriptor* registry, std::size_t count, int argc, const char* const* argv) noexcept {
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : DEFAULT_PROGRAM;
    return std::visit(
        [&](auto&& parsed) -> int {
          using Parsed = std::decay_t<decltype(parsed)>;
          if constexpr (std::is_same_v<Parsed, ArgumentError>) {
            std::cerr << "error: " << parsed.reason << '\n';
            return EXIT_INVALID_ARGUMENTS;
          } else if constexpr (std::is_same_v<Parsed, HelpRequest>) {
            std::cout << usage(program) << std::flush;
            return EXIT_ALL_PASSED;
          } else {
            return run_selected({registry, count}, std::forward<decltype(parsed)>(parsed), base_name(program));
          }
        },
        parse_options(arguments, read_environment()));
  } catch (const SetupError& error) {
    std::cerr << "error: " << error.reason << '\n';
    return EXIT_INVALID_ARGUMENTS;
  } catch (const std::exception& error) {
    std::cerr << "error: the test run itself failed: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "error: the test run itself failed\n";
  }
  return EXIT_TESTS_FAILED;
}

}  // namespace harness
