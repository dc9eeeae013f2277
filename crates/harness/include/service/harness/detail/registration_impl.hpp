#pragma once
// The machinery behind registration.hpp, which a test file need not read: where each test's
// descriptor is put for run_all to find, the tests made of a table's rows or a list's types, and
// the macros that write a test's function and descriptor under one unique id.

#include <array>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "service/harness/source_location.hpp"
#include "service/harness/test_descriptor.hpp"
#include "service/harness/type_list.hpp"

#if defined(__ELF__) && !defined(SERVICE_HARNESS_STATIC_REGISTRATION)
#define SERVICE_HARNESS_SECTION_REGISTRY 1
#else
#define SERVICE_HARNESS_SECTION_REGISTRY 0
#endif

namespace service::harness::detail {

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

// Tests whose names are built at static initialisation (a table's rows, a list's types), all
// recorded at `where` and registered as any other: test `i` is `names[i]`, running
// `functions[i]`. Like a Registrar, it must live until the run ends.
class DerivedTests {
 public:
  DerivedTests(std::vector<std::string> names, const TestFunction* functions, SourceLocation where);

 private:
  std::vector<std::string> names_;
  std::vector<TestDescriptor> tests_;
  Registrar registrar_;
};

template <class Row>
concept NamedRow = requires(const Row& row) {
  { row.name } -> std::convertible_to<std::string_view>;
};

// A table that names its rows itself: generated cases, named after their values.
template <class Table>
concept NamingTable = requires(const Table& table, std::size_t index) {
  { table.case_name(index) } -> std::convertible_to<std::string>;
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

// While it lives, this thread runs the rows of a for_each_row, in which a section cannot run.
class RowsInProgress {
 public:
  RowsInProgress() noexcept;
  ~RowsInProgress();
  RowsInProgress(const RowsInProgress&) = delete;
  RowsInProgress& operator=(const RowsInProgress&) = delete;
  RowsInProgress(RowsInProgress&&) = delete;
  RowsInProgress& operator=(RowsInProgress&&) = delete;
};

// How for_each_row names a row in its context: `row "NAME"`, or `row INDEX`.
template <class Table, class Row>
[[nodiscard]] std::string row_label(const Table& table, const Row& row, std::size_t index) {
  if constexpr (NamingTable<Table>) {
    return "row \"" + table.case_name(index) + '"';
  } else if constexpr (NamedRow<Row>) {
    return "row \"" + row_name(row, index) + '"';
  } else {
    return "row " + row_name(row, index);
  }
}

// The name of the test running on this thread, for a debugger's backtrace of a row or a typed
// test, whose names are made at run time; "" elsewhere.
[[nodiscard]] const char* running_test_name() noexcept;

// Records an exception that escaped a table's row as a failure of the test, which goes on.
// Call only inside a catch block.
void report_escaped(SourceLocation where);

template <const auto& TABLE, auto BODY>
class RowTests : DerivedTests {
 public:
  static constexpr std::size_t COUNT = std::size(TABLE);

  RowTests(std::string_view prefix, SourceLocation where) : DerivedTests(make_names(prefix), FUNCTIONS.data(), where) {}

 private:
  template <std::size_t INDEX>
  static void run_row() {
    const char* volatile service_test_name = running_test_name();  // the name in a backtrace (`bt full`)
    BODY(TABLE[INDEX]);
    static_cast<void>(service_test_name);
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
      if constexpr (NamingTable<std::remove_cvref_t<decltype(TABLE)>>) {
        names.push_back(std::string(prefix) + '/' + TABLE.case_name(index));
      } else {
        names.push_back(std::string(prefix) + '/' + row_name(TABLE[index], index));
      }
    }
    return names;
  }
};

// The listed types with every Types in the list spliced in, in order.
template <class... Left, class... Right>
Types<Left..., Right...> operator+(Types<Left...> /*left*/, Types<Right...> /*right*/);  // in decltype only

template <class T>
struct Spliced {
  using List = Types<T>;
};

template <class... Listed>
using Flattened = decltype((Types<>{} + ... + typename Spliced<Listed>::List{}));

template <class... Listed>
struct Spliced<Types<Listed...>> {
  using List = Flattened<Listed...>;
};

template <class T>
struct TypeTag {};

// The type that TypeTag<T> wraps, as the compiler spells it ("int", "std::pair<int, long>").
[[nodiscard]] std::string tagged_type_name(const std::type_info& tag);

// A listed type: what the body receives, and the name its test is given.
template <class T>
struct Listing {
  using Type = T;
  [[nodiscard]] static std::string name() { return tagged_type_name(typeid(TypeTag<T>)); }
};

template <class T, FixedName NAME>
struct Listing<Named<T, NAME>> {
  using Type = T;
  [[nodiscard]] static std::string name() { return std::string(NAME.view()); }
};

template <class Body, class List>
class TypeListTests;

// A test per listed type, named PREFIX<NAME>, running Body::run<T>.
template <class Body, class... Listed>
class TypeListTests<Body, Types<Listed...>> : DerivedTests {
 public:
  static constexpr std::size_t COUNT = sizeof...(Listed);
  static_assert(COUNT > 0, "SERVICE_TEST_TYPES: list at least one type");

  TypeListTests(std::string_view prefix, SourceLocation where)
      : DerivedTests({(std::string(prefix) + '<' + Listing<Listed>::name() + '>')...}, FUNCTIONS.data(), where) {}

 private:
  template <class T>
  static void run_listed() {
    const char* volatile service_test_name = running_test_name();  // the name in a backtrace (`bt full`)
    Body::template run<T>();
    static_cast<void>(service_test_name);
  }

  static constexpr std::array<TestFunction, COUNT> FUNCTIONS{&run_listed<typename Listing<Listed>::Type>...};
};

template <class Body, class... Listed>
using TypedTests = TypeListTests<Body, Flattened<Listed...>>;

}  // namespace service::harness::detail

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

// The row's parameter is the rest of the arguments, so that its type may hold commas.
#define SERVICE_HARNESS_TEST_ROWS(ID, PREFIX, TABLE, ...)                                                    \
  static void SERVICE_HARNESS_CONCAT(service_test_, ID)(__VA_ARGS__);                                        \
  static const ::service::harness::detail::RowTests<TABLE, &SERVICE_HARNESS_CONCAT(service_test_, ID)>       \
      SERVICE_HARNESS_CONCAT(SERVICE_TEST_ROWS_, ID){PREFIX, ::service::harness::SourceLocation::current()}; \
  static void SERVICE_HARNESS_CONCAT(service_test_, ID)(__VA_ARGS__)

#define SERVICE_HARNESS_TEST_TYPES(ID, PREFIX, PARAMETER, ...)                                                   \
  namespace {                                                                                                    \
  struct SERVICE_HARNESS_CONCAT(ServiceTypedTest, ID) {                                                          \
    template <class PARAMETER>                                                                                   \
    static void run();                                                                                           \
  };                                                                                                             \
  }                                                                                                              \
  static const ::service::harness::detail::TypedTests<SERVICE_HARNESS_CONCAT(ServiceTypedTest, ID), __VA_ARGS__> \
      SERVICE_HARNESS_CONCAT(SERVICE_TEST_TYPES_, ID){PREFIX, ::service::harness::SourceLocation::current()};    \
  template <class PARAMETER>                                                                                     \
  void SERVICE_HARNESS_CONCAT(ServiceTypedTest, ID)::run()
