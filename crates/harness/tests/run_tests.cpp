// The harness's run driven from inside: the run loop's events, what a test's end makes of its
// failures, tries and repeats, the result record an isolated child sends, premature ends, and
// the reports written over a run's state.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "authoring/temp_dir_registry.hpp"
#include "config/options.hpp"
#include "config/selection.hpp"
#include "platform/platform.hpp"
#include "platform/raw_writer.hpp"
#include "reports/console.hpp"
#include "reports/json.hpp"
#include "reports/junit.hpp"
#include "reports/output.hpp"
#include "reports/tap.hpp"
#include "run/processes/protocol.hpp"
#include "run/state.hpp"
#include "run/threads/running_test.hpp"
#include "run/threads/thread_executor.hpp"
#include "run/tries.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/temp_dir.hpp"
#include "text/failure.hpp"

namespace {

using service::harness::check_eq;
using service::harness::CheckFailure;
using service::harness::Options;

void noop() {}

// A failure with nothing but its statement, as the harness notes one without a thread.
service::harness::Failure noted(std::string statement) {
  return {.kind = service::harness::FailureKind::Check, .statement = std::move(statement)};
}

// A captured output as the reports write it, its failures composed in their places.
std::string printed(const service::harness::CapturedOutput& output) {
  std::string text;
  service::harness::TestView::append_captured(text, output.text, output.shown);
  return text;
}

// Failures as the reports write them, one after another.
std::string text_of(const std::vector<service::harness::Failure>& failures) {
  std::string text;
  service::harness::text::append_failures(text, service::harness::text::FailureList(failures));
  return text;
}

constexpr service::harness::TestDescriptor REGISTRY[] = {
    {.name = "sync_status_stale", .function = noop},
    {.name = "scheduler_backoff", .function = noop},
    {.name = "scheduler_interval", .function = noop},
};

// Records what a run reports.
class Recorder final : public service::harness::EventSink {
 public:
  void on_event(const service::harness::Event& event) override { events.push_back(event); }
  std::vector<service::harness::Event> events;
};

void sleeps_past_the_threshold() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

constexpr service::harness::TestDescriptor SLOW_REGISTRY[] = {
    {.name = "quick", .function = noop},
    {.name = "slow", .function = sleeps_past_the_threshold},
};

// The run's events, one line each.
std::vector<std::string> run_and_describe(const Options& options, std::chrono::nanoseconds slow_threshold) {
  Recorder recorder;
  service::harness::Selection selection = service::harness::select_tests(SLOW_REGISTRY, options);
  selection.shuffle_seed = 5;
  service::harness::RunState state(selection);
  static_cast<void>(
      service::harness::run_tests(selection, {.deadlines = {.slow_threshold = slow_threshold}}, state, recorder));
  std::vector<std::string> seen;
  for (const service::harness::Event& event : recorder.events) {
    std::visit(
        [&](const auto& value) {
          using Type = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Type, service::harness::RunStarted>) {
            seen.push_back("run started, seed " + std::to_string(value.shuffle_seed.value_or(0)));
          } else if constexpr (std::is_same_v<Type, service::harness::TestStarted>) {
            seen.push_back("started " + std::string(value.test->name.text));
          } else if constexpr (std::is_same_v<Type, service::harness::TestSlow>) {
            seen.push_back("slow " + std::string(value.test->name.text));
          } else if constexpr (std::is_same_v<Type, service::harness::TestReported>) {
            seen.push_back("finished " + std::string(value.test->name.text));
          } else {
            seen.push_back("run finished, " + std::to_string(value.summary.passed) + " passed");
          }
        },
        event);
  }
  return seen;
}

void run_loop_announces_a_slow_test_once() {
  // The slow test outlasts the threshold many times over; it is announced once.
  const std::vector<std::string> slow = run_and_describe({.filters = {"slow"}}, std::chrono::milliseconds(20));
  const std::vector<std::string> slow_expected{"run started, seed 5", "started slow", "slow slow", "finished slow",
                                               "run finished, 1 passed"};
  check_eq(slow.size(), slow_expected.size());
  for (std::size_t i = 0; i < slow.size(); ++i) {
    check_eq(slow[i], slow_expected[i]);
  }
  // Under the threshold nothing is announced.
  const std::vector<std::string> quick = run_and_describe({}, std::chrono::hours(1));
  const std::vector<std::string> quick_expected{"run started, seed 5", "started quick", "finished quick",
                                                "started slow",        "finished slow", "run finished, 2 passed"};
  check_eq(quick.size(), quick_expected.size());
  for (std::size_t i = 0; i < quick.size(); ++i) {
    check_eq(quick[i], quick_expected[i]);
  }
}

constexpr std::uint32_t FAILING_LINE = __LINE__ + 1;
void fails_at_a_known_place() { check_eq(1, 2); }

constexpr service::harness::TestDescriptor FAILING_REGISTRY[] = {
    {.name = "fails_at_a_known_place", .function = fails_at_a_known_place}};

void failure_header_prints_file_line_and_column() {
  Recorder recorder;
  const service::harness::Selection selection = service::harness::select_tests(FAILING_REGISTRY, {});
  service::harness::RunState state(selection);
  static_cast<void>(service::harness::run_tests(selection, {}, state, recorder));
  // clang names the call's first character, g++ its opening parenthesis.
#if defined(__clang__)
  constexpr std::string_view COLUMN = "33";
#else
  constexpr std::string_view COLUMN = "41";
#endif
  const std::string header =
      "thread 'fails_at_a_known_place' failed at crates/harness/tests/run_tests.cpp:" + std::to_string(FAILING_LINE) +
      ":" + std::string(COLUMN) + ":\n";
  const service::harness::TestResult& result = state.records().at(0).result;
  check_eq(text_of(result.failures).substr(0, header.size()), header);
  check_eq(printed(result.output).substr(0, header.size()), header);  // the report as printed
}

