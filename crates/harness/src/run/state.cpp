#include "run/state.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/platform.hpp"
#include "platform/raw_writer.hpp"
#include "service/harness/exit_status.hpp"
#include "session/scope.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

// How long a premature end waits for a lock whose holder makes no progress writing a report,
// and, at most, for one whose holder is blocked in a write (a reader that has stopped reading).
constexpr std::uint64_t LOCK_PATIENCE_NS = 2'000'000'000;
constexpr std::uint64_t BLOCKED_WRITE_PATIENCE_NS = 60'000'000'000;

constexpr std::string_view UNREADABLE_OUTPUT = "(its output could not be read safely)\n";
constexpr std::string_view NO_TEST_THREAD = "a thread no test owns";

std::atomic<bool> failed_late{false};  // a check failed while the reports were being closed

constexpr std::string_view LATE_FAILURE = "error: a check failed after the run's reports were written:\n";

}  // namespace

bool lock_patiently(SpinLock& lock) noexcept {
  std::uint64_t progress = platform::bytes_written();
  const std::uint64_t started = platform::monotonic_nanoseconds();
  std::uint64_t give_up = started + LOCK_PATIENCE_NS;
  while (!lock.try_lock()) {
    const std::uint64_t now = platform::monotonic_nanoseconds();
    if (const std::uint64_t written = platform::bytes_written(); written != progress) {
      progress = written;  // the holder is still writing a report: wait on
      give_up = now + LOCK_PATIENCE_NS;
    } else if (platform::writes_in_progress() > 0 && now - started < BLOCKED_WRITE_PATIENCE_NS) {
      give_up = now + LOCK_PATIENCE_NS;  // blocked mid-line on a slow reader: its line comes first
    } else if (now > give_up) {
      return false;
    }
  }
  return true;
}

RunState::RunState(const Selection& selection, const RunSettings& settings)
    : records_(selection.tests.size()),  // in place: a result is costly to move
      by_name_(selection.tests.size()),
      filtered_out_(selection.filtered_out),
      unmatched_(selection.unmatched_filters),
      started_ns_(platform::monotonic_nanoseconds()),
      keep_passed_output_(settings.keep_passed_output),
      max_tries_(settings.max_tries),
      runs_(settings.runs) {
  std::vector<const TestDescriptor*> tests(records_.size());
  for (std::size_t index = 0; index < records_.size(); ++index) {
    by_name_[index] = index;
    tests[index] = selection.tests[index].test;
    records_[index].test = tests[index];
    records_[index].run = selection.tests[index].run;
  }
  if (selection.shuffle_seed) {  // otherwise the selection is in the order of the names already
    sort_tests(by_name_, {.tests = tests});
  }
}

void RunState::started(std::size_t index, RunningTest* live, std::uint32_t run) noexcept {
  TestRecord& record = records_[index];
  record.progress = Progress::Running;
  record.live = live;
  record.run_number = run;
  record.between_tries = false;
  record.started_ns = platform::monotonic_nanoseconds();
}

void RunState::between_tries(std::size_t index) noexcept {
  TestRecord& record = records_[index];
  record.live = nullptr;
  record.between_tries = true;
}

void RunState::finished(std::size_t index, TestFinished&& event) {
  TestRecord& record = records_[index];
  record.progress = Progress::Finished;
  record.live = nullptr;
  record.result = std::move(event.result);
  const Outcome outcome = record.result.outcome;
  const bool kept = outcome == Outcome::Failed || (keep_passed_output_ && outcome == Outcome::Passed);
  if (!kept && !record.result.output.empty()) {  // most tests write nothing: nothing to free
    record.result.output = {};
  }
}

