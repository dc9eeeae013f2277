#pragma once
// Tests that register themselves by being defined, with their name written once:
//
//   SERVICE_TEST("parses_an_empty_file") { harness::check_eq(parse("").size(), 0U); }
//   SERVICE_TEST("needs_a_network", .ignored = true, .ignore_message = "offline") { ... }
//   SERVICE_TEST_F(TempFiles, "writes_the_file") { ... }  // a TempFiles made before, destroyed after
//   SERVICE_TEST_ROWS("parse", CASES, const Case& row) { ... }  // a test per row: "parse/NAME"
//   int main(int argc, char** argv) { return harness::run_all(argc, argv); }
//
// After the name, a test takes any further TestDescriptor fields, in their order. On ELF systems
// each test's descriptor is a constant and a pointer to it sits in the section `service_tests`,
// which the linker gathers: nothing runs before main to register it. Elsewhere (or with
// SERVICE_HARNESS_STATIC_REGISTRATION defined) each links itself into a list at static
// initialisation. Rows' derived names are built at static initialisation on every system.
// Either way run_all(argc, argv) gathers them, and checks them as it checks any registry.
//
// Without macros: for_each_row() runs a body over a table in one test, naming each row in any
// failure and going on after a failing row, and with_fixture<F, body> is a test function that
// builds an F around `body(f)`, for a constant table of descriptors.

#include <array>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/harness/check.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/source_location.hpp"
#include "service/harness/test_descriptor.hpp"

#if defined(__ELF__) && !defined(SERVICE_HARNESS_STATIC_REGISTRATION)
#define SERVICE_HARNESS_SECTION_REGISTRY 1
#else
#define SERVICE_HARNESS_SECTION_REGISTRY 0
#endif

namespace service::harness {
namespace detail {

// A run of registered descriptors, linked at static initialisation into the list run_all
// gathers; it must live until the run ends (a static object does).
class Registrar {
 public:
  Registrar(const TestDescriptor* tests, std::size_t count) noexcept;
  ~Registrar() = default;
  Registrar(const Registrar&) = delete;
  Registrar& operator=(const Registrar&) = delete;
  Registrar(Registrar&&) = delete;
  Registrar& operator=(Registrar&&) = delete;

  [[nodiscard]] const TestDescriptor* tests() const noexcept { return tests_; }
  [[nodiscard]] std::size_t count() const noexcept { return count_; }
  [[nodiscard]] const Registrar* next() const noexcept { return next_; }

 private:
  const TestDescriptor* tests_;
  std::size_t count_;
  const Registrar* next_;
};

template <class Row>
concept NamedRow = requires(const Row& row) {
  { row.name } -> std::convertible_to<std::string_view>;
};

// A row's own name, or its index in the table.
template <class Row>
[[nodiscard]] std::string row_name(const Row& row, std::size_t index) {
  if constexpr (NamedRow<Row>) {
    return std::string(std::string_view(row.name));
  } else {
    return std::to_string(index);
  }
}

// Records an exception that escaped a table's row as a failure of the test, which goes on.
// Call only inside a catch block.
void report_escaped(SourceLocation where);

template <const auto& TABLE, auto BODY>
class RowTests {
 public:
  static constexpr std::size_t COUNT = std::size(TABLE);

  RowTests(std::string_view prefix, SourceLocation where)
      : names_(make_names(prefix)), tests_(make_tests(names_, where)), registrar_(tests_.data(), tests_.size()) {}

 private:
  template <std::size_t INDEX>
  static void run_row() {
    BODY(TABLE[INDEX]);
  }

  static constexpr std::array<TestFunction, COUNT> FUNCTIONS =
      []<std::size_t... INDEX>(std::index_sequence<INDEX...> /*indices*/) {
    return std::array<TestFunction, COUNT>{&run_row<INDEX>...};
  }
  (std::make_index_sequence<COUNT>{});

  static std::vector<std::string> make_names(std::string_view prefix) {
    std::vector<std::string> names;
    names.reserve(COUNT);
    for (std::size_t index = 0; index < COUNT; ++index) {
      names.push_back(std::string(prefix) + '/' + row_name(TABLE[index], index));
    }
    return names;
  }

