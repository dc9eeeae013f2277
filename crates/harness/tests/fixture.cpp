// A registry of deliberately passing, failing, throwing, printing and ignored tests, run from
// outside by the command-line cases to check what the harness prints and the status it returns.

#include <pthread.h>

#include <array>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/harness/harness.hpp"
#include "service/harness/thread.hpp"

namespace {

using service::harness::check_eq;

void passes() { check_eq(2 + 2, 4); }

void passes_with_output() {
  std::cout << "to cout\n";
  std::cerr << "to cerr\n";
  std::clog << "to clog" << std::endl;
}

void fails_on_equality() {
  std::cout << "written before the failed check\n";
  check_eq(std::string_view("actual \"text\""), "expected text");
  std::cout << "never written: the check ended the test\n";
}

void fails_on_count() { check_eq(std::size_t{41}, 42); }

void fails_with_standard_exception() { throw std::runtime_error("attempt to add with overflow"); }

void fails_with_unknown_exception() { throw 42; }

// Objects built before a failed check are released, the most recent first, before the report.
class Announced {
 public:
  explicit Announced(std::string_view name) : name_(name) {}
  Announced(const Announced&) = delete;
  Announced& operator=(const Announced&) = delete;
  Announced(Announced&&) = delete;
  Announced& operator=(Announced&&) = delete;
  ~Announced() { std::cout << "released " << name_ << '\n'; }

 private:
  std::string_view name_;
};

void fails_after_building_objects() {
  const Announced first{"first"};
  const Announced second{"second"};
  check_eq(1, 2);
}

void expected_to_fail() { check_eq(true, false); }

// Output that every report format must carry intact or visibly replaced: quotes, markup,
// control characters, and bytes that are not UTF-8.
void fails_with_tricky_output() {
  std::cout << "quote \" apostrophe ' backslash \\ <tag> & amp\n"
            << "tab\t bell\a escape\x1b[31m nul" << '\0' << " end\n"
            << "utf-8 \xc3\xa9 \xe2\x9c\x93 invalid \xff\xfe\xc3 end\n";
  check_eq(std::string_view("<&>"), "\"quoted\"");
}

void ignored_until_enabled() { std::cout << "ran although ignored\n"; }

std::string thread_name() {
  std::array<char, 16> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

void runs_on_a_thread_named_after_it() {
  // The system keeps 15 bytes of the name.
  check_eq(thread_name(), std::string_view("fixture_runs_on_a_thread_named_after_it").substr(0, 15));
  // A thread the test starts through the harness carries the name it is given.
  service::harness::Thread helper("fixture_helper", [] { check_eq(thread_name(), "fixture_helper"); });
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "fixture_passes", .function = passes},
    {.name = "fixture_passes_with_output", .function = passes_with_output},
    {.name = "fixture_fails_on_equality", .function = fails_on_equality},
    {.name = "fixture_fails_on_count", .function = fails_on_count},
    {.name = "fixture_fails_with_standard_exception", .function = fails_with_standard_exception},
    {.name = "fixture_fails_with_unknown_exception", .function = fails_with_unknown_exception},
    {.name = "fixture_fails_after_building_objects", .function = fails_after_building_objects},
    {.name = "fixture_fails_with_tricky_output", .function = fails_with_tricky_output},
    {.name = "fixture_expected_to_fail", .function = expected_to_fail, .expected = service::harness::Expectation::Fail},
    {.name = "fixture_ignored_until_enabled",
     .function = ignored_until_enabled,
     .ignored = true,
     .ignore_message = "needs a reason to run"},
    {.name = "fixture_runs_on_a_thread_named_after_it", .function = runs_on_a_thread_named_after_it},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
