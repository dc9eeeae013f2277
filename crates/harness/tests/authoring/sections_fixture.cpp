// Sections through the real boundary: every leaf path runs once from the test's start, a failed
// path leaves the others to run and names its path, and a skip ends them all. Compared whole
// with golden files, on one thread and with --isolate.

#include <iostream>
#include <vector>

#include "service/harness/harness.hpp"
#include "service/harness/section.hpp"

namespace harness = service::harness;

SERVICE_TEST("sections_fail_on_one_path") {
  std::vector<int> stack;  // built anew for each path
  std::cout << "set up with " << stack.size() << " items\n";
  SERVICE_SECTION("push") {
    stack.push_back(1);
    SERVICE_SECTION("then pop") {
      stack.pop_back();
      harness::check(stack.empty());
    }
    SERVICE_SECTION("then push again") {
      stack.push_back(2);
      harness::check_eq(stack.size(), 3U, "fails on this path alone");
    }
  }
  SERVICE_SECTION("starts empty") { harness::check(stack.empty()); }
  std::cout << "end of a path with " << stack.size() << " items\n";
}

SERVICE_TEST("sections_fail_on_the_first_path_and_go_on") {
  std::cout << "set up\n";
  SERVICE_SECTION("first") { harness::check_eq(1, 2, "the first path fails"); }
  SERVICE_SECTION("second") { std::cout << "the second path runs\n"; }
  SERVICE_SECTION("third") { harness::check(false, "the third path fails too"); }
}

SERVICE_TEST("sections_stop_at_a_skip") {
  SERVICE_SECTION("first") {
    std::cout << "first\n";
    harness::skip("not here");
  }
  SERVICE_SECTION("never") { std::cout << "never reached\n"; }
}
