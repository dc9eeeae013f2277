#include "run/threads/running_test.hpp"

#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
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
  output.append(text);
}

bool RunningTest::record_failure(std::string_view report, std::optional<SourceLocation> where,
                                 Placement placement) noexcept {
  std::string to_stderr;  // what to show at once when output is not captured, written outside the lock
  {
    const std::lock_guard guard(lock);
    if (sealed) {
      return false;
    }
    if (!static_failure.empty()) {
      return true;  // no memory was left for the first report; the fixed text stands for all
    }
    try {
      if (failed) {
        failure += '\n';  // a later failure follows the first
      } else {
        failure_where = where;
      }
      failure.append(report);
      failed = true;
      if (placement == Placement::AtOnce) {
        const std::string_view unshown = unshown_failure();
        if (capture) {
          if (!output.empty() && output.back() != '\n') {
            output += '\n';  // the report starts a line of its own
          }
          output.append(unshown);
          output += '\n';
        } else {
          // The report starts a line of its own. Appended: g++ 12 -O3 warns falsely (-Wrestrict) on
          // assigning a literal here.
          if (line_open.exchange(false, std::memory_order_relaxed)) {
            to_stderr += '\n';
          }
          to_stderr.append(unshown);
          to_stderr += '\n';
        }
        failure_shown = failure.size();
      }
    } catch (const std::bad_alloc&) {
      static_failure = OUT_OF_MEMORY_FAILURE;
      failed = true;
      return true;
    }
  }
  if (!to_stderr.empty()) {
    static_cast<void>(platform::write_all(STDERR_FILENO, to_stderr));
  }
  return true;
}

std::string_view RunningTest::unshown_failure() const noexcept {
  if (!static_failure.empty()) {
    return static_failure;
  }
  if (failure_shown >= failure.size()) {
    return {};
  }
  // Past the newline that joins the first unshown report to the shown ones.
  return std::string_view(failure).substr(failure_shown == 0 ? 0 : failure_shown + 1);
}

void RunningTest::seal() noexcept {
  std::string_view report;
  {
    const std::lock_guard guard(lock);
    if (sealed) {
      return;
    }
    sealed = true;
    outcome = failed && !failure_expected ? Outcome::Failed : skipped && !failed ? Outcome::Ignored : Outcome::Passed;
    report = unshown_failure();
    if (!failed || report.empty()) {
      return;
    }
    failure_shown = failure.size();
    if (capture) {
      try {
        if (!output.empty() && output.back() != '\n') {
          output += '\n';  // the report starts a line of its own
        }
        output.append(report);
        output += '\n';
      } catch (const std::bad_alloc&) {  // the report stays in `failure`
      }
      return;
    }
  }
  static_cast<void>(platform::write_all(STDERR_FILENO, report));
  static_cast<void>(platform::write_all(STDERR_FILENO, "\n"));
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
    return record_failure(failure_header({}) + std::string(message));
  } catch (const std::bad_alloc&) {
    return record_failure(OUT_OF_MEMORY_FAILURE);
  }
}

std::string RunningTest::failure_text() {
  const std::lock_guard guard(lock);
  return static_failure.empty() ? failure : std::string(static_failure);
}

std::string RunningTest::output_so_far() {
  const std::lock_guard guard(lock);
  return output;
}

TestResult RunningTest::take_result(bool captured) {
  TestResult result{.outcome = outcome, .elapsed = elapsed};
  if (outcome == Outcome::Failed) {
    result.failure = failure_text();
  }
  {
    const std::lock_guard guard(lock);
    if (captured) {
      result.output = std::move(output);
    }
    result.message = std::move(skip_reason);
    result.where = failure_where;
  }
  if (captured && result.output.empty() && !result.failure.empty()) {
    result.output = result.failure;  // the test had no memory left to write its report
    result.output += '\n';
  }
  return result;
}

const ThreadRole& current_role() noexcept { return role; }

void work_for(RunningTest* context, std::string_view thread_name) noexcept { role = ThreadRole{context, thread_name}; }

RoleScope::RoleScope(std::shared_ptr<RunningTest> context, std::string_view thread_name) noexcept
    : held_(std::move(context)), previous_(std::exchange(role, ThreadRole{held_.get(), thread_name})) {}

RoleScope::~RoleScope() { role = previous_; }

UnrecordedChecks::UnrecordedChecks() noexcept : previous_(std::exchange(record_checks, false)) {}

UnrecordedChecks::~UnrecordedChecks() { record_checks = previous_; }

bool checks_recorded() noexcept { return record_checks; }

std::string location_text(SourceLocation where) {
  return std::string(where.file) + ':' + std::to_string(where.line) + ':' + std::to_string(where.column);
}

std::string failure_header(std::string_view where) {
  return failure_header_of(role.thread_name.empty() ? UNNAMED_THREAD : role.thread_name, where);
}

std::string failure_report(SourceLocation where, std::string_view body) {
  std::string report = failure_header(location_text(where));
  report += body;
  return report;
}

std::string failure_header_of(std::string_view thread_name, std::string_view where) {
  std::string header;
  text::append_failure_header(header, thread_name, where);
  return header;
}

}  // namespace service::harness