constexpr service::harness::SourceLocation THROWN_AT{
    .file = "crates/harness/tests/run_tests.cpp", .line = 7, .column = 3};

void fails_then_skips() {
  static_cast<void>(service::harness::expect_eq(1, 2));
  service::harness::skip("skipped after a failure");
}
void skips() { service::harness::skip("not here"); }
void throws_a_check_failure() { throw CheckFailure("thrown without a check", THROWN_AT); }

constexpr service::harness::TestDescriptor BOUNDARY_REGISTRY[] = {
    {.name = "fails", .function = fails_at_a_known_place},
    {.name = "fails_as_expected", .function = fails_at_a_known_place, .expected = service::harness::Expectation::Fail},
    {.name = "fails_then_skips", .function = fails_then_skips},
    {.name = "passes_though_expected_to_fail", .function = noop, .expected = service::harness::Expectation::Fail},
    {.name = "skips", .function = skips},
    {.name = "skips_though_expected_to_fail", .function = skips, .expected = service::harness::Expectation::Fail},
    {.name = "throws_a_check_failure", .function = throws_a_check_failure},
};

// What a test's end makes of its failures, skips and expectation; the report of a failure
// thrown without a check still says where.
void test_outcomes_follow_failures_skips_and_expectations() {
  struct Case {
    std::string_view name;
    service::harness::Outcome outcome;
    std::string_view failure;  // when given, the whole failure report
  };
  using service::harness::Outcome;
  const std::vector<Case> cases{
      {"fails", Outcome::Failed, {}},
      {"fails_as_expected", Outcome::Passed, {}},
      {"fails_then_skips", Outcome::Failed, {}},
      {"passes_though_expected_to_fail", Outcome::Failed,
       "thread 'passes_though_expected_to_fail' failed:\ntest did not fail as expected"},
      {"skips", Outcome::Ignored, {}},
      {"skips_though_expected_to_fail", Outcome::Ignored, {}},
      {"throws_a_check_failure", Outcome::Failed,
       "thread 'throws_a_check_failure' failed at crates/harness/tests/run_tests.cpp:7:3:\nthrown without a check"},
  };
  Recorder recorder;
  const service::harness::Selection selection = service::harness::select_tests(BOUNDARY_REGISTRY, {});
  service::harness::RunState state(selection);
  static_cast<void>(service::harness::run_tests(selection, {.thread_limit = 4}, state, recorder));
  check_eq(state.records().size(), cases.size());
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    const auto record = std::find_if(state.records().begin(), state.records().end(),
                                     [&](const auto& candidate) { return candidate.test->name.text == item.name; });
    check_eq(record != state.records().end(), true);
    check_eq(record->result.outcome, item.outcome);
    if (!item.failure.empty()) {
      check_eq(text_of(record->result.failures), item.failure);
    }
  }
}

// An output keeps its first write error: writes that succeed after it do not clear it.
void output_keeps_its_first_write_error() {
  constexpr int FAR_DESCRIPTOR = 900;  // above anything the process has open
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  service::harness::check_ne(null, -1);
  const int spare = ::fcntl(null, F_DUPFD_CLOEXEC, FAR_DESCRIPTOR);
  service::harness::check_ne(spare, -1);
  ::close(spare);  // closed: a write to it fails with EBADF
  {
    service::harness::Output out(spare, "the test output");
    out.write("lost");
    out.flush();
    check_eq(out.error(), EBADF);
    check_eq(::dup2(null, spare), spare);  // now writes to it succeed
    out.write("written");
    out.flush();
    check_eq(out.error(), EBADF);
  }
  ::close(spare);
  ::close(null);
}

// A run that ends between tests (a crash on a thread no test owns) fails in every report, though
// every test that finished had passed.
void an_end_between_tests_fails_the_run_in_every_report() {
  struct Case {
    std::string_view format;
    std::string_view verdict;  // the line that says the run failed
  };
  const std::vector<Case> cases{
      {"pretty", "test result: FAILED. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "},
      {"json",
       R"({"type":"suite","event":"failed","passed":1,"failed":0,"ignored":0,"measured":0,"filtered_out":0,"not_run":1,)"},
      {"junit", R"(<testsuites name="suite" tests="2" failures="0" errors="1" skipped="1" time=")"},
  };
  const service::harness::TestDescriptor& finished = REGISTRY[1];
  const service::harness::TestDescriptor& not_started = REGISTRY[2];
  for (const Case& item : cases) {
    const service::harness::Context context(item.format);
    std::string events;
    service::harness::Output out(events);
    service::harness::Selection selection{.tests = {{&finished}, {&not_started}}};
    service::harness::RunState state(selection);
    std::unique_ptr<service::harness::ReportWriter> writer;
    if (item.format == "pretty") {
      writer = std::make_unique<service::harness::ConsoleReport>(out, state, service::harness::ConsoleSettings{});
    } else if (item.format == "json") {
      writer = std::make_unique<service::harness::JsonReport>(out, state, false);
    } else {
      writer = std::make_unique<service::harness::JunitReport>(out, state, "suite");
    }
    writer->on_event(service::harness::RunStarted{.test_count = 2, .thread_limit = 1});
    writer->on_event(service::harness::TestStarted{&finished});
    state.finished(0, {.test = &finished, .index = 0});
    writer->on_event(service::harness::TestReported{.test = &finished, .index = 0});
    std::FILE* file = std::tmpfile();
    service::harness::check_ne(file, nullptr);
    {
      service::harness::RawWriter raw(::fileno(file));
      writer->write_early_end(raw, service::harness::EndView(state, {.how = "signal SIGSEGV"}));
    }
    std::rewind(file);
    std::string written;
    for (int character = std::fgetc(file); character != EOF; character = std::fgetc(file)) {
      written.push_back(static_cast<char>(character));
    }
    static_cast<void>(std::fclose(file));
    const std::string report = events + written;
    const service::harness::Context shown(report);
    std::istringstream lines(report);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
      found = found || line.starts_with(item.verdict);
    }
    service::harness::check(found, "the report says the run failed");
  }
}

