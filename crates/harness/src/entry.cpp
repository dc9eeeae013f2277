#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "capture.hpp"
#include "fatal.hpp"
#include "isolation/child.hpp"
#include "isolation/parent.hpp"
#include "isolation/spawn.hpp"
#include "options.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "reports/console.hpp"
#include "reports/json.hpp"
#include "reports/junit.hpp"
#include "reports/listing.hpp"
#include "run_scope.hpp"
#include "runner.hpp"
#include "running_test.hpp"
#include "selection.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/render.hpp"
#include "signals.hpp"
#include "state.hpp"
#include "temp_dir_registry.hpp"
#include "text.hpp"

namespace service::harness {
namespace {

constexpr std::string_view DEFAULT_PROGRAM = "tests";

// A setup problem found after parsing (a file that cannot be opened, a bad registry): reported
// like an argument error.
struct SetupError {
  std::string reason;
};

bool use_color(ColorChoice choice, const Environment& environment) {
  switch (choice) {
    case ColorChoice::Always: return true;
    case ColorChoice::Never: return false;
    case ColorChoice::Auto: return platform::stdout_is_terminal() && !environment.no_color;
  }
  return false;
}

// A path from the environment, made absolute now: a test that changes directory moves nothing.
std::optional<std::string> env_path(const char* name) {
  std::optional<std::string> value = platform::env_value(name);
  if (value) {
    value = platform::absolute_path(*value);
  }
  return value;
}

Environment read_environment() {
  return {
      .test_total_shards = platform::env_value("TEST_TOTAL_SHARDS"),
      .test_shard_index = platform::env_value("TEST_SHARD_INDEX"),
      .gtest_total_shards = platform::env_value("GTEST_TOTAL_SHARDS"),
      .gtest_shard_index = platform::env_value("GTEST_SHARD_INDEX"),
      .test_timeout = platform::env_value("TEST_TIMEOUT"),
      .shard_status_file = env_path("TEST_SHARD_STATUS_FILE"),
      .xml_output_file = env_path("XML_OUTPUT_FILE"),
      .premature_exit_file = env_path("TEST_PREMATURE_EXIT_FILE"),
      .test_filter = platform::env_value("TESTBRIDGE_TEST_ONLY"),
      .no_color = platform::env_value("NO_COLOR").has_value(),
  };
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Quoted for an error line: one line of valid UTF-8, whatever the name holds.
std::string quoted(std::string_view text) { return quoted_text(text, '"', text::InvalidUtf8::Escape); }

std::string where(const TestName& name) { return std::string(name.file) + ':' + std::to_string(name.line); }

// Names must be non-empty, valid UTF-8 without control characters, and unique, so that every
// report and every build system that registers tests by name can hold them exactly.
void check_registry(std::span<const TestDescriptor> registry) {
  std::vector<const TestDescriptor*> by_name;
  by_name.reserve(registry.size());
  for (const TestDescriptor& test : registry) {
    const std::string_view name = test.name.text;
    if (name.empty()) {
      throw SetupError{"the test registered at " + where(test.name) + " has an empty name"};
    }
    const bool control = std::any_of(name.begin(), name.end(), [](char character) {
      return text::is_control(static_cast<unsigned char>(character));
    });
    if (control || !text::is_valid_utf8(name)) {
      throw SetupError{"the test name " + quoted(name) + " (" + where(test.name) + ") " +
                       (control ? "contains a control character" : "is not valid UTF-8")};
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
    throw SetupError{"the test name " + quoted((*twice)->name.text) + " is registered twice (" + where((*twice)->name) +
                     " and " + where((*std::next(twice))->name) + ")"};
  }
}

// The options of the command that reruns failed tests: --exact, and the options that shape how
// tests run. The console report puts the program before them, and only when something failed.
std::string rerun_options(const Options& options) {
  std::string command;
  command += " --exact";
  switch (options.ignored) {
    case IgnoredMode::Report: break;
    case IgnoredMode::RunOnly: command += " --ignored"; break;
    case IgnoredMode::RunAlso: command += " --include-ignored"; break;
  }
  if (options.isolate) {
    command += " --isolate";
  }
  if (options.nocapture) {
    command += " --nocapture";
  }
  if (options.timeout_seconds) {
    command += " --timeout " + std::to_string(*options.timeout_seconds);
  }
  if (options.retries != 0) {
    command += " --retries " + std::to_string(options.retries);
  }
  if (options.flaky_result == FlakyResult::Fail) {
    command += " --flaky-result fail";
  }
  return command;
}

// Hands every event to several reports.
class FanOut final : public EventSink {
 public:
  void add(std::unique_ptr<ReportWriter> sink) { sinks_.push_back(std::move(sink)); }

  void on_event(const Event& event) override {
    for (const auto& sink : sinks_) {
      sink->on_event(event);
    }
  }

 private:
  std::vector<std::unique_ptr<ReportWriter>> sinks_;
};

// The reports of one run, with the outputs they write to and the premature end's view of them.
class ReportSet {
 public:
  ReportSet(const Options& options, std::string_view suite, const RunState& state, std::string_view program)
      : options_(options),
        suite_(suite),
        state_(state),
        program_(program),
        rerun_options_(rerun_options(options)),
        account_(state) {}

  Output& open(int fd, std::string name, bool owned) {
    outputs_.push_back(std::make_unique<Output>(fd, std::move(name), owned));
    return *outputs_.back();
  }

  Output& open_file(const std::string& path, std::string_view what) {
    const int fd = platform::open_for_writing(path);
    if (fd < 0) {
      throw SetupError{"cannot write the " + std::string(what) + " '" + path + "': " + platform::error_text(-fd)};
    }
    return open(fd, "the " + std::string(what) + " '" + path + "'", true);
  }

  // A file a build system reads once it exists: written beside it and renamed into place when
  // complete, so a run killed on the way leaves no file at `path`.
  // A path that is not a file (a device, a pipe) is written as it is, and a link is followed to
  // the file it names, which is then the one replaced.
  Output& open_complete_file(const std::string& path, std::string_view what) {
    const platform::PathKind kind = platform::path_kind(path);
    if (kind == platform::PathKind::Directory) {
      throw SetupError{"cannot write the " + std::string(what) + " '" + path + "': " + platform::error_text(EISDIR)};
    }
    if (kind == platform::PathKind::Other) {
      return open_file(path, what);
    }
    const std::string target = platform::followed_path(path);
    std::string partial = target + ".partial." + std::to_string(platform::process_id());
    Output& out = open_file(partial, what);
    account_.add_rename(partial, target);
    renames_.push_back({.out = &out, .partial = std::move(partial), .path = target});
    return out;
  }

  void add(Output& out, OutputFormat format, bool color) {
    std::unique_ptr<ReportWriter> writer;
    switch (format) {
      case OutputFormat::Pretty:
      case OutputFormat::Terse:
        writer = std::make_unique<ConsoleReport>(out, state_,
                                                 ConsoleSettings{.format = format,
                                                                 .color = color,
                                                                 .show_output = options_.show_output,
                                                                 .report_time = options_.report_time,
                                                                 .rerun_program = program_,
                                                                 .rerun_options = rerun_options_});
        break;
      case OutputFormat::Json: writer = std::make_unique<JsonReport>(out, state_, options_.show_output); break;
      case OutputFormat::Junit: writer = std::make_unique<JunitReport>(out, state_, std::string(suite_)); break;
    }
    account_.add_target(*writer);
    sinks_.add(std::move(writer));
  }

  EventSink& sink() noexcept { return sinks_; }
  FatalAccount& account() noexcept { return account_; }

  // Closes every output and renames the complete files into place; one error line for each
  // that could not be written in full (its own partial file is removed: every other complete
  // document stays).
  [[nodiscard]] bool close_all() {
    bool written = true;
    for (const auto& out : outputs_) {
      out->close();
      if (out->error() != 0) {
        std::fprintf(stderr, "error: could not write %s: %s\n", out->name().c_str(),
                     platform::error_text(out->error()).c_str());
        written = false;
      }
    }
    for (const auto& [out, partial, path] : renames_) {
      if (out->error() != 0) {
        platform::remove_file(partial);
      } else if (const int error = platform::rename_file(partial, path); error != 0) {
        std::fprintf(stderr, "error: could not rename '%s' to '%s': %s\n", partial.c_str(), path.c_str(),
                     platform::error_text(error).c_str());
        platform::remove_file(partial);
        written = false;
      }
    }
    return written;
  }

 private:
  const Options& options_;
  std::string_view suite_;
  const RunState& state_;
  std::string_view program_;
  std::string rerun_options_;
  std::vector<std::unique_ptr<Output>> outputs_;
  struct Rename {
    const Output* out;
    std::string partial;
    std::string path;
  };
  std::vector<Rename> renames_;
  FanOut sinks_;
  FatalAccount account_;
};

// Creates (or empties) the file at `path`, if one is asked for; `what` names it in the error.
void touch_file(const std::optional<std::string>& path, std::string_view what) {
  if (path) {
    const int fd = platform::open_for_writing(*path);
    if (fd < 0) {
      throw SetupError{"cannot write the " + std::string(what) + " '" + *path + "': " + platform::error_text(-fd)};
    }
    static_cast<void>(platform::close_fd(fd));
  }
}

// XML_OUTPUT_FILE for one of many runs that share it (one per test under CTest): the path with
// the filters' names before its extension, kept to safe characters, and their hash, so that
// different names never meet in one file.
std::string per_test_path(const std::string& path, const std::vector<std::string>& filters) {
  constexpr std::string_view EXTENSION = ".xml";
  std::string joined;
  for (const std::string& filter : filters) {
    joined += (joined.empty() ? "" : "+") + filter;
  }
  std::string safe = file_name_text(joined, text::Dots::Replaced);
  constexpr std::size_t HASH_DIGITS = 8;
  std::string hash;
  text::append_hex(hash, name_hash(joined), HASH_DIGITS, text::DigitOrder::LowestFirst);
  const bool has_extension = path.size() >= EXTENSION.size() && path.ends_with(EXTENSION);
  const std::string stem = has_extension ? path.substr(0, path.size() - EXTENSION.size()) : path;
  // The file's name stays within what file systems allow, with room for the partial file's
  // suffix; the hash keeps shortened names apart.
  constexpr std::size_t NAME_LIMIT = 200;
  const std::size_t slash = stem.find_last_of('/');
  const std::size_t stem_name = stem.size() - (slash == std::string::npos ? 0 : slash + 1);
  const std::size_t fixed = stem_name + 1 + 1 + HASH_DIGITS + EXTENSION.size();
  safe.resize(fixed < NAME_LIMIT ? std::min(safe.size(), NAME_LIMIT - fixed) : 0);
  return stem + '.' + safe + '-' + hash + std::string(EXTENSION);
}

int run_selected(std::span<const TestDescriptor> registry, Options options, const Environment& environment,
                 std::string_view program) {
  const std::string_view suite = base_name(program);
  if (options.shuffle && !options.shuffle_seed) {
    options.shuffle_seed = std::random_device{}() * std::uint64_t{std::random_device::max()} + std::random_device{}();
  }
  if (options.logfile) {
    options.logfile = platform::absolute_path(*options.logfile);
  }
  touch_file(environment.shard_status_file, "shard status file");  // this runner honours sharding
  const Selection selection = select_tests(registry, options);
  if (options.list) {
    Output console(STDOUT_FILENO, "the console report");
    write_list(console, selection, options.format, options.sharding);
    console.close();
    return console.error() == 0 ? EXIT_ALL_PASSED : EXIT_TESTS_FAILED;
  }

  // A machine-readable report on stdout stays parseable: it goes to a private copy of
  // descriptor 1, and descriptor 1 points at standard error while tests run, so that neither
  // printf nor a child process can write into the document.
  const bool machine_stdout = options.format == OutputFormat::Json || options.format == OutputFormat::Junit;
  const int report_fd = machine_stdout ? platform::duplicate_fd(STDOUT_FILENO) : STDOUT_FILENO;
  if (report_fd < 0) {
    throw SetupError{"cannot duplicate standard output: " + platform::error_text(-report_fd)};
  }
  RunState state(selection, options.show_output, options.retries + 1);
  ReportSet reports(options, suite, state, program);
  Output& console = reports.open(report_fd, "the console report", machine_stdout);
  reports.add(console, options.format, use_color(options.color, environment));
  if (options.logfile) {
    reports.add(reports.open_file(*options.logfile, "log file"), options.format, false);
  }
  if (const auto& path = environment.xml_output_file) {
    const std::string file = options.xml_output_per_test ? per_test_path(*path, options.filters) : *path;
    reports.add(reports.open_complete_file(file, "XML_OUTPUT_FILE report"), OutputFormat::Junit, false);
  }
  const RunSettings settings{
      .thread_limit = options.test_threads.value_or(platform::hardware_threads()),
      .capture = options.nocapture ? CaptureMode::Passthrough : CaptureMode::Capture,
      .shuffle_seed = options.shuffle ? options.shuffle_seed : std::nullopt,
      .deadlines = {.timeout = options.timeout_seconds ? std::optional<std::chrono::nanoseconds>(
                                                             std::chrono::seconds(*options.timeout_seconds))
                                                       : std::nullopt,
                    .budget = options.budget_seconds ? std::optional<std::chrono::nanoseconds>(
                                                           std::chrono::seconds(*options.budget_seconds))
                                                     : std::nullopt},
      .max_tries = options.retries + 1,
      .flaky_result = options.flaky_result,
  };
  const auto to_run = static_cast<std::size_t>(
      std::count_if(selection.tests.begin(), selection.tests.end(), [](const SelectedTest& test) { return test.run; }));
  send_uncaptured_output_to_stderr(machine_stdout);
  if (machine_stdout) {
    static_cast<void>(platform::redirect_fd(STDERR_FILENO, STDOUT_FILENO));
  }

  RunResult result;
  RunScope scope(options.isolate ? RunMode::IsolatedParent : RunMode::Threads, state, reports.account(),
                 EXIT_TESTS_FAILED, environment.premature_exit_file);
  try {
    if (options.isolate) {
      isolation::IsolationSettings isolation{.executable = isolation::self_executable(),
                                             .program = std::string(program),
                                             .environment = platform::environment()};
      if (isolation.executable.empty()) {
        isolation.executable = platform::absolute_path(std::string(program));
      }
      result = isolation::run_isolated(selection, settings, isolation, state, reports.sink(), scope);
    } else {
      result = run_tests(selection, settings, state, reports.sink());
    }
  } catch (const std::bad_alloc&) {
    ending::on_memory_gone();  // every report still ends, with what it holds
  }
  // An end by the budget or an outside signal is an early one: TEST_PREMATURE_EXIT_FILE stays.
  scope.close(result.stopped_by.has_value() || result.out_of_time);
  // Standard output again, unless a test took the private copy: then it stays on standard error.
  if (machine_stdout && !platform::guarded_and_replaced(report_fd)) {
    static_cast<void>(platform::redirect_fd(report_fd, STDOUT_FILENO));
  }

  int status = result.run_failed ? EXIT_TESTS_FAILED : EXIT_ALL_PASSED;
  if (options.fail_if_no_tests && to_run == 0) {
    std::fputs("error: no test ran, and --fail-if-no-tests was given\n", stderr);
    status = EXIT_TESTS_FAILED;
  }
  if (!reports.close_all() || failed_after_the_reports()) {
    status = EXIT_TESTS_FAILED;
  }
  if (result.abandoned_threads) {
    // A test left behind may still run: end before static destructors pull its world away.
    std::fflush(nullptr);
    platform::end_process_now(status);
  }
  if (result.stopped_by) {
    std::fflush(nullptr);
    platform::die_by_signal(*result.stopped_by);  // as the thread-per-test run does, once every report is out
  }
  return status;  // leaving the scope lets a signal that came during the run take effect
}

constexpr std::string_view NESTED_RUN = "run_all was called from inside a test; the run in progress is left as it is";

int run_once(const TestDescriptor* registry, std::size_t count, int argc, const char* const* argv) noexcept {
  platform::reopen_closed_standard_descriptors();
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : DEFAULT_PROGRAM;
    const std::span<const TestDescriptor> tests{registry, count};
    check_registry(tests);
    set_temp_base(env_path("TEST_TMPDIR"));
    auto child = isolation::take_child_request();
    if (const auto* request = std::get_if<isolation::ChildRequest>(&child)) {
      return isolation::run_child(tests, *request);
    }
    if (const auto* refused = std::get_if<isolation::NotAChild>(&child)) {
      std::fprintf(stderr, "error: %s\n", refused->reason.c_str());
      return EXIT_TESTS_FAILED;
    }
    const Environment environment = read_environment();
    return std::visit(
        [&](auto&& parsed) -> int {
          using Parsed = std::decay_t<decltype(parsed)>;
          if constexpr (std::is_same_v<Parsed, ArgumentError>) {
            std::fprintf(stderr, "error: %s\n", parsed.reason.c_str());
            return EXIT_INVALID_ARGUMENTS;
          } else if constexpr (std::is_same_v<Parsed, HelpRequest>) {
            Output console(STDOUT_FILENO, "the help text");
            console.write(usage(program));
            console.close();
            return console.error() == 0 ? EXIT_ALL_PASSED : EXIT_TESTS_FAILED;
          } else {
            return run_selected(tests, std::forward<decltype(parsed)>(parsed), environment, program);
          }
        },
        parse_options(arguments, environment));
  } catch (const SetupError& error) {
    std::fprintf(stderr, "error: %s\n", error.reason.c_str());
    return EXIT_INVALID_ARGUMENTS;
  } catch (const RunScopeError& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return EXIT_INVALID_ARGUMENTS;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: the test run itself failed: %s\n", error.what());
  } catch (...) {
    std::fputs("error: the test run itself failed\n", stderr);
  }
  return EXIT_TESTS_FAILED;
}

}  // namespace

int run_all(const TestDescriptor* registry, std::size_t count, int argc, const char* const* argv) noexcept {
  if (RunScope::active_mode()) {
    if (RunningTest* test = current_role().test.get()) {
      test->record_harness_failure(NESTED_RUN);
    }
    return EXIT_TESTS_FAILED;
  }
  return run_once(registry, count, argc, argv);
}

}  // namespace service::harness
