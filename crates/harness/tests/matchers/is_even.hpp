#pragma once
// A matcher of the tests' own, written as matcher.hpp says one is written: describes itself,
// and explains an odd number.

#include "service/harness/matchers.hpp"

namespace service::matcher_tests {

struct IsEven {
  void describe(harness::Description& out) const { out << "is even"; }
  bool match(int value, harness::Explanation& why) const {
    if (value % 2 != 0) {
      why << "its remainder is " << value % 2;
    }
    return value % 2 == 0;
  }
};

}  // namespace service::matcher_tests
