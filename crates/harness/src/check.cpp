#include "harness/check.hpp"

#include <utility>

namespace harness {

void fail_equality(std::string left, std::string right, SourceLocation where) {
  throw CheckFailure("assertion `left == right` failed\n  left: " + std::move(left) + "\n right: " + std::move(right),
                     where);
}

}  // namespace harness