namespace {

// A finished test's view: its result as the run loop handed it over.
void view_result(TestView& view, const TestResult& result) noexcept {
  view.outcome = result.outcome;
  view.elapsed_ns = text::clamped_nanoseconds(result.elapsed);
  view.failures = text::FailureList(result.failures);
  view.output = result.output.text;
  view.output_shown = result.output.shown;
  view.message = result.message;
  view.where = view.failures.where();
  view.cause.add(result.cause);
  view.tries = result.tries;
  view.failed_tries = &result.failed_tries;
  view.flaky = result.flaky;
  view.runs = result.runs;
}

// A test a premature end stopped: failed, with what it had recorded (`recorded`, of which its
// output does not show `unshown` yet) and how the run ended, that account after its output.
void view_stopped(TestView& view, const EndView& end, const RunningTest* live, const CapturedOutput* output,
                  const text::FailureList& recorded, const text::FailureList& unshown) noexcept {
  const Ending& ending = end.ending();
  const bool blamed = ending.from_outside || (live != nullptr && end.blamed() == live);
  const std::string_view cause = blamed ? ending.how : end.bystander_cause();
  view.cause.add(cause);
  const text::FailureView stopped{.kind = blamed ? ending.kind : FailureKind::Stop,
                                  .thread = view.test->name.text,
                                  .statement = cause,
                                  .note = blamed ? ending.detail : std::string_view{}};
  view.failures = recorded;
  view.failures.add(stopped);
  view.where = view.failures.where();
  if (output != nullptr) {
    view.output = output->text;
    view.output_shown = output->shown;
  }
  view.output_failures = unshown;
  view.output_failures.add(stopped);
}

}  // namespace

TestView RunState::view(std::size_t index, const EndView* end) const noexcept {
  const TestRecord& record = records_[index];
  // Default-initialized, then filled: an aggregate initialization would clear all of it first.
  TestView view;
  view.test = record.test;
  view.progress = record.progress;
  view.run = record.run;
  if (record.progress == Progress::Finished) {
    view_result(view, record.result);
    return view;
  }
  const bool between_tries = record.progress == Progress::Running && record.between_tries;
  if (record.progress == Progress::NotStarted || end == nullptr || (record.live == nullptr && !between_tries)) {
    view.progress = Progress::NotStarted;
    return view;
  }
  view.outcome = Outcome::Failed;
  view.runs = record.run_number;
  view.elapsed_ns = end->now_ns() - std::min(end->now_ns(), record.started_ns);
  if (between_tries) {  // stopped before its next try or run could start
    view_stopped(view, *end, nullptr, nullptr, {}, {});
    return view;
  }
  const RunningTest& live = *record.live;
  if (!end->readable(&live)) {
    view_stopped(view, *end, &live, nullptr, {}, {});
    view.output = UNREADABLE_OUTPUT;
    return view;
  }
  const text::FailureList recorded = live.recorded_failures();
  if (live.sealed) {  // it finished before the end, and is reported with its own outcome
    view.outcome = live.outcome;
    view.elapsed_ns = text::clamped_nanoseconds(live.elapsed);
    if (view.outcome == Outcome::Failed) {
      view.failures = recorded;
    }
    view.where = recorded.where();
    view.output = live.output.text;
    view.output_shown = live.output.shown;
    view.message = live.skip_reason;
    return view;
  }
  view_stopped(view, *end, &live, &live.output, recorded, live.unshown_failures());
  return view;
}

void TestView::append_output(text::SinkRef out) const {
  append_captured(out, output, output_shown);
  if (output_failures.empty()) {
    return;
  }
  if (const char last = captured_last_character(); last != '\0' && last != '\n') {
    out.append("\n");
  }
  output_failures.each([&](const text::FailureView& failure) {
    text::append_failure(out, failure);
    out.append("\n");
  });
}

void TestView::append_captured(text::SinkRef out, std::string_view text, std::span<const ShownFailure> shown) {
  std::size_t from = 0;
  for (const ShownFailure& each : shown) {
    out.append(text.substr(from, each.at - from));
    text::append_failure(out, text::view_of(each.failure));
    out.append("\n");
    from = each.at;
  }
  out.append(text.substr(from));
}

Tally RunState::tally(const EndView* end) const noexcept {
  Tally tally{.summary = {.filtered_out = filtered_out_}, .selected = records_.size()};
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const TestRecord& record = records_[i];
    const bool stopped = end != nullptr && record.progress == Progress::Running && record.live != nullptr;
    if (record.progress == Progress::Finished) {
      switch (record.result.outcome) {
        case Outcome::Passed: ++tally.summary.passed; break;
        case Outcome::Failed: ++tally.summary.failed; break;
        case Outcome::Ignored: ++tally.summary.ignored; break;
      }
    } else if (stopped) {
      switch (view(i, end).outcome) {
        case Outcome::Passed: ++tally.summary.passed; break;
        case Outcome::Failed: ++tally.summary.failed; break;
        case Outcome::Ignored: ++tally.summary.ignored; break;
      }
    } else {
      ++tally.not_run;
    }
  }
  tally.summary.elapsed =
      end != nullptr ? std::chrono::nanoseconds(end->now_ns() - std::min(end->now_ns(), started_ns_)) : elapsed_;
  tally.run_failed = tally.summary.failed != 0 || end != nullptr || !unowned_.empty();
  return tally;
}

