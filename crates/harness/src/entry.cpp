// The front door: arguments and the environment become a run, and the run an exit status.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "authoring/debugger.hpp"
#include "authoring/registry_check.hpp"
#include "authoring/temp_dir_registry.hpp"
#include "config/environment.hpp"
#include "config/options.hpp"
#include "config/run_settings.hpp"
#include "config/selection.hpp"
#include "config/setup.hpp"
#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "reports/formats.hpp"
#include "reports/output.hpp"
#include "reports/report_set.hpp"
#include "run/processes/child.hpp"
#include "run/processes/parent.hpp"
#include "run/processes/parent_signals.hpp"
#include "run/processes/spawn.hpp"
#include "run/state.hpp"
#include "run/threads/running_test.hpp"
#include "run/threads/thread_executor.hpp"
#include "service/harness/harness.hpp"
#include "session/scope.hpp"

namespace service::harness {
namespace {

constexpr std::string_view DEFAULT_PROGRAM = "tests";
constexpr const char* NO_DEBUGGER =
    "note: --break: no debugger is attached, so a failed check is reported as usual and the run goes on\n";
constexpr std::string_view NESTED_RUN = "run_all was called from inside a test; the run in progress is left as it is";

// The error is read only after closing, so a failure that shows up while closing also turns the
// status into a failure.
int list_tests(const Selection& selection, const Options& options) {
  Output console(STDOUT_FILENO, "the console report");
  format_row(options.format).list(console, selection, options.sharding);
  console.close();
  return console.error() == 0 ? EXIT_ALL_PASSED : EXIT_TESTS_FAILED;
}

// The selected tests, each on a thread of its own or in a process of its own (`parent` then
// hears the signals).
RunResult run_in_mode(const Selection& selection, const Options& options, const RunSettings& settings, RunState& state,
                      ReportSet& reports, const isolation::ParentSignals* parent, std::string_view program) {
  if (!options.isolate) {
    return run_tests(selection, settings, state, reports.sink());
  }
  isolation::IsolationSettings isolation{.executable = isolation::self_executable(),
                                         .program = std::string(program),
                                         .environment = platform::environment()};
  if (isolation.executable.empty()) {
    isolation.executable = platform::absolute_path(std::string(program));
  }
  return isolation::run_isolated(selection, settings, isolation, state, reports.sink(), *parent);
}

// The exit status, once the reports are closed; a run stopped by a signal ends by it instead.
int exit_status(const RunResult& result, const Options& options, const Selection& selection, ReportSet& reports) {
  int status = result.run_failed ? EXIT_TESTS_FAILED : EXIT_ALL_PASSED;
  const bool ran_none =
      std::none_of(selection.tests.begin(), selection.tests.end(), [](const SelectedTest& test) { return test.run; });
  if (options.fail_if_no_tests && ran_none) {
    std::fputs("error: no test ran, and --fail-if-no-tests was given\n", stderr);
    status = EXIT_TESTS_FAILED;
  }
  if (!reports.close_all() || failed_after_the_reports()) {
    status = EXIT_TESTS_FAILED;
  }
  if (result.abandoned_threads) {
    // A test left behind may still run: end before static destructors pull its world away.
    std::fflush(nullptr);
    remove_unsettled_temp_dirs();  // its test's end, which would settle its directory, never comes
    platform::end_process_now(status);
  }
  if (result.stopped_by) {
    std::fflush(nullptr);
    platform::die_by_signal(*result.stopped_by);  // as the thread-per-test run does, once every report is out
  }
  return status;
}

int run_selected(std::span<const TestDescriptor> registry, Options options, const Environment& environment,
                 std::string_view program) {
  settle_options(options);
  create_empty_file(environment.shard_status_file, "shard status file");  // this runner honours sharding
  const Selection selection = select_tests(registry, options);
  if (options.list) {
    return list_tests(selection, options);
  }
  if (options.break_on_failure) {
    set_break_on_failure(true);
    if (!debugger_attached()) {
      std::fputs(NO_DEBUGGER, stderr);
    }
  }
  const RunSettings settings = run_settings(options);
  RunState state(selection, settings);
  ReportSet reports(options, settings, environment, state, program);
  reports.divert_standard_output();
  // The isolated parent's tests run in children: its signals only wake its loop.
  std::optional<isolation::ParentSignals> parent;
  if (options.isolate) {
    parent.emplace();
  }
  RunScope scope(state, reports.account(), EXIT_TESTS_FAILED, environment.premature_exit_file,
                 parent ? RunRole{.handlers = isolation::ParentSignals::handlers()} : RunRole{});
  if (parent) {
    parent->listen();
  }
  RunResult result;
  try {
    result = run_in_mode(selection, options, settings, state, reports, parent ? &*parent : nullptr, program);
  } catch (const std::bad_alloc&) {
    ending::on_memory_gone();  // every report still ends, with what it holds
  }
  // An end by the budget or an outside signal is an early one: TEST_PREMATURE_EXIT_FILE stays.
  scope.close(result.stopped_by.has_value() || result.out_of_time);
  // The isolated parent's handler only notes a stop signal: one that came as the run's reports
  // were closed ends the process too, once they are complete, as on threads.
  if (!result.stopped_by && parent) {
    result.stopped_by = parent->drain_signals();
  }
  reports.restore_standard_output();
  return exit_status(result, options, selection, reports);  // leaving the scope lets a pending signal act
}

int run_once(const TestDescriptor* registry, std::size_t count, int argc, const char* const* argv) noexcept {
  platform::reopen_closed_standard_descriptors();
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : DEFAULT_PROGRAM;
    const std::span<const TestDescriptor> tests{registry, count};
    check_registry(tests);
    check_formats();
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
          using ParsedKind = std::decay_t<decltype(parsed)>;
          if constexpr (std::is_same_v<ParsedKind, ArgumentError>) {
            std::fprintf(stderr, "error: %s\n", parsed.reason.c_str());
            return EXIT_INVALID_ARGUMENTS;
          } else if constexpr (std::is_same_v<ParsedKind, HelpRequest>) {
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
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: the test run itself failed: %s\n", error.what());
  } catch (...) {
    std::fputs("error: the test run itself failed\n", stderr);
  }
  return EXIT_TESTS_FAILED;
}

}  // namespace

int run_all(const TestDescriptor* registry, std::size_t count, int argc, const char* const* argv) noexcept {
  if (active_run().entered) {
    if (RunningTest* test = current_role().test) {
      test->record_harness_failure(NESTED_RUN);
    }
    return EXIT_TESTS_FAILED;
  }
  return run_once(registry, count, argc, argv);
}

}  // namespace service::harness
