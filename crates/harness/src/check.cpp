#include "service/harness/check.hpp"

#include "service/harness/check_failure.hpp"
#include "service/harness/render.hpp"
#include "test_context.hpp"

namespace service::harness::detail {

void fail_equality(Writer write_left, const void* left, Writer write_right, const void* right, SourceLocation where) {
  Text text;
  append_raw(text, "assertion `left == right` failed\n  left: ");
  write_left(text, left);
  append_raw(text, "\n right: ");
  write_right(text, right);
  std::string message = std::move(text.out).str();
  // Recorded before it is thrown, so a test that catches the exception still fails.
  if (TestContext* context = current_role().context.get(); context != nullptr && checks_recorded()) {
    try {
      context->record_failure(failure_header(location_text(where)) + message);
    } catch (const std::bad_alloc&) {
      context->record_failure(OUT_OF_MEMORY_FAILURE);
    }
  }
  throw CheckFailure(std::move(message), where);
}

}  // namespace service::harness::detail