// A record read back is the record written, field by field; anything else is no record.
void result_record_reads_back_what_was_written_and_nothing_else() {
  namespace isolation = service::harness::isolation;
  using service::harness::Failure;
  using service::harness::FailureKind;
  using service::harness::Outcome;
  const std::string token(isolation::TOKEN_DIGITS, 'a');
  const std::string other_token(isolation::TOKEN_DIGITS, 'b');
  const service::harness::TestDescriptor& test = REGISTRY[0];
  const std::vector<Failure> failures{
      {.kind = FailureKind::Check,
       .where = service::harness::SourceLocation{.file = "dir/a file.cpp", .line = 42, .column = 7},
       .thread = "main",
       .statement = "assertion `a == b` failed",
       .message = "with a message\nof two lines",
       .parts = {{.label = "  left", .text = "1"}, {.label = " right", .text = ""}},
       .contexts = {"outer", "inner"},
       .diff = "\n lines that differ (- left, + right):\n- 1: \"a\"",
       .note = "a note"},
      {.kind = FailureKind::DeathStatement, .thread = "helper", .statement = "did not die", .attributed = true},
  };
  for (const Outcome outcome : {Outcome::Passed, Outcome::Failed, Outcome::Ignored}) {
    const service::harness::Context context(service::harness::to_string(outcome));
    service::harness::TestView view{
        .test = &test, .progress = service::harness::Progress::Finished, .outcome = outcome, .elapsed_ns = 1234567};
    view.failures = service::harness::text::FailureList(failures);
    view.failures.add({.kind = FailureKind::Stop, .thread = "the test", .statement = "stopped by SIGTERM"});
    view.message = "why it was skipped";
    view.cause = {"signal SIGSEGV"};
    std::string record;
    isolation::write_record(record, token, view, {.leftover = "12 (sleep)\n", .shown = false, .account = 17});
    const std::optional<isolation::ChildRecord> read = isolation::read_record(record, token);
    service::harness::check(read.has_value(), "the record reads back");
    const service::harness::TestResult& result = read->result;
    check_eq(static_cast<int>(result.outcome), static_cast<int>(outcome));
    check_eq(result.elapsed.count(), std::int64_t{1234567});
    check_eq(result.failures.size(), std::size_t{3});
    check_eq(read->files.size(), std::size_t{3});
    check_eq(read->files.at(0), "dir/a file.cpp");
    check_eq(read->files.at(1), "");
    std::vector<Failure> read_failures = result.failures;
    read_failures.at(0).where->file = read->files.at(0);  // the file name comes apart, to be interned
    check_eq(read_failures.at(0) == failures.at(0), true);
    check_eq(read_failures.at(1) == failures.at(1), true);
    check_eq(text_of({read_failures.at(2)}), "thread 'the test' failed:\nstopped by SIGTERM");
    check_eq(result.message, "why it was skipped");
    check_eq(result.cause, "signal SIGSEGV");
    check_eq(read->leftover, "12 (sleep)\n");
    check_eq(read->shown, false);
    check_eq(read->account, std::uint64_t{17});
    // What is not exactly a record of this child: nothing.
    const std::vector<std::pair<std::string_view, std::string>> refused{
        {"bytes after the end", record + "x"},
        {"a second record after it", record + record},
        {"cut short", record.substr(0, record.size() - 1)},
        {"no header", record.substr(isolation::RECORD_HEADER.size())},
    };
    for (const auto& [what, bytes] : refused) {
      service::harness::check(!isolation::read_record(bytes, token).has_value(), what);
      service::harness::check(!isolation::version_refusal(bytes).has_value(), what);
    }
    service::harness::check(!isolation::read_record(record, other_token).has_value(), "another child's token");
    service::harness::check(!isolation::version_refusal(record).has_value(), "this version is read");
  }
}

// A record of an older or a newer version is refused, and the refusal names both versions.
void a_record_of_another_version_is_refused_by_name() {
  namespace isolation = service::harness::isolation;
  const std::string token(isolation::TOKEN_DIGITS, 'a');
  const service::harness::TestView view{.test = &REGISTRY[0], .progress = service::harness::Progress::Finished};
  std::string current;
  isolation::write_record(current, token, view);
  const std::string body = current.substr(isolation::RECORD_HEADER.size());
  struct Case {
    std::string_view header;
    std::string_view refusal;
  };
  const std::vector<Case> cases{
      {"service-harness-result 3\n", "a record of version 3, where this harness reads version 4"},
      {"service-harness-result 5\n", "a record of version 5, where this harness reads version 4"},
  };
  for (const Case& item : cases) {
    const service::harness::Context context(item.header);
    const std::string bytes = std::string(item.header) + body;
    service::harness::check(!isolation::read_record(bytes, token).has_value(), "not read");
    check_eq(isolation::version_refusal(bytes).value_or("none"), item.refusal);
  }
}

