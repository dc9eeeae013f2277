#include "service/harness/check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "authoring/debug_text.hpp"
#include "authoring/debugger.hpp"
#include "authoring/report_kind.hpp"
#include "platform/platform.hpp"
#include "run/state.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/on_failure.hpp"
#include "service/harness/render.hpp"
#include "text/exception_text.hpp"
#include "text/failure.hpp"
#include "text/line_diff.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

thread_local const Context* innermost_context = nullptr;

constexpr std::string_view STOPPED_NOTE =
    "\nnote: --break: stopped in service::harness::on_failure; the frames below it lead to the failed check\n";

// Every context in force, outermost first.
std::vector<std::string> contexts_in_force() {
  std::vector<std::string> contexts;
  for (const Context* context = innermost_context; context != nullptr; context = context->outer()) {
    contexts.emplace_back(context->text());
  }
  std::reverse(contexts.begin(), contexts.end());
  return contexts;
}

// Recorded before anything is thrown, so a test that catches the exception still fails; on a
// thread that no running test owns, the run records it. False when nothing recorded it.
// `built` false: there was no memory to build the report.
bool record(const Failure& failure, bool built, Placement placement) noexcept {
  if (!checks_recorded()) {
    return false;
  }
  RunningTest* test = current_role().test;
  try {
    if (built) {
      return (test != nullptr && test->record_failure(failure, placement)) || record_unowned_failure(failure);
    }
  } catch (const std::bad_alloc&) {  // recorded as the fixed text
  }
  return test != nullptr && test->record_out_of_memory();
}

// A fatal failure throws; a non-fatal one returns once recorded, shown in the test's output at
// once, since the test goes on. One that nothing could record (a check the harness's own tests
// inspect) throws either way, so that it is never lost.
void settle(detail::Severity severity, Failure failure, Message message, SourceLocation where) {
  failure.where = where;
  failure.message = message.text;
  failure.contexts = contexts_in_force();
  std::string report;
  bool built = false;
  try {
    failure.thread = this_thread_name();
    report = text::failure_text(failure);
    built = true;
  } catch (const std::bad_alloc&) {  // recorded as the fixed text
  }
  const bool non_fatal = severity == detail::Severity::NonFatal;
  const bool recorded = record(failure, built, non_fatal ? Placement::AtOnce : Placement::AtEnd);
  on_failure(report.c_str());
  if (non_fatal && recorded) {
    return;
  }
  std::string statement;
  text::append_failure_body(statement, text::view_of(failure));
  throw CheckFailure(std::move(statement), where, recorded);
}

// A failed check's value, before its message and contexts.
Failure check_failure(std::string statement, std::vector<FailurePart> parts = {}, std::string diff = {}) {
  return Failure{.kind = FailureKind::Check,
                 .statement = std::move(statement),
                 .parts = std::move(parts),
                 .diff = std::move(diff)};
}

std::string assertion(std::string_view statement) { return "assertion `" + std::string(statement) + "` failed"; }

}  // namespace

// Not inlined, and never without an effect the compiler must keep, so that every failed check
// calls it and a breakpoint on it always holds. With --break and a debugger attached, the report
// is printed (a test's captured output is shown only at its end) and the debugger takes over
// right here, with the report in view and the failed check in the frames below.
#if defined(__clang__)
[[clang::optnone]]  // clang otherwise drops `report` from the frame, where a debugger shows it
#endif
[[gnu::noinline]] void
on_failure(const char* report) noexcept {
  __asm__ volatile("" : : "r"(report) : "memory");
  if (!break_on_failure() || !debugger_attached()) {
    return;
  }
  static_cast<void>(platform::write_all(STDERR_FILENO, report));
  static_cast<void>(platform::write_all(STDERR_FILENO, STOPPED_NOTE));
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3" : : "r"(report) : "memory");  // the debugger goes on after it with `continue`
#else
  stop_in_debugger_by_signal();
#endif
}

Context::Context(std::string_view text)
    : text_(new char[text.size()]),  // released by the destructor
      size_(text.size()),
      outer_(innermost_context) {
  std::memcpy(text_, text.data(), text.size());
  innermost_context = this;
}

Context::~Context() {
  innermost_context = outer_;
  delete[] text_;
}

void skip(std::string_view reason) {
  if (RunningTest* test = current_role().test) {
    test->record_skip(reason);
  }
  throw SkipRequest{};
}

namespace detail {

namespace {

// A value whose rendering throws still fails its check: a placeholder names the error.
void write_value(Text& text, Writer write, const void* value) {
  try {
    write(text, value);
  } catch (...) {
    text.stream().clear();
    append_raw(text, "<the value could not be rendered: " + describe_current_exception() + ">");
  }
}

}  // namespace

void report_failure(Severity severity, std::string_view statement, const Shown* values, std::size_t count,
                    Message message, SourceLocation where) {
  std::vector<FailurePart> parts;
  for (std::size_t index = 0; index < count; ++index) {
    const Shown& shown = values[index];
    Text text;
    write_value(text, shown.write, shown.value);
    parts.push_back({.label = std::string(shown.label), .text = bounded_value_text(text.take())});
  }
  settle(severity, check_failure(assertion(statement), std::move(parts)), message, where);
}

// The lines that differ are found over the whole texts, so they show even where the values'
// own texts were cut.
void report_texts(Severity severity, std::string_view statement, std::string_view left, std::string_view right,
                  Message message, SourceLocation where) {
  std::vector<FailurePart> parts{{.label = "  left", .text = bounded_value_text(quoted_text(left, '"'))},
                                 {.label = " right", .text = bounded_value_text(quoted_text(right, '"'))}};
  std::string diff;
  if (left.find('\n') != std::string_view::npos || right.find('\n') != std::string_view::npos) {
    diff = line_diff(left, right);
  }
  settle(severity, check_failure(assertion(statement), std::move(parts), std::move(diff)), message, where);
}

void report_near(Severity severity, double left, double right, double allowed, Message message, SourceLocation where) {
  const auto floating = [](std::string_view label, double value) {
    Text text;
    append_floating(text, value);
    return FailurePart{.label = std::string(label), .text = text.take()};
  };
  settle(severity,
         check_failure(
             assertion("left is near right"),
             {floating("  left", left), floating(" right", right),
              floating("  difference", left > right ? left - right : right - left), floating("  tolerance", allowed)}),
         message, where);
}

void report_plain(Severity severity, std::string_view text, Message message, SourceLocation where) {
  settle(severity, check_failure(std::string(text)), message, where);
}

void report_plain_of(FailureKind kind, Severity severity, std::string_view text, Message message, SourceLocation where,
                     std::string lines) {
  Failure failure = check_failure(std::string(text), {}, std::move(lines));
  failure.kind = kind;
  settle(severity, std::move(failure), message, where);
}

void report_nothing_thrown(Severity severity, const std::type_info& expected, Message message, SourceLocation where) {
  settle(severity,
         check_failure(joined({"expected an exception of type ", type_name(expected), ", but none was thrown"})),
         message, where);
}

void report_other_thrown(Severity severity, const std::type_info& expected, Message message, SourceLocation where) {
  settle(severity,
         check_failure(joined(
             {"expected an exception of type ", type_name(expected), ", but caught ", describe_current_exception()})),
         message, where);
}

void fail_nothing_thrown(const std::type_info& expected, Message message, SourceLocation where) {
  report_nothing_thrown(Severity::Fatal, expected, message, where);
  throw CheckFailure("expected an exception", where);  // not reached: a fatal failure throws
}

}  // namespace detail
}  // namespace service::harness