bool RunState::add_unowned_failure(const Failure& failure) noexcept {
  try {
    const std::lock_guard guard(unowned_mutex_);
    if (unowned_closed_) {
      return false;
    }
    unowned_.push_back(failure);
    return true;
  } catch (...) {
    return false;
  }
}

void RunState::close_unowned() noexcept {
  const std::lock_guard guard(unowned_mutex_);
  unowned_closed_ = true;
}

EndView::EndView(const RunState& state, const Ending& ending) noexcept
    : ending_(ending), now_ns_(platform::monotonic_nanoseconds()) {
  const RunningTest* only = nullptr;
  std::size_t running = 0;
  for (const TestRecord& record : state.records()) {
    if (record.progress != Progress::Running || record.live == nullptr) {
      continue;
    }
    const bool locked = lock_patiently(record.live->lock);
    if (!locked && unreadable_count_ < unreadable_.size()) {
      unreadable_[unreadable_count_++] = record.live;
    }
    if (locked && record.live->sealed) {
      continue;  // it finished on its own just before: reported with its own outcome, never the cause
    }
    ++running;
    only = record.live;
  }
  blamed_ = ending.culprit != nullptr ? ending.culprit : running == 1 ? only : nullptr;
  cause_.append("stopped: the run ended because ");
  if (blamed_ != nullptr) {
    cause_.append("'");
    cause_.append(blamed_->test->name.text);
    cause_.append("'");
  } else {
    cause_.append(NO_TEST_THREAD);
  }
  cause_.append(" failed (");
  cause_.append(ending.how);
  cause_.append(")");
}

std::size_t RunState::running_count() const noexcept {
  return static_cast<std::size_t>(std::count_if(
      records_.begin(), records_.end(), [](const TestRecord& record) { return record.progress == Progress::Running; }));
}

bool EndView::readable(const RunningTest* running_test) const noexcept {
  return std::find(unreadable_.begin(), unreadable_.begin() + static_cast<std::ptrdiff_t>(unreadable_count_),
                   running_test) == unreadable_.begin() + static_cast<std::ptrdiff_t>(unreadable_count_);
}

bool failed_after_the_reports() noexcept { return failed_late.load(); }

namespace {

// A failure too late for any report, on standard error.
void write_late(const Failure& failure) noexcept {
  RawWriter out(STDERR_FILENO);
  out.append(LATE_FAILURE);
  text::append_failure(out, text::view_of(failure));
  out.append("\n");
}

}  // namespace

bool record_unowned_failure(const Failure& failure) noexcept {
  RunState* state = active_run().state;
  if (state == nullptr) {
    if (!active_run().reports_closed) {
      return false;  // no run here at all: the check reports itself
    }
    // The run is over and said what it knew; its verdict must not stay a pass.
    write_late(failure);
    platform::end_process_now(EXIT_TESTS_FAILED);
  }
  RunningTest* only = nullptr;
  std::size_t running = 0;
  state->lock().lock();
  for (const TestRecord& record : state->records()) {
    if (record.progress == Progress::Running && record.live != nullptr) {
      ++running;
      only = record.live;
    }
  }
  bool attributed = false;
  if (running == 1) {
    try {
      Failure given = failure;
      given.attributed = true;
      attributed = only->record_failure(std::move(given));
    } catch (const std::bad_alloc&) {
      attributed = only->record_out_of_memory();
    }
  }
  state->lock().unlock();
  if (attributed || state->add_unowned_failure(failure)) {
    return true;
  }
  // The reports are being closed: the failure comes too late for them, not for the exit status.
  failed_late.store(true);
  write_late(failure);
  return true;
}

}  // namespace service::harness