// A test given up because the run stopped counts the tries it made, and its first failure is
// its report, never also one of the earlier tries beside it.
void retries_report_the_tries_made_and_each_failure_once() {
  using service::harness::Outcome;
  using service::harness::TestFinished;
  const service::harness::TestDescriptor& test = REGISTRY[0];
  const auto failed_try = [&](std::string failure) {
    return TestFinished{
        .test = &test, .index = 0, .result = {.outcome = Outcome::Failed, .failures = {noted(std::move(failure))}}};
  };
  {
    service::harness::Tries tries(1, 4, 1, service::harness::FlakyResult::Pass);
    for (const std::string_view failure : {"try 1", "try 2"}) {
      TestFinished event = failed_try(std::string(failure));
      service::harness::check(tries.again(event), "a failed try runs again");
    }
    const service::harness::TestResult given_up = tries.give_up(test, 0).result;
    check_eq(given_up.tries, std::uint32_t{2});
    check_eq(text_of(given_up.failures), "try 1");
    check_eq(given_up.failed_tries.size(), std::size_t{1});
    check_eq(text_of(given_up.failed_tries.front()), "try 2");
  }
  service::harness::Tries tries(1, 3, 1, service::harness::FlakyResult::Pass);
  TestFinished event = failed_try("try 1");
  service::harness::check(tries.again(event), "a failed try runs again");
  event = failed_try("try 2");
  service::harness::check(tries.again(event), "a failed try runs again");
  event = failed_try("try 3");
  service::harness::check(!tries.again(event), "the last try decides");
  check_eq(event.result.tries, std::uint32_t{3});
  check_eq(text_of(event.result.failures), "try 1");
  check_eq(event.result.failed_tries.size(), std::size_t{2});
  check_eq(text_of(event.result.failed_tries.at(0)), "try 2");
  check_eq(text_of(event.result.failed_tries.at(1)), "try 3");
}

// With --repeat a test runs again after each passed run; its first failed run (every retry of
// it failed, or a flaky one that the run counts as failed) ends it. A run that passed on a retry
// keeps the test flaky through the later runs.
void repeats_end_at_the_first_failed_run() {
  using service::harness::FlakyResult;
  using service::harness::Outcome;
  using service::harness::TestFinished;
  const service::harness::TestDescriptor& test = REGISTRY[0];
  struct Case {
    std::string_view name;
    std::uint32_t max_tries;
    FlakyResult flaky_result;
    std::string_view tries;  // one letter a try: p passed, f failed
    Outcome outcome;
    std::uint32_t runs;  // the runs made
    std::string_view failure;
    bool flaky;
    std::size_t failed_tries;  // kept beside the result
  };
  const std::vector<Case> cases{
      {"every run passes", 1, FlakyResult::Pass, "ppp", Outcome::Passed, 3, "", false, 0},
      {"run 2 fails", 1, FlakyResult::Pass, "pf", Outcome::Failed, 2, "try 2", false, 0},
      {"run 2 passes on its retry", 2, FlakyResult::Pass, "pfpp", Outcome::Passed, 3, "", true, 1},
      {"runs 2 and 3 pass on their retries", 2, FlakyResult::Pass, "pfpfp", Outcome::Passed, 3, "", true, 2},
      {"run 2 fails both tries", 2, FlakyResult::Pass, "pff", Outcome::Failed, 2, "try 2", false, 1},
      {"a flaky run fails the test", 2, FlakyResult::Fail, "pfp", Outcome::Failed, 2, "try 2", true, 0},
  };
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    service::harness::Tries tries(1, item.max_tries, 3, item.flaky_result);
    TestFinished event;
    bool again = true;
    for (std::size_t index = 0; index < item.tries.size(); ++index) {
      service::harness::check(again, "runs again only while the book says so");
      const bool failed = item.tries[index] == 'f';
      event = TestFinished{.test = &test,
                           .index = 0,
                           .result = {.outcome = failed ? Outcome::Failed : Outcome::Passed,
                                      .failures = failed ? std::vector{noted("try " + std::to_string(index + 1))}
                                                         : std::vector<service::harness::Failure>{},
                                      .elapsed = std::chrono::milliseconds(1)}};
      again = tries.again(event);
    }
    service::harness::check(!again, "the last try ends the test");
    check_eq(to_string(event.result.outcome), to_string(item.outcome));
    check_eq(event.result.runs, item.runs);
    check_eq(text_of(event.result.failures), item.failure);
    check_eq(event.result.flaky, item.flaky);
    check_eq(event.result.failed_tries.size(), item.failed_tries);
    if (item.outcome == Outcome::Passed) {  // the time of every run; a failed test's is its failed try's
      check_eq(event.result.elapsed, std::chrono::nanoseconds(std::chrono::milliseconds(item.runs)));
    }
  }
  // Stopped between two passed runs: failed on the run that did not start, or, when the run only
  // stopped starting tests, as its last run ended.
  for (const bool stopped : {true, false}) {
    service::harness::Tries tries(1, 1, 5, FlakyResult::Pass);
    TestFinished event{.test = &test, .index = 0};
    service::harness::check(tries.again(event), "a passed run runs again");
    check_eq(tries.current_run(0), std::uint32_t{2});
    const service::harness::StopReason why{.stop = service::harness::Stop::OutOfTime};
    const service::harness::TestResult given_up = tries.give_up(test, 0, stopped ? &why : nullptr).result;
    check_eq(to_string(given_up.outcome), to_string(stopped ? Outcome::Failed : Outcome::Passed));
    check_eq(given_up.runs, stopped ? std::uint32_t{2} : std::uint32_t{1});
  }
  // With passed tests' output shown, a repeated test shows what each run wrote, after its name.
  struct Outputs {
    std::string_view name;
    bool every_run;
    std::vector<std::string_view> written;  // run by run; the last fails when `fails`
    bool fails;
    std::string_view shown;
  };
  const std::vector<Outputs> outputs{
      {"every run writes", true, {"a\n", "b", "c\n"}, false, "run 1 of 3:\na\nrun 2 of 3:\nb\nrun 3 of 3:\nc\n"},
      {"run 2 alone writes", true, {"", "b\n", ""}, false, "run 2 of 3:\nb\n"},
      {"run 2 fails", true, {"a\n", "b\n"}, true, "run 1 of 3:\na\nrun 2 of 3:\nb\n"},
      {"no run writes", true, {"", "", ""}, false, ""},
      {"the last run's alone", false, {"a\n", "b\n", "c\n"}, false, "c\n"},
  };
  for (const Outputs& item : outputs) {
    const service::harness::Context context(item.name);
    service::harness::Tries tries(1, 1, 3, FlakyResult::Pass, item.every_run);
    TestFinished event;
    for (std::size_t run = 0; run < item.written.size(); ++run) {
      const bool failed = item.fails && run + 1 == item.written.size();
      event = TestFinished{
          .test = &test,
          .index = 0,
          .result = {.outcome = failed ? Outcome::Failed : Outcome::Passed,
                     .output = std::string(item.written[run]),
                     .failures = failed ? std::vector{noted("failed")} : std::vector<service::harness::Failure>{}}};
      check_eq(tries.again(event), run + 1 < item.written.size());
    }
    check_eq(event.result.output.text, item.shown);
  }
  // Stopped before its second run, the first still shows, and then the second's stop.
  service::harness::Tries shown(1, 1, 3, FlakyResult::Pass, true);
  TestFinished first{.test = &test, .index = 0, .result = {.output = std::string("a\n")}};
  service::harness::check(shown.again(first), "a passed run runs again");
  const service::harness::StopReason out_of_time{.stop = service::harness::Stop::OutOfTime};
  const service::harness::CapturedOutput given_up = shown.give_up(test, 0, &out_of_time).result.output;
  check_eq(given_up.text, "run 1 of 3:\na\nrun 2 of 3:\n");
  check_eq(given_up.shown.size(), std::size_t{1});
  // A test flaky on every run keeps a bounded number of its failed tries.
  service::harness::Tries tries(1, 2, 1000, FlakyResult::Pass);
  TestFinished event;
  for (int run = 0; run < 1000; ++run) {
    event =
        TestFinished{.test = &test, .index = 0, .result = {.outcome = Outcome::Failed, .failures = {noted("failed")}}};
    service::harness::check(tries.again(event), "a failed try runs again");
    event = TestFinished{.test = &test, .index = 0};
    static_cast<void>(tries.again(event));
  }
  check_eq(event.result.runs, std::uint32_t{1000});
  check_eq(event.result.flaky, true);
  check_eq(event.result.failed_tries.size() <= 20, true);
}

