#pragma once
// Death statements: checks that a call ends the process the way it should, by an exit status or
// by a signal, optionally leaving a pattern on its standard error.
//
//   check_exit([] { std::exit(3); }, exited_with(3));
//   expect_exit([&] { parser.parse("\x01"); }, killed_by(SIGABRT), "unexpected byte 0x01");
//   SERVICE_EXPECT_EXIT(parser.parse("\x01"), killed_by(SIGABRT));  // quotes the statement
//
// The callable runs in a child process: this test executable started again and told which test
// to run and which of its death statements (the first one the test reaches is 1, the second 2,
// and so on). The child runs the test from its start, skips the death statements before that
// one, and runs the callable there. What the test did before the statement is done again in the
// child, and is all the callable may rely on: nothing of another test, and nothing the parent
// did that the child's run of the test would not do the same way. Before the statement the
// child's output and checks are discarded. The child's standard error then comes to the parent;
// its standard output is discarded.
//
// The check fails when the child ends otherwise than predicted, when the callable returns or
// throws (the child did not die), when the child never reaches the statement, or when its
// standard error holds nothing that matches the pattern (a POSIX extended regular expression, as
// grep -E reads it, searched for in the last 64 KiB, with '^' and '$' matching at every line;
// empty: anything). The report says how the child ended and shows the end of its standard
// error. check_exit ends the test then; expect_exit records the failure and returns false. In
// the child every death statement but its own passes without running.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "service/harness/check.hpp"
#include "service/harness/source_location.hpp"

namespace service::harness {

// How a death statement expects its child to end: by exiting with a status (0 to 255), or
// killed by a signal. Any other number can never hold, and fails the check as such.
class ExitPredicate {
 public:
  enum class Kind : std::uint8_t { ExitedWith, KilledBy };

  constexpr ExitPredicate(Kind kind, int number) noexcept : kind_(kind), number_(number) {}

  [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
  // The exit status, or the signal.
  [[nodiscard]] constexpr int number() const noexcept { return number_; }

  // Whether a child that ended so (by a signal, or with an exit status) is what was predicted.
  [[nodiscard]] constexpr bool holds(bool by_signal, int number) const noexcept {
    return by_signal == (kind_ == Kind::KilledBy) && number == number_;
  }

 private:
  Kind kind_;
  int number_;
};

[[nodiscard]] constexpr ExitPredicate exited_with(int status) noexcept {
  return {ExitPredicate::Kind::ExitedWith, status};
}

[[nodiscard]] constexpr ExitPredicate killed_by(int signal) noexcept { return {ExitPredicate::Kind::KilledBy, signal}; }

namespace detail {

using DeathCall = void (*)(void* callable);

template <class Callable>
void call_erased(void* callable) {
  (*static_cast<std::remove_reference_t<Callable>*>(callable))();
}

// The statement: in the parent, starts the child and judges how it ended; in the child, runs
// the callable (its own statement, never returning) or passes (an earlier one). A report names
// it "death statement `QUOTED`" when the statement's text is given, else by its number.
bool run_death_statement(Severity severity, DeathCall call, void* callable, ExitPredicate expected,
                         std::string_view stderr_pattern, Message message, SourceLocation where,
                         std::string_view quoted = {});

template <class Callable>
void* erased_address(Callable& callable) noexcept {
  return const_cast<void*>(static_cast<const void*>(std::addressof(callable)));  // NOLINT: read back as its own type
}

// SERVICE_CHECK_EXIT's statement: its text and position first, so that the pattern and the
// message can follow as the macro's last arguments, each optional.
template <Severity SEVERITY, class Callable>
bool quoted_exit(std::string_view quoted, SourceLocation where, Callable&& callable, ExitPredicate expected,
                 std::string_view stderr_pattern = {}, Message message = {}) {
  return run_death_statement(SEVERITY, &call_erased<Callable>, erased_address(callable), expected, stderr_pattern,
                             message, where, quoted);
}

}  // namespace detail

// Non-fatal: false, with the failure recorded, when the child did not end as `expected`.
template <class Callable>
requires std::invocable<Callable&>
bool expect_exit(Callable&& callable, ExitPredicate expected, std::string_view stderr_pattern = {},
                 Message message = {}, SourceLocation where = SourceLocation::current()) {
  return detail::run_death_statement(detail::Severity::NonFatal, &detail::call_erased<Callable>,
                                     detail::erased_address(callable), expected, stderr_pattern, message, where);
}

// Fatal: the test ends at once when the child did not end as `expected`.
template <class Callable>
requires std::invocable<Callable&>
void check_exit(Callable&& callable, ExitPredicate expected, std::string_view stderr_pattern = {}, Message message = {},
                SourceLocation where = SourceLocation::current()) {
  detail::run_death_statement(detail::Severity::Fatal, &detail::call_erased<Callable>, detail::erased_address(callable),
                              expected, stderr_pattern, message, where);
}

}  // namespace service::harness

// A death statement written as a statement, quoted in its report: SERVICE_CHECK_EXIT(parse("\x01"),
// killed_by(SIGABRT), "unexpected byte") fails with "death statement `parse("\x01")`: expected the
// child to ...". The pattern, and a message after it, are optional; SERVICE_EXPECT_EXIT goes on
// and returns whether the child ended as expected. A statement with a comma outside parentheses
// needs parentheses of its own.
#define SERVICE_CHECK_EXIT(STATEMENT, ...) \
  static_cast<void>(SERVICE_HARNESS_EXIT_CHECK(Fatal, #STATEMENT, STATEMENT, __VA_ARGS__))
#define SERVICE_EXPECT_EXIT(STATEMENT, ...) SERVICE_HARNESS_EXIT_CHECK(NonFatal, #STATEMENT, STATEMENT, __VA_ARGS__)
// The statement run in a lambda in the child, under `TEXT`, its text as the public macro spelled it.
#define SERVICE_HARNESS_EXIT_CHECK(SEVERITY, TEXT, STATEMENT, ...)                         \
  ::service::harness::detail::quoted_exit<::service::harness::detail::Severity::SEVERITY>( \
      TEXT, ::service::harness::SourceLocation::current(), [&] { STATEMENT; }, __VA_ARGS__)
