#include "service/harness/registration.hpp"

#include <unistd.h>

#include <new>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "authoring/report_kind.hpp"
#include "platform/platform.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/exit_status.hpp"
#include "service/harness/harness.hpp"
#include "text/exception_text.hpp"

namespace service::harness {
namespace {

// Constant-initialised, so a Registrar constructed in any order before main finds it ready.
const detail::Registrar* first_registrar = nullptr;

std::vector<TestDescriptor> make_tests(const std::vector<std::string>& names, const TestFunction* functions,
                                       SourceLocation where) {
  std::vector<TestDescriptor> tests;
  tests.reserve(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    tests.push_back({.name = TestName::derived(names[index], where), .function = functions[index]});
  }
  return tests;
}

constexpr std::string_view NO_MEMORY = "error: memory ran out while the registered tests were gathered\n";

}  // namespace

#if defined(__ELF__)
// The linker defines these around the section `service_tests` when any object has one; weak, so
// that a program with no such test links too (both are then null).
// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
extern "C" {
[[gnu::weak, gnu::visibility("hidden")]] extern const TestDescriptor* const __start_service_tests[];
[[gnu::weak, gnu::visibility("hidden")]] extern const TestDescriptor* const __stop_service_tests[];
}
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)
#endif

namespace detail {

Registrar::Registrar(const TestDescriptor* tests, std::size_t count) noexcept
    : tests_(tests), count_(count), next_(first_registrar) {
  first_registrar = this;
}

const char* running_test_name() noexcept {
  const RunningTest* test = current_role().test;
  return test == nullptr ? "" : test->test->name.text.data();  // derived and literal names end in NUL
}

DerivedTests::DerivedTests(std::vector<std::string> names, const TestFunction* functions, SourceLocation where)
    : names_(std::move(names)),
      tests_(make_tests(names_, functions, where)),
      registrar_(tests_.data(), tests_.size()) {}

std::string tagged_type_name(const std::type_info& tag) {
  std::string name = type_name(tag);
  const std::size_t open = name.find('<');
  const std::size_t close = name.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return name;  // not demangled: the mangled name still tells the types apart
  }
  name = name.substr(open + 1, close - open - 1);
  if (name.ends_with(' ')) {
    name.pop_back();  // the demangler writes "> >" where a template closes inside another
  }
  return name;
}

void report_escaped(SourceLocation where) {
  report_plain_of(FailureKind::Exception, Severity::NonFatal, escaped_exception_text(), {}, where);
}

}  // namespace detail

int run_all(int argc, const char* const* argv) noexcept {
  std::vector<TestDescriptor> tests;
  try {
#if defined(__ELF__)
    for (const TestDescriptor* const* entry = __start_service_tests; entry != __stop_service_tests; ++entry) {
      tests.push_back(**entry);
    }
#endif
    for (const detail::Registrar* registrar = first_registrar; registrar != nullptr; registrar = registrar->next()) {
      tests.insert(tests.end(), registrar->tests(), registrar->tests() + registrar->count());
    }
  } catch (const std::bad_alloc&) {
    static_cast<void>(platform::write_all(STDERR_FILENO, NO_MEMORY));
    return EXIT_TESTS_FAILED;
  }
  return run_all(tests.data(), tests.size(), argc, argv);
}

}  // namespace service::harness