// A failure report starts a line of its own, after output that left one open, wherever it goes in
// the output.
void a_failure_report_starts_a_line_of_its_own() {
  using service::harness::Placement;
  for (const Placement placement : {Placement::AtEnd, Placement::AtOnce}) {
    service::harness::RunningTest live(REGISTRY[0], 0, true);
    live.append("cut short");
    service::harness::check(live.record_failure(noted("the report"), placement), "recorded");
    live.seal();
    check_eq(printed(live.output), "cut short\nthe report\n");
  }
}

// The captured output keeps the order of events: a failure the test goes on after shows between
// its lines, one that ends it after what its unwinding printed; the text holds no failure's
// text, and each failure stays the value recorded.
void captured_output_keeps_failures_as_values_in_the_order_of_events() {
  using service::harness::Placement;
  struct Step {
    std::string_view text{};  // written, when no failure is given
    std::string_view failure{};
    Placement placement = Placement::AtEnd;
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::string_view printed;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"one it goes on after, then one that ends it",
       {{.text = "first\n"},
        {.failure = "goes on", .placement = Placement::AtOnce},
        {.text = "after\n"},
        {.failure = "ends it"},
        {.text = "unwinding\n"}},
       "first\ngoes on\nafter\nunwinding\nends it\n",
       "first\nafter\nunwinding\n"},
      {"two at once after an open line",
       {{.text = "open"}, {.failure = "one"}, {.failure = "two", .placement = Placement::AtOnce}, {.text = "closed\n"}},
       "open\none\ntwo\nclosed\n",
       "open\nclosed\n"},
  };
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    service::harness::RunningTest live(REGISTRY[0], 0, true);
    std::vector<std::string> recorded;
    for (const Step& step : item.steps) {
      if (step.failure.empty()) {
        live.append(step.text);
      } else {
        recorded.emplace_back(step.failure);
        service::harness::check(live.record_failure(noted(std::string(step.failure)), step.placement), "recorded");
      }
    }
    live.seal();
    check_eq(printed(live.output), item.printed);
    check_eq(live.output.text, item.text);
    check_eq(live.output.shown.size(), recorded.size());
    for (std::size_t index = 0; index < recorded.size(); ++index) {
      check_eq(live.output.shown.at(index).failure == noted(recorded.at(index)), true);
    }
  }
}

// A premature end that finds a test between two tries or runs reports it stopped, on its run.
void a_test_between_runs_is_stopped_by_a_premature_end() {
  const service::harness::Selection selection{.tests = {{&REGISTRY[0]}}};
  service::harness::RunState state(selection, {.runs = 5});
  service::harness::RunningTest live(REGISTRY[0], 0, true);
  state.started(0, &live, 3);
  state.between_tries(0);
  const service::harness::Ending ending{.how = "stopped by SIGTERM", .from_outside = true};
  const service::harness::EndView end(state, ending);
  const service::harness::TestView view = state.view(0, &end);
  check_eq(view.progress == service::harness::Progress::Running, true);
  check_eq(to_string(view.outcome), to_string(service::harness::Outcome::Failed));
  check_eq(view.runs, std::uint32_t{3});
  std::string cause;
  for (const std::string_view part : view.cause) {
    cause += part;
  }
  check_eq(cause, "stopped by SIGTERM");
}

