#pragma once
// Tests that register themselves by being defined, with their name written once:
//
//   SERVICE_TEST("parses_an_empty_file") { harness::check_eq(parse("").size(), 0U); }
//   SERVICE_TEST("needs_a_network", .ignored = true, .ignore_message = "offline") { ... }
//   SERVICE_TEST("reads_rows", .tags = "[db][slow]") { ... }  // run by --tag db, left out by --skip-tag slow
//   SERVICE_TEST_F(TempFiles, "writes_the_file") { ... }  // a TempFiles made before, destroyed after
//   SERVICE_TEST_ROWS("parse", CASES, const Case& row) { ... }  // a test per row: "parse/NAME"
//   SERVICE_TEST_TYPES("sum", T, int, double) { ... }   // a test per type: "sum<int>", "sum<double>"
//   SERVICE_TEST_ROWS("grid", GRID, const std::tuple<int, char>& row) { ... }  // GRID: cases.hpp's product
//   int main(int argc, char** argv) { return harness::run_all(argc, argv); }
//
// After the name, a test takes any further TestDescriptor fields, in their order. On ELF systems
// each test's descriptor is a constant and a pointer to it sits in the section `service_tests`,
// which the linker gathers: nothing runs before main to register it. Elsewhere (or with
// SERVICE_HARNESS_STATIC_REGISTRATION defined) each links itself into a list at static
// initialisation. The derived names of rows and typed tests are built at static initialisation
// on every system. Either way run_all(argc, argv) gathers them, and checks them as it checks any
// registry.
//
// Without macros: for_each_row() runs a body over a table in one test, naming each row in any
// failure and going on after a failing row, and with_fixture<F, body> is a test function that
// builds an F around `body(f)`, for a constant table of descriptors.

#include <cstddef>

#include "service/harness/check_failure.hpp"
#include "service/harness/context.hpp"
#include "service/harness/detail/registration_impl.hpp"
#include "service/harness/source_location.hpp"
#include "service/harness/test_descriptor.hpp"
#include "service/harness/type_list.hpp"

namespace service::harness {

// Runs `body(row)` for every row of `rows`, each under a Context naming it (`row "NAME"` for a
// row with a `name` member or a generated case, else `row INDEX`, from 0). A failed check or an exception ends that
// row only: the test goes on to the next row and fails at its end with every row's failure.
template <class Rows, class Body>
void for_each_row(const Rows& rows, Body&& body, SourceLocation where = SourceLocation::current()) {
  const detail::RowsInProgress rows_in_progress;
  std::size_t index = 0;
  for (const auto& row : rows) {
    const Context context(detail::row_label(rows, row, index));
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

// Gathers every self-registered test (and every row or type registered as a test) and runs them
// as run_all(registry, ...) does, returning the process exit status.
[[nodiscard]] int run_all(int argc, const char* const* argv) noexcept;

}  // namespace service::harness

// A test, registered by being defined: SERVICE_TEST("name"[, .field = value...]) { body }.
#define SERVICE_TEST(...) SERVICE_HARNESS_TEST(__COUNTER__, __VA_ARGS__)
// A test whose body is a member of a class derived from FIXTURE, made before the body runs and
// destroyed after it, however it ends: SERVICE_TEST_F(Fixture, "name") { uses the members }.
#define SERVICE_TEST_F(FIXTURE, ...) SERVICE_HARNESS_TEST_F(__COUNTER__, FIXTURE, __VA_ARGS__)
// A test per row of the constant TABLE, named PREFIX + "/" + the row's `name` (or its index):
// SERVICE_TEST_ROWS("parse", CASES, const Case& row) { body using row }.
#define SERVICE_TEST_ROWS(PREFIX, TABLE, ...) SERVICE_HARNESS_TEST_ROWS(__COUNTER__, PREFIX, TABLE, __VA_ARGS__)
// A test per listed type (type_list.hpp), named PREFIX + "<" + the type as the compiler spells
// it (or the name of a Named<T, "name">) + ">", its body a template on PARAMETER:
// SERVICE_TEST_TYPES("sum", T, int, double) { harness::check_eq(sum<T>({1, 2}), T{3}); }.
#define SERVICE_TEST_TYPES(PREFIX, PARAMETER, ...) \
  SERVICE_HARNESS_TEST_TYPES(__COUNTER__, PREFIX, PARAMETER, __VA_ARGS__)
