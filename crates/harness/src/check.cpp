#include "harness/check.hpp"

#include "harness/check_failure.hpp"
#include "harness/render.hpp"

namespace harness::detail {

void fail_equality(Writer write_left, const void* left, Writer write_right, const void* right, SourceLocation where) {
  Text text;
  append_raw(text, "assertion `left == right` failed\n  left: ");
  write_left(text, left);
  append_raw(text, "\n right: ");
  write_right(text, right);
  throw CheckFailure(std::move(text.out).str(), where);
}

}  // namespace harness::detail