void failures_outside_any_test_close_when_the_reports_do() {
  const service::harness::Selection selection{.tests = {{&REGISTRY[0]}}};
  service::harness::RunState state(selection);
  service::harness::check(state.add_unowned_failure(noted("before")), "taken while the reports are open");
  state.close_unowned();
  service::harness::check(!state.add_unowned_failure(noted("after")), "refused once they closed");
  check_eq(state.unowned_failures().size(), std::size_t{1});
}

// The whole text a report writes for a run that `feed` drives, in `format`.
std::string report_text(std::string_view format, service::harness::RunState& state,
                        const std::function<void(service::harness::ReportWriter&)>& feed,
                        service::harness::ConsoleSettings console = {}) {
  std::string text;
  service::harness::Output out(text);
  std::unique_ptr<service::harness::ReportWriter> writer;
  if (format == "pretty") {
    writer = std::make_unique<service::harness::ConsoleReport>(out, state, std::move(console));
  } else if (format == "json") {
    writer = std::make_unique<service::harness::JsonReport>(out, state, false);
  } else if (format == "tap") {
    writer = std::make_unique<service::harness::TapReport>(out, state);
  } else {
    writer = std::make_unique<service::harness::JunitReport>(out, state, "suite");
  }
  feed(*writer);
  writer->on_event(service::harness::RunFinished{});
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Details of the reports a run seldom shows: each is pinned on a whole line.
void reports_keep_their_details() {
  using service::harness::Outcome;
  using service::harness::TestDescriptor;
  using service::harness::TestFinished;
  const auto has_line = [](const std::string& text, std::string_view line) {
    const std::vector<std::string> lines = lines_of(text);
    const service::harness::Context shown(text);
    check_eq(std::count(lines.begin(), lines.end(), line), std::ptrdiff_t{1});
  };
  const TestDescriptor& test = REGISTRY[0];
  const service::harness::Selection one{.tests = {{&test}}};
  const auto finish = [](service::harness::RunState& state, service::harness::ReportWriter& writer,
                         TestFinished event) {
    const std::size_t index = event.index;
    writer.on_event(service::harness::TestStarted{.test = event.test, .index = index});
    state.finished(index, std::move(event));
    writer.on_event(service::harness::TestReported{.test = state.records()[index].test, .index = index});
  };
  // Watched (a terminal, or output let through), a test's start opens its line, and a slow test's
  // notice ends that line rather than writing into it; unwatched, the result's line is written whole.
  for (const bool watched : {true, false}) {
    service::harness::RunState state(one);
    const std::string text =
        report_text("pretty", state,
                    [&](service::harness::ReportWriter& writer) {
                      writer.on_event(service::harness::RunStarted{.test_count = 1, .thread_limit = 1});
                      writer.on_event(service::harness::TestStarted{.test = &test});
                      writer.on_event(service::harness::TestSlow{.test = &test, .threshold = std::chrono::seconds(60)});
                      state.finished(0, {.test = &test});
                      writer.on_event(service::harness::TestReported{.test = &test});
                    },
                    {.watched = watched});
    std::vector<std::string> expected{"running 1 test", "test sync_status_stale ... ",
                                      "test sync_status_stale has been running for over 60 seconds",
                                      "test sync_status_stale ... ok"};
    if (!watched) {
      expected.erase(expected.begin() + 1);
    }
    const std::vector<std::string> lines = lines_of(text);
    const service::harness::Context shown(text);
    check_eq(lines.size() > expected.size(), true);
    check_eq(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected.size())),
             expected);
  }
  {  // A failure outside any test is listed, escaped where the format needs it.
    const std::string failure = "a helper's \"check\" <failed> & \x01 went on\nits second line";
    service::harness::RunState state(one);
    static_cast<void>(state.add_unowned_failure(noted(failure)));
    const auto feed = [&](service::harness::ReportWriter& writer) {
      writer.on_event(service::harness::RunStarted{.test_count = 1, .thread_limit = 1});
      finish(state, writer, {.test = &test});
    };
    const std::string pretty = report_text("pretty", state, feed);
    has_line(pretty, "failures outside any test:");
    has_line(pretty, "a helper's \"check\" <failed> & \x01 went on");
    {
      const std::string json = report_text("json", state, feed);
      const std::vector<std::string> json_lines = lines_of(json);
      const service::harness::Context shown(json);
      check_eq(json_lines.back().ends_with(R"(,"unowned_failures":[)" + service::harness::json_string(failure) + "]}"),
               true);
    }
    const std::string junit = report_text("junit", state, feed);
    has_line(junit, "    <system-err>" + service::harness::xml_text("a helper's \"check\" <failed> & \x01 went on"));
  }
  {  // An ignored test without a message has no message at all; a failure without a header
     // (memory ran out before one could be made) keeps its first line in the headline.
    const TestDescriptor tests[] = {{.name = "failed_without_a_header", .function = noop},
                                    {.name = "ignored_without_a_message", .function = noop, .ignored = true}};
    const service::harness::Selection both{.tests = {{&tests[0]}, {&tests[1], false}}};
    service::harness::RunState state(both);
    const auto feed = [&](service::harness::ReportWriter& writer) {
      writer.on_event(service::harness::RunStarted{.test_count = 2, .thread_limit = 1});
      finish(state, writer,
             {.test = &tests[0],
              .result = {.outcome = Outcome::Failed,
                         .failures = {{.kind = service::harness::FailureKind::Memory,
                                       .statement = "memory ran out\n  for the report"}}}});
      finish(state, writer, {.test = &tests[1], .index = 1, .result = {.outcome = Outcome::Ignored}});
    };
    const std::string json = report_text("json", state, feed);
    // Checked first, and without showing the line: CTest reads a failure that quotes an ignored
    // event as the test skipping itself.
    check_eq(json.find(R"("name":"ignored_without_a_message","message")"), std::string::npos,
             "an ignored test without a message has no message field");
    has_line(json, R"({"type":"test","event":"ignored","name":"ignored_without_a_message"})");
    const std::string junit = report_text("junit", state, feed);
    has_line(junit, R"(      <failure message="memory ran out; for the report" type="failure">memory ran out)");
  }
  {  // TAP: a '#' in a name or a reason would start a directive, and a '\\' an escape, so both
     // are escaped.
    const TestDescriptor tests[] = {{.name = "back\\slash", .function = noop},
                                    {.name = "hash#name", .function = noop},
                                    {.name = "ignored\\#", .function = noop, .ignored = true}};
    const service::harness::Selection three{.tests = {{&tests[0]}, {&tests[1]}, {&tests[2], false}}};
    service::harness::RunState state(three);
    const std::string tap = report_text("tap", state, [&](service::harness::ReportWriter& writer) {
      writer.on_event(service::harness::RunStarted{.test_count = 3, .thread_limit = 1});
      finish(state, writer, {.test = &tests[0]});
      finish(state, writer, {.test = &tests[1], .index = 1});
      finish(state, writer,
             {.test = &tests[2], .index = 2, .result = {.outcome = Outcome::Ignored, .message = "a \\ and a #"}});
    });
    has_line(tap, R"(ok 1 - back\\slash)");
    has_line(tap, R"(ok 2 - hash\#name)");
    has_line(tap, R"(ok 3 - ignored\\\# # SKIP a \\ and a \#)");
  }
  {  // JUnit's line is the line the test's name stands on, not its column.
    service::harness::check_ne(test.name.line, test.name.start_column);
    service::harness::RunState state(one);
    const std::string junit = report_text("junit", state, [&](service::harness::ReportWriter& writer) {
      writer.on_event(service::harness::RunStarted{.test_count = 1, .thread_limit = 1});
      finish(state, writer, {.test = &test});
    });
    has_line(junit, R"(    <testcase classname="suite" name="sync_status_stale" time="0.000000" file=")" +
                        std::string(test.name.file) + R"(" line=")" + std::to_string(test.name.line) + R"("/>)");
  }
  {  // The names line counts the names it left out; a name like an option follows "--".
    constexpr std::size_t COUNT = 30;       // far more than the names line has room for
    constexpr std::size_t NAME_BYTES = 40;  // before each name's number
    std::vector<std::string> names;
    names.reserve(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) {
      names.push_back((i == 0 ? "-" : "") + std::string(NAME_BYTES, 'n') + std::to_string(i));
    }
    std::vector<TestDescriptor> tests;
    tests.reserve(COUNT);
    for (const std::string& name : names) {
      tests.push_back({.name = name.c_str(), .function = noop});
    }
    service::harness::Selection many;
    for (const TestDescriptor& each : tests) {
      many.tests.push_back({&each});
    }
    service::harness::RunState state(many);
    const std::string text = report_text(
        "pretty", state,
        [&](service::harness::ReportWriter& writer) {
          writer.on_event(service::harness::RunStarted{.test_count = tests.size(), .thread_limit = 1});
          finish(state, writer,
                 {.test = &tests[0], .result = {.outcome = Outcome::Failed, .failures = {noted("failed\n")}}});
        },
        {.rerun_program = "prog", .rerun_options = " --exact"});
    const service::harness::Context shown(text);
    const std::vector<std::string> lines = lines_of(text);
    const auto names_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with(std::to_string(COUNT - 1) + " tests did not run: ");
    });
    check_eq(names_line != lines.end(), true);
    const std::size_t listed = static_cast<std::size_t>(std::count(
        names_line->begin(), names_line->end(), ','));  // one before each name but the first, and before "and"
    check_eq(names_line->ends_with(", and " + std::to_string(COUNT - 1 - listed) + " more"), true);
    has_line(text, "rerun the failed tests: prog --exact -- '" + names[0] + "'");
  }
}

