#include "run/threads/boundary.hpp"

#include <exception>
#include <new>
#include <string>

#include "authoring/section_tracker.hpp"
#include "authoring/temp_dir_registry.hpp"
#include "service/harness/check_failure.hpp"
#include "text/exception_text.hpp"

namespace service::harness {
namespace {

constexpr std::string_view NOT_FAILED_AS_EXPECTED = "test did not fail as expected";
constexpr std::string_view NO_FUNCTION = "no test function registered";
constexpr std::string_view ENDLESS_SECTIONS =
    "the test's sections were still not all run after the most runs a test may take: are their names made anew "
    "on each run?";
// Fixed, so that reporting it needs no memory.
constexpr std::string_view BAD_ALLOC_ESCAPED = "test failed: memory ran out (std::bad_alloc escaped the test)";

// Records the exception being handled as the test's failure. Call only inside a catch block.
void record_current_exception(RunningTest& running_test) noexcept {
  try {
    try {
      throw;
    } catch (const SkipRequest&) {  // NOLINT(bugprone-empty-catch): recorded by skip() itself
    } catch (const CheckFailure& failure) {
      if (!failure.recorded()) {
        Failure unrecorded = harness_failure(FailureKind::Check, failure.message());
        unrecorded.where = failure.where();
        running_test.record_failure(std::move(unrecorded));
      }
    } catch (const std::bad_alloc&) {
      running_test.record_failure(Failure{.kind = FailureKind::Memory, .statement = std::string(BAD_ALLOC_ESCAPED)});
    } catch (...) {
      running_test.record_failure(harness_failure(FailureKind::Exception, escaped_exception_text()));
    }
  } catch (...) {  // building the report ran out of memory
    running_test.record_out_of_memory();
  }
}

bool skip_requested(RunningTest& running_test) noexcept {
  const std::lock_guard guard(running_test.lock);
  return running_test.skipped;
}

void guarded(RunningTest& running_test, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    record_current_exception(running_test);
  }
}

}  // namespace

void run_at_boundary(RunningTest& running_test) noexcept {
  const TestDescriptor& test = *running_test.test;
  if (test.function == nullptr) {
    running_test.record_harness_failure(NO_FUNCTION);
  } else {
    // Once for each leaf of its sections (once when it has none): a failed path, as a failed
    // row, leaves the other paths to run; a skip ends them all.
    SectionTracker sections;
    static_cast<void>(sections.start_run());  // the first always starts
    for (;;) {
      try {
        test.function();
      } catch (...) {
        sections.run_ended_early();
        record_current_exception(running_test);
      }
      if (!sections.start_run() || skip_requested(running_test)) {
        break;
      }
      running_test.show_failures_so_far();  // the last path's, after its output
    }
    if (sections.gave_up()) {
      running_test.record_harness_failure(ENDLESS_SECTIONS);
    }
  }
  bool skipped = false;
  bool failed = false;
  {
    const std::lock_guard guard(running_test.lock);
    skipped = running_test.skipped;
    failed = running_test.failed;
  }
  // The verdict is settled before the directory is, so that its line follows the failure.
  if (test.function != nullptr && test.expected == Expectation::Fail && !skipped) {
    if (failed) {
      const std::lock_guard guard(running_test.lock);
      running_test.failure_expected = true;
    } else {
      running_test.record_harness_failure(NOT_FAILED_AS_EXPECTED);
    }
  }
  finish_temp_dir(running_test, failed != (test.expected == Expectation::Fail));
}

void run_guarded(const std::function<void()>& body) noexcept {
  RunningTest* running_test = current_role().test;
  if (running_test != nullptr) {
    guarded(*running_test, body);
  } else {
    body();  // outside a test nothing can record a failure: let it take its ordinary course
  }
}

}  // namespace service::harness
