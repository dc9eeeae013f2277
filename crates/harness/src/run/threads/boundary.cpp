#include "run/threads/boundary.hpp"

#include <exception>
#include <new>
#include <string>

#include "authoring/temp_dir_registry.hpp"
#include "service/harness/check_failure.hpp"
#include "text/exception_text.hpp"

namespace service::harness {
namespace {

constexpr std::string_view NOT_FAILED_AS_EXPECTED = "test did not fail as expected";
constexpr std::string_view NO_FUNCTION = "no test function registered";
// Fixed, so that reporting it needs no memory.
constexpr std::string_view BAD_ALLOC_ESCAPED = "test failed: memory ran out (std::bad_alloc escaped the test)";

// Records the exception being handled as the test's failure. Call only inside a catch block.
void record_current_exception(RunningTest& context) noexcept {
  try {
    try {
      throw;
    } catch (const SkipRequest&) {  // NOLINT(bugprone-empty-catch): recorded by skip() itself
    } catch (const CheckFailure& failure) {
      if (!failure.recorded()) {
        Failure unrecorded = harness_failure(FailureKind::Check, failure.message());
        unrecorded.where = failure.where();
        context.record_failure(std::move(unrecorded));
      }
    } catch (const std::bad_alloc&) {
      context.record_failure(Failure{.kind = FailureKind::Memory, .statement = std::string(BAD_ALLOC_ESCAPED)});
    } catch (...) {
      context.record_failure(harness_failure(FailureKind::Exception, escaped_exception_text()));
    }
  } catch (...) {  // building the report ran out of memory
    context.record_out_of_memory();
  }
}

void guarded(RunningTest& context, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    record_current_exception(context);
  }
}

}  // namespace

void run_at_boundary(RunningTest& context) noexcept {
  const TestDescriptor& test = *context.test;
  if (test.function == nullptr) {
    context.record_harness_failure(NO_FUNCTION);
  } else {
    try {
      test.function();
    } catch (...) {
      record_current_exception(context);
    }
  }
  bool skipped = false;
  bool failed = false;
  {
    const std::lock_guard guard(context.lock);
    skipped = context.skipped;
    failed = context.failed;
  }
  // The verdict is settled before the directory is, so that its line follows the failure.
  if (test.function != nullptr && test.expected == Expectation::Fail && !skipped) {
    if (failed) {
      const std::lock_guard guard(context.lock);
      context.failure_expected = true;
    } else {
      context.record_harness_failure(NOT_FAILED_AS_EXPECTED);
    }
  }
  finish_temp_dir(context, failed != (test.expected == Expectation::Fail));
}

void run_guarded(const std::function<void()>& body) noexcept {
  RunningTest* context = current_role().test;
  if (context != nullptr) {
    guarded(*context, body);
  } else {
    body();  // outside a test nothing can record a failure: let it take its ordinary course
  }
}

}  // namespace service::harness
