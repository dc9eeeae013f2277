#include "run/threads/running_test.hpp"

#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "platform/raw_writer.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

thread_local ThreadRole role;
thread_local bool record_checks = true;

}  // namespace

void SpinLock::lock() noexcept {
  while (flag_.test_and_set(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

void RunningTest::append(std::string_view text) {
  const std::lock_guard guard(lock);
  output.text.append(text);
}

bool RunningTest::record_failure(Failure failure, Placement placement) noexcept {
  std::string to_stderr;  // what to show at once when output is not captured, written outside the lock
  {
    const std::lock_guard guard(lock);
    if (sealed) {
      return false;
    }
    if (out_of_memory) {
      return true;  // no memory was left for an earlier failure; the fixed text stands for all
    }
    try {
      failures.push_back(std::move(failure));
      failed = true;
      if (placement == Placement::AtOnce) {
        if (capture) {
          show_unshown();
        } else {
          // The report starts a line of its own. Appended: g++ 12 -O3 warns falsely (-Wrestrict) on
          // assigning a literal here.
          if (line_open.exchange(false, std::memory_order_relaxed)) {
            to_stderr += '\n';
          }
          text::append_failures(to_stderr, unshown_failures());
          to_stderr += '\n';
          failures_shown = failures.size();
        }
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      failed = true;
      return true;
    }
  }
  if (!to_stderr.empty()) {
    static_cast<void>(platform::write_all(STDERR_FILENO, to_stderr));
  }
  return true;
}

bool RunningTest::record_out_of_memory() noexcept {
  const std::lock_guard guard(lock);
  if (sealed) {
    return false;
  }
  out_of_memory = true;
  failed = true;
  return true;
}

text::FailureList RunningTest::recorded_failures() const noexcept {
  if (out_of_memory) {
    text::FailureList fixed;
    fixed.add(OUT_OF_MEMORY_VIEW);
    return fixed;
  }
  return text::FailureList(failures);
}

text::FailureList RunningTest::unshown_failures() const noexcept {
  if (out_of_memory) {
    return recorded_failures();
  }
  if (failures_shown >= failures.size()) {
    return {};
  }
  return text::FailureList(std::span<const Failure>(failures).subspan(failures_shown));
}

void RunningTest::seal() noexcept {
  text::FailureList unshown;
  {
    const std::lock_guard guard(lock);
    if (sealed) {
      return;
    }
    sealed = true;
    outcome = failed && !failure_expected ? Outcome::Failed : skipped && !failed ? Outcome::Ignored : Outcome::Passed;
    if (!failed) {
      return;
    }
    unshown = unshown_failures();
    if (unshown.empty()) {
      return;
    }
    if (capture) {
      try {
        show_unshown();
      } catch (const std::bad_alloc&) {  // the failures stay in `failures`
      }
      return;
    }
    failures_shown = failures.size();
  }
  // Sealed: nothing changes the failures any more, so they are read outside the lock.
  RawWriter to_stderr(STDERR_FILENO);
  text::append_failures(to_stderr, unshown);
  to_stderr.append("\n");
}

void RunningTest::show_failures_so_far() noexcept {
  std::string to_stderr;  // not captured: written outside the lock, as a failure shown at once is
  try {
    const std::lock_guard guard(lock);
    if (out_of_memory) {
      return;  // the fixed text stands for every failure, shown once, at the test's end
    }
    const text::FailureList unshown = unshown_failures();
    if (unshown.empty()) {
      return;
    }
    if (capture) {
      show_unshown();
      return;
    }
    if (line_open.exchange(false, std::memory_order_relaxed)) {
      to_stderr += '\n';  // the report starts a line of its own
    }
    text::append_failures(to_stderr, unshown);
    to_stderr += '\n';
    failures_shown = failures.size();
  } catch (const std::bad_alloc&) {  // the failures stay unshown, and show at the test's end
    return;
  }
  RawWriter(STDERR_FILENO).append(to_stderr);
}

void RunningTest::record_skip(std::string_view reason) noexcept {
  const std::lock_guard guard(lock);
  if (skipped) {
    return;
  }
  skipped = true;
  try {
    skip_reason.assign(reason);
  } catch (const std::bad_alloc&) {  // skipped without its reason
  }
}

bool RunningTest::record_harness_failure(std::string_view message) noexcept {
  try {
    return record_failure(harness_failure(FailureKind::Check, std::string(message)));
  } catch (const std::bad_alloc&) {
    return record_out_of_memory();
  }
}

void RunningTest::show_unshown() {
  if (out_of_memory) {
    output.show(Failure{.kind = FailureKind::Memory, .statement = std::string(OUT_OF_MEMORY_FAILURE)});
  }
  for (; !out_of_memory && failures_shown < failures.size(); ++failures_shown) {
    output.show(failures[failures_shown]);
  }
  failures_shown = failures.size();
}

CapturedOutput RunningTest::output_so_far() {
  const std::lock_guard guard(lock);
  return output;
}

TestResult RunningTest::take_result(bool captured) {
  TestResult result{.outcome = outcome, .elapsed = elapsed};
  const std::lock_guard guard(lock);
  if (outcome == Outcome::Failed) {
    if (out_of_memory) {
      result.failures.push_back(Failure{.kind = FailureKind::Memory, .statement = std::string(OUT_OF_MEMORY_FAILURE)});
    } else {
      result.failures = std::move(failures);
    }
  }
  if (captured) {
    result.output = std::move(output);
  }
  result.message = std::move(skip_reason);
  if (captured && result.output.empty()) {
    for (const Failure& failure : result.failures) {  // the test had no memory left to show them
      result.output.show(failure);
    }
  }
  return result;
}

const ThreadRole& current_role() noexcept { return role; }

void work_for(RunningTest* running_test, std::string_view thread_name) noexcept {
  role = ThreadRole{running_test, thread_name};
}

RoleScope::RoleScope(std::shared_ptr<RunningTest> running_test, std::string_view thread_name) noexcept
    : held_(std::move(running_test)), previous_(std::exchange(role, ThreadRole{held_.get(), thread_name})) {}

RoleScope::~RoleScope() { role = previous_; }

UnrecordedChecks::UnrecordedChecks() noexcept : previous_(std::exchange(record_checks, false)) {}

UnrecordedChecks::~UnrecordedChecks() { record_checks = previous_; }

bool checks_recorded() noexcept { return record_checks; }

std::string_view this_thread_name() noexcept { return role.thread_name.empty() ? UNNAMED_THREAD : role.thread_name; }

Failure harness_failure(FailureKind kind, std::string statement) {
  return Failure{.kind = kind, .thread = std::string(this_thread_name()), .statement = std::move(statement)};
}

}  // namespace service::harness