  static std::vector<TestDescriptor> make_tests(const std::vector<std::string>& names, SourceLocation where) {
    std::vector<TestDescriptor> tests;
    tests.reserve(COUNT);
    for (std::size_t index = 0; index < COUNT; ++index) {
      tests.push_back({.name = TestName::derived(names[index], where), .function = FUNCTIONS[index]});
    }
    return tests;
  }

  std::vector<std::string> names_;
  std::vector<TestDescriptor> tests_;
  Registrar registrar_;
};

}  // namespace detail

// Runs `body(row)` for every row of `rows`, each under a Context naming it (`row "NAME"` for a
// row with a `name` member, else `row INDEX`, from 0). A failed check or an exception ends that
// row only: the test goes on to the next row and fails at its end with every row's failure.
template <class Rows, class Body>
void for_each_row(const Rows& rows, Body&& body, SourceLocation where = SourceLocation::current()) {
  std::size_t index = 0;
  for (const auto& row : rows) {
    const Context context(detail::NamedRow<std::remove_cvref_t<decltype(row)>>
                              ? "row \"" + detail::row_name(row, index) + '"'
                              : "row " + detail::row_name(row, index));
    try {
      body(row);
    } catch (const CheckFailure& failure) {
      if (!failure.recorded()) {
        throw;  // nothing holds it: let it end the test
      }
    } catch (const SkipRequest&) {
      throw;
    } catch (...) {
      detail::report_escaped(where);
    }
    ++index;
  }
}

// A test function that builds a Fixture, calls `BODY` with it and destroys it, however the body
// ends: shared set-up in the constructor, tear-down in the destructor.
template <class Fixture, void (*BODY)(Fixture&)>
void with_fixture() {
  Fixture fixture;
  BODY(fixture);
}

// Gathers every self-registered test (and every row registered as a test) and runs them as
// run_all(registry, ...) does, returning the process exit status.
[[nodiscard]] int run_all(int argc, const char* const* argv) noexcept;

}  // namespace service::harness

#define SERVICE_HARNESS_CONCAT_TOKENS(FIRST, SECOND) FIRST##SECOND
#define SERVICE_HARNESS_CONCAT(FIRST, SECOND) SERVICE_HARNESS_CONCAT_TOKENS(FIRST, SECOND)

#if SERVICE_HARNESS_SECTION_REGISTRY && defined(__has_attribute) && __has_attribute(retain)
// `retain`: a linker collecting unused sections keeps the entries (lld with --gc-sections drops a
// section that only __start_ and __stop_ refer to).
#define SERVICE_HARNESS_ENTRY(ID)                                                                                  \
  [[gnu::used, gnu::retain, gnu::section("service_tests")]] static const ::service::harness::TestDescriptor* const \
      SERVICE_HARNESS_CONCAT(SERVICE_TEST_ENTRY_, ID) = &SERVICE_HARNESS_CONCAT(SERVICE_TEST_DESCRIPTOR_, ID);
#elif SERVICE_HARNESS_SECTION_REGISTRY
#define SERVICE_HARNESS_ENTRY(ID)                                                                     \
  [[gnu::used, gnu::section("service_tests")]] static const ::service::harness::TestDescriptor* const \
      SERVICE_HARNESS_CONCAT(SERVICE_TEST_ENTRY_, ID) = &SERVICE_HARNESS_CONCAT(SERVICE_TEST_DESCRIPTOR_, ID);
#else
#define SERVICE_HARNESS_ENTRY(ID)                                                                         \
  static const ::service::harness::detail::Registrar SERVICE_HARNESS_CONCAT(SERVICE_TEST_REGISTRAR_, ID){ \
      &SERVICE_HARNESS_CONCAT(SERVICE_TEST_DESCRIPTOR_, ID), 1};
#endif