std::string joined(const service::harness::Parts& parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

// At a premature end: a test that finished just before keeps its own outcome; a crash blames
// its test and makes the others bystanders; an outside signal stops every running test alike.
void a_premature_end_blames_only_its_culprit() {
  using service::harness::Outcome;
  const service::harness::Selection two{.tests = {{&REGISTRY[0]}, {&REGISTRY[1]}}};
  struct Case {
    std::string_view name;
    service::harness::Ending ending;
    bool first_sealed;  // the first test finished just before the end
    std::string_view first_cause;
    std::string_view second_cause;
  };
  service::harness::RunningTest first(REGISTRY[0], 0, true);
  service::harness::RunningTest second(REGISTRY[1], 1, true);
  const std::vector<Case> cases{
      {"a crash while the other had just finished",
       {.how = "signal SIGSEGV", .culprit = &second},
       true,
       "",
       "signal SIGSEGV"},
      {"a crash beside a running test",
       {.how = "signal SIGSEGV", .culprit = &second},
       false,
       "stopped: the run ended because 'scheduler_backoff' failed (signal SIGSEGV)",
       "signal SIGSEGV"},
      {"an outside signal",
       {.how = "stopped by SIGTERM", .from_outside = true},
       false,
       "stopped by SIGTERM",
       "stopped by SIGTERM"},
  };
  for (const Case& item : cases) {
    const service::harness::Context context(item.name);
    first.sealed = item.first_sealed;
    service::harness::RunState state(two);
    state.started(0, &first);
    state.started(1, &second);
    const service::harness::EndView end(state, item.ending);
    first.lock.unlock();  // the end's view holds the locks of the tests it read
    second.lock.unlock();
    const service::harness::TestView first_view = state.view(0, &end);
    const service::harness::TestView second_view = state.view(1, &end);
    check_eq(static_cast<int>(first_view.outcome),
             static_cast<int>(item.first_sealed ? Outcome::Passed : Outcome::Failed));
    check_eq(joined(first_view.cause), item.first_cause);
    check_eq(static_cast<int>(second_view.outcome), static_cast<int>(Outcome::Failed));
    check_eq(joined(second_view.cause), item.second_cause);
    check_eq(end.unblamed(), false);
  }
}

// An end that names no culprit (memory gone for good, a crash on a thread no test owns) blames
// the one test still running; one that had just finished on its own keeps its outcome, and the
// end is then told as a failure outside any test, never lost with the passed test.
void an_end_without_a_culprit_blames_only_an_unfinished_test() {
  using service::harness::Outcome;
  const service::harness::Selection one{.tests = {{&REGISTRY[0]}}};
  struct Case {
    bool sealed;
    Outcome outcome;
    std::string_view cause;
    bool unblamed;
  };
  for (const Case& item :
       {Case{false, Outcome::Failed, "memory ran out for good", false}, Case{true, Outcome::Passed, "", true}}) {
    const service::harness::Context context(item.sealed ? "finished just before" : "still running");
    service::harness::RunningTest live(REGISTRY[0], 0, true);
    live.sealed = item.sealed;
    service::harness::RunState state(one);
    state.started(0, &live);
    const service::harness::Ending ending{.how = "memory ran out for good"};  // the view refers to it
    const service::harness::EndView end(state, ending);
    live.lock.unlock();  // the end's view holds the locks of the tests it read
    const service::harness::TestView view = state.view(0, &end);
    check_eq(static_cast<int>(view.outcome), static_cast<int>(item.outcome));
    check_eq(joined(view.cause), item.cause);
    check_eq(end.unblamed(), item.unblamed);
  }
}

// An empty base names no directory: the per-test directories go to the system's.
void an_empty_temp_base_is_the_systems_temporary_directory() {
  service::harness::set_temp_base(std::string());
  const std::filesystem::path directory = service::harness::temp_dir();
  service::harness::set_temp_base(std::nullopt);
  check_eq(directory.parent_path().string(), std::filesystem::temp_directory_path().string());
}

// An isolated test's process that died without a result leaves its directories to its parent,
// which removes those the process made: not another test's, and not those of an earlier process
// of the same number (a failed test's, kept on purpose).
void a_dead_childs_directories_go_and_an_earlier_number_holders_stay() {
  namespace platform = service::harness::platform;
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("dead_child_directories." + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  constexpr long PID = 4242;
  const std::filesystem::path kept = base / "t.4242.0";
  std::filesystem::create_directory(kept);
  // The process starts once the file clock has passed the kept directory's stamp.
  std::int64_t started = platform::file_stamp_now();
  while (started <= platform::status_changed_at(kept.string()).value_or(0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = platform::file_stamp_now();
  }
  const std::filesystem::path made = base / "t.4242.1";
  std::filesystem::create_directories(made / "inner");
  const std::filesystem::path other_test = base / "u.4242.2";
  std::filesystem::create_directory(other_test);
  service::harness::set_temp_base(base.string());
  service::harness::remove_temp_dirs_of("t", PID, started);
  service::harness::set_temp_base(std::nullopt);
  const bool kept_stays = std::filesystem::exists(kept);
  const bool made_goes = !std::filesystem::exists(made);
  const bool other_stays = std::filesystem::exists(other_test);
  std::filesystem::remove_all(base);
  check_eq(kept_stays, true, "the earlier process's directory stays");
  check_eq(made_goes, true, "the dead process's directory goes");
  check_eq(other_stays, true, "another test's directory stays");
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "run_loop_announces_a_slow_test_once", .function = run_loop_announces_a_slow_test_once},
    {.name = "failure_header_prints_file_line_and_column", .function = failure_header_prints_file_line_and_column},
    {.name = "test_outcomes_follow_failures_skips_and_expectations",
     .function = test_outcomes_follow_failures_skips_and_expectations},
    {.name = "output_keeps_its_first_write_error", .function = output_keeps_its_first_write_error},
    {.name = "an_end_between_tests_fails_the_run_in_every_report",
     .function = an_end_between_tests_fails_the_run_in_every_report},
    {.name = "a_record_of_another_version_is_refused_by_name",
     .function = a_record_of_another_version_is_refused_by_name},
    {.name = "result_record_reads_back_what_was_written_and_nothing_else",
     .function = result_record_reads_back_what_was_written_and_nothing_else},
    {.name = "retries_report_the_tries_made_and_each_failure_once",
     .function = retries_report_the_tries_made_and_each_failure_once},
    {.name = "repeats_end_at_the_first_failed_run", .function = repeats_end_at_the_first_failed_run},
    {.name = "captured_output_keeps_failures_as_values_in_the_order_of_events",
     .function = captured_output_keeps_failures_as_values_in_the_order_of_events},
    {.name = "a_failure_report_starts_a_line_of_its_own", .function = a_failure_report_starts_a_line_of_its_own},
    {.name = "a_test_between_runs_is_stopped_by_a_premature_end",
     .function = a_test_between_runs_is_stopped_by_a_premature_end},
    {.name = "failures_outside_any_test_close_when_the_reports_do",
     .function = failures_outside_any_test_close_when_the_reports_do},
    {.name = "reports_keep_their_details", .function = reports_keep_their_details},
    {.name = "a_premature_end_blames_only_its_culprit", .function = a_premature_end_blames_only_its_culprit},
    {.name = "an_end_without_a_culprit_blames_only_an_unfinished_test",
     .function = an_end_without_a_culprit_blames_only_an_unfinished_test},
    {.name = "an_empty_temp_base_is_the_systems_temporary_directory",
     .function = an_empty_temp_base_is_the_systems_temporary_directory},
    {.name = "a_dead_childs_directories_go_and_an_earlier_number_holders_stay",
     .function = a_dead_childs_directories_go_and_an_earlier_number_holders_stay},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
