#include "service/harness/check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/debug_text.hpp"
#include "authoring/debugger.hpp"
#include "platform/platform.hpp"
#include "run/state.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/check_failure.hpp"
#include "service/harness/on_failure.hpp"
#include "service/harness/render.hpp"
#include "text/exception_text.hpp"
#include "text/line_diff.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

thread_local const Context* innermost_context = nullptr;

constexpr std::string_view STOPPED_NOTE =
    "\nnote: --break: stopped in service::harness::on_failure; the frames below it lead to the failed check\n";

// The statement's first line with the message, the values after it, then every context in force
// (outermost first).
std::string full_statement(std::string statement, std::string_view values, Message message) {
  if (!message.text.empty()) {
    statement += ": ";
    statement += message.text;
  }
  statement += values;
  std::string contexts;
  for (const Context* context = innermost_context; context != nullptr; context = context->outer()) {
    contexts.insert(0, "\ncontext: " + std::string(context->text()));
  }
  statement += contexts;
  return statement;
}

// Recorded before anything is thrown, so a test that catches the exception still fails; on a
// thread that no running test owns, the run records it. False when nothing recorded it. An empty
// report is one there was no memory to build.
bool record(const std::string& report, SourceLocation where, Placement placement) noexcept {
  if (!checks_recorded()) {
    return false;
  }
  RunningTest* test = current_role().test;
  if (report.empty()) {
    return test != nullptr && test->record_failure(OUT_OF_MEMORY_FAILURE);
  }
  return (test != nullptr && test->record_failure(report, where, placement)) || record_unowned_failure(report);
}

// A fatal failure throws; a non-fatal one returns once recorded, shown in the test's output at
// once, since the test goes on. One that nothing could record (a check the harness's own tests
// inspect) throws either way, so that it is never lost.
void settle(detail::Severity severity, std::string statement, std::string_view values, Message message,
            SourceLocation where) {
  statement = full_statement(std::move(statement), values, message);
  std::string report;
  try {
    report = failure_report(where, statement);
  } catch (const std::bad_alloc&) {  // recorded as the fixed text
  }
  const bool non_fatal = severity == detail::Severity::NonFatal;
  const bool recorded = record(report, where, non_fatal ? Placement::AtOnce : Placement::AtEnd);
  on_failure(report.c_str());
  if (non_fatal && recorded) {
    return;
  }
  throw CheckFailure(std::move(statement), where, recorded);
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
  std::string shown_values;
  for (std::size_t index = 0; index < count; ++index) {
    const Shown& shown = values[index];
    Text text;
    write_value(text, shown.write, shown.value);
    shown_values += "\n";
    shown_values += shown.label;
    shown_values += ": ";
    shown_values += bounded_value_text(text.take());
  }
  settle(severity, assertion(statement), shown_values, message, where);
}

// The lines that differ are found over the whole texts, so they show even where the values'
// own texts were cut.
void report_texts(Severity severity, std::string_view statement, std::string_view left, std::string_view right,
                  Message message, SourceLocation where) {
  std::string values = "\n  left: " + bounded_value_text(quoted_text(left, '"')) +
                       "\n right: " + bounded_value_text(quoted_text(right, '"'));
  if (left.find('\n') != std::string_view::npos || right.find('\n') != std::string_view::npos) {
    values += line_diff(left, right);
  }
  settle(severity, assertion(statement), values, message, where);
}

void report_near(Severity severity, double left, double right, double allowed, Message message, SourceLocation where) {
  Text text;
  append_raw(text, "\n  left: ");
  append_floating(text, left);
  append_raw(text, "\n right: ");
  append_floating(text, right);
  append_raw(text, "\n  difference: ");
  append_floating(text, left > right ? left - right : right - left);
  append_raw(text, "\n  tolerance: ");
  append_floating(text, allowed);
  settle(severity, assertion("left is near right"), text.take(), message, where);
}

void report_plain(Severity severity, std::string_view text, Message message, SourceLocation where) {
  settle(severity, std::string(text), {}, message, where);
}

void report_nothing_thrown(Severity severity, const std::type_info& expected, Message message, SourceLocation where) {
  settle(severity, "expected an exception of type " + type_name(expected) + ", but none was thrown", {}, message,
         where);
}

void report_other_thrown(Severity severity, const std::type_info& expected, Message message, SourceLocation where) {
  settle(severity,
         "expected an exception of type " + type_name(expected) + ", but caught " + describe_current_exception(), {},
         message, where);
}

void fail_nothing_thrown(const std::type_info& expected, Message message, SourceLocation where) {
  report_nothing_thrown(Severity::Fatal, expected, message, where);
  throw CheckFailure("expected an exception", where);  // not reached: a fatal failure throws
}

}  // namespace detail
}  // namespace service::harness