#define SERVICE_HARNESS_DESCRIBE(ID, TEST_NAME, ...)                                                              \
  static constexpr ::service::harness::TestDescriptor SERVICE_HARNESS_CONCAT(SERVICE_TEST_DESCRIPTOR_, ID){       \
      .name = TEST_NAME, .function = SERVICE_HARNESS_CONCAT(service_test_entry_, ID) __VA_OPT__(, ) __VA_ARGS__}; \
  SERVICE_HARNESS_ENTRY(ID)

// A test's body takes the test's name, so that a debugger's backtrace says which test it is: the
// entry keeps it in a variable of its own frame, read again after the body so that neither the
// frame nor the variable is optimised away (`bt full` shows it), and the body's parameter refers
// to it (plain `bt` shows it where the compiler keeps the parameter).
#define SERVICE_HARNESS_TEST(ID, TEST_NAME, ...)                                                        \
  static void SERVICE_HARNESS_CONCAT(service_test_, ID)(const char* const volatile& service_test_name); \
  static void SERVICE_HARNESS_CONCAT(service_test_entry_, ID)() {                                       \
    const char* volatile service_test_name = TEST_NAME;                                                 \
    SERVICE_HARNESS_CONCAT(service_test_, ID)(service_test_name);                                       \
    static_cast<void>(service_test_name);                                                               \
  }                                                                                                     \
  SERVICE_HARNESS_DESCRIBE(ID, TEST_NAME __VA_OPT__(, ) __VA_ARGS__)                                    \
  static void SERVICE_HARNESS_CONCAT(service_test_, ID)([[maybe_unused]] const char* const volatile& service_test_name)

#define SERVICE_HARNESS_TEST_F(ID, FIXTURE, TEST_NAME, ...)                \
  namespace {                                                              \
  struct SERVICE_HARNESS_CONCAT(ServiceTest, ID) : FIXTURE {               \
    void service_test_body(const char* const volatile& service_test_name); \
  };                                                                       \
  }                                                                        \
  static void SERVICE_HARNESS_CONCAT(service_test_entry_, ID)() {          \
    const char* volatile service_test_name = TEST_NAME;                    \
    SERVICE_HARNESS_CONCAT(ServiceTest, ID) test;                          \
    test.service_test_body(service_test_name);                             \
    static_cast<void>(service_test_name);                                  \
  }                                                                        \
  SERVICE_HARNESS_DESCRIBE(ID, TEST_NAME __VA_OPT__(, ) __VA_ARGS__)       \
  void SERVICE_HARNESS_CONCAT(ServiceTest,                                 \
                              ID)::service_test_body([[maybe_unused]] const char* const volatile& service_test_name)

#define SERVICE_HARNESS_TEST_ROWS(ID, PREFIX, TABLE, ROW)                                                    \
  static void SERVICE_HARNESS_CONCAT(service_test_, ID)(ROW);                                                \
  static const ::service::harness::detail::RowTests<TABLE, &SERVICE_HARNESS_CONCAT(service_test_, ID)>       \
      SERVICE_HARNESS_CONCAT(SERVICE_TEST_ROWS_, ID){PREFIX, ::service::harness::SourceLocation::current()}; \
  static void SERVICE_HARNESS_CONCAT(service_test_, ID)(ROW)

// A test, registered by being defined: SERVICE_TEST("name"[, .field = value...]) { body }.
#define SERVICE_TEST(...) SERVICE_HARNESS_TEST(__COUNTER__, __VA_ARGS__)
// A test whose body is a member of a class derived from FIXTURE, made before the body runs and
// destroyed after it, however it ends: SERVICE_TEST_F(Fixture, "name") { uses the members }.
#define SERVICE_TEST_F(FIXTURE, ...) SERVICE_HARNESS_TEST_F(__COUNTER__, FIXTURE, __VA_ARGS__)
// A test per row of the constant TABLE, named PREFIX + "/" + the row's `name` (or its index):
// SERVICE_TEST_ROWS("parse", CASES, const Case& row) { body using row }.
#define SERVICE_TEST_ROWS(PREFIX, TABLE, ROW) SERVICE_HARNESS_TEST_ROWS(__COUNTER__, PREFIX, TABLE, ROW)
