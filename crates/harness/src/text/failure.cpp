#include "text/failure.hpp"

namespace service::harness::text {

std::string failure_text(const FailureView& failure) {
  std::string text;
  append_failure(text, failure);
  return text;
}

std::string failure_text(const Failure& failure) { return failure_text(view_of(failure)); }

}  // namespace service::harness::text
