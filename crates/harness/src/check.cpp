#include "service/harness/check.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "service/harness/check_failure.hpp"
#include "service/harness/render.hpp"
#include "state.hpp"
#include "test_context.hpp"

namespace service::harness {
namespace {

thread_local const Context* innermost_context = nullptr;

std::string_view relation_text(detail::Relation relation) {
  switch (relation) {
    case detail::Relation::Equal: return "left == right";
    case detail::Relation::NotEqual: return "left != right";
    case detail::Relation::Less: return "left < right";
    case detail::Relation::LessEqual: return "left <= right";
    case detail::Relation::Greater: return "left > right";
    case detail::Relation::GreaterEqual: return "left >= right";
  }
  return "left ? right";
}

// The readable name of a type: demangled where the C++ runtime can.
std::string type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                         std::free);  // NOLINT(cppcoreguidelines-no-malloc)
  if (status == 0 && demangled != nullptr) {
    return demangled.get();
  }
#endif
  return type.name();
}

// The statement's first line with the message, the values after it, then every context in force
// (outermost first); recorded as the test's failure, then thrown.
[[noreturn]] void fail(std::string statement, std::string_view values, Message message, SourceLocation where) {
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
  // Recorded before it is thrown, so a test that catches the exception still fails; on a thread
  // that no running test owns, the run records it.
  bool recorded = false;
  if (checks_recorded()) {
    TestContext* test = current_role().context.get();
    try {
      const std::string report = failure_header(location_text(where)) + statement;
      recorded = (test != nullptr && test->record_failure(report, where)) || record_unowned_failure(report);
    } catch (const std::bad_alloc&) {
      recorded = test != nullptr && test->record_failure(OUT_OF_MEMORY_FAILURE);
    }
  }
  throw CheckFailure(std::move(statement), where, recorded);
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return type_name(typeid(error)) + ": " + std::string(text_of(error.what()));
  } catch (...) {
    return "an exception not derived from std::exception";
  }
}

}  // namespace

Context::Context(std::string_view text)
    : text_(new char[text.size()]),  // NOLINT(cppcoreguidelines-owning-memory): released by the destructor
      size_(text.size()),
      outer_(innermost_context) {
  std::memcpy(text_, text.data(), text.size());
  innermost_context = this;
}

Context::~Context() {
  innermost_context = outer_;
  delete[] text_;  // NOLINT(cppcoreguidelines-owning-memory)
}

void skip(std::string_view reason) {
  if (TestContext* test = current_role().context.get()) {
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
    text.out.clear();
    append_raw(text, "<the value could not be rendered: " + describe_current_exception() + ">");
  }
}

}  // namespace

void fail_comparison(Relation relation, Writer write_left, const void* left, Writer write_right, const void* right,
                     Message message, SourceLocation where) {
  Text text;
  append_raw(text, "\n  left: ");
  write_value(text, write_left, left);
  append_raw(text, "\n right: ");
  write_value(text, write_right, right);
  fail("assertion `" + std::string(relation_text(relation)) + "` failed", std::move(text.out).str(), message, where);
}

void fail_with(std::string_view statement, Message message, SourceLocation where) {
  fail(std::string(statement), {}, message, where);
}

void fail_nothing_thrown(const std::type_info& expected, Message message, SourceLocation where) {
  fail("expected an exception of type " + type_name(expected) + ", but none was thrown", {}, message, where);
}

void fail_other_thrown(const std::type_info& expected, Message message, SourceLocation where) {
  fail("expected an exception of type " + type_name(expected) + ", but caught " + describe_current_exception(), {},
       message, where);
}

}  // namespace detail
}  // namespace service::harness
