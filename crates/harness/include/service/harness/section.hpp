#pragma once
// Sections: paths through one test that share its set-up. The test runs from its start once for
// each leaf section, entering only the sections on that leaf's path, so every path begins with
// a fresh set-up (and a fresh fixture, row or typed value); a failure in one path does not stop
// the others, and it names its path (`context: section "NAME"`, outermost first).
//
//   SERVICE_TEST("stack") {
//     Stack stack;                                  // built anew for each path
//     SERVICE_SECTION("push") {
//       stack.push(1);
//       SERVICE_SECTION("then pop") { harness::check_eq(stack.pop(), 1); }
//       SERVICE_SECTION("then peek") { harness::check_eq(stack.top(), 1); }
//     }
//     SERVICE_SECTION("starts empty") { harness::check(stack.empty()); }
//   }                                               // three runs: push/then pop, push/then peek, starts empty
//
// Sibling sections are told apart by name. On a thread the test started, or outside a test, a
// section is a plain block, always entered; inside for_each_row it fails the row (make the rows
// tests of their own with SERVICE_TEST_ROWS).

#include <optional>
#include <string_view>

#include "service/harness/context.hpp"
#include "service/harness/detail/unique_name.hpp"
#include "service/harness/source_location.hpp"

namespace service::harness {

class Section {
 public:
  // [[nodiscard]]: a Section that is not named ends where it is written, entering nothing.
  // Inside for_each_row it fails the row: the rows run in one run of the test, so a row's
  // sections could not run apart.
  [[nodiscard]] explicit Section(std::string_view name, SourceLocation where = SourceLocation::current());
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  Section(Section&&) = delete;
  Section& operator=(Section&&) = delete;

  // Whether this run of the test takes this section's path.
  explicit operator bool() const noexcept { return entered_; }

 private:
  void* node_ = nullptr;  // the test's record of this section, while it is entered
  bool entered_ = false;
  int exceptions_ = 0;           // in flight as it was entered: more as it ends, and one is leaving it
  std::optional<Context> path_;  // names the section in any failure inside it
};

}  // namespace service::harness

// A block run only on the runs of the test that take this section's path.
#define SERVICE_SECTION(NAME) SERVICE_HARNESS_SECTION(SERVICE_HARNESS_UNIQUE_NAME(service_section_, __COUNTER__), NAME)
#define SERVICE_HARNESS_SECTION(VARIABLE, NAME) if (const ::service::harness::Section VARIABLE{NAME}; VARIABLE)
