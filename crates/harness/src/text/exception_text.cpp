/*
 * Puts the exception being handled into words by rethrowing it and letting the catch clauses pick
 * the form, with type names demangled where the C++ ABI header exists.
 */
#include "text/exception_text.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "run/threads/running_test.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

constexpr std::string_view UNKNOWN_TYPE = "an exception of unknown type";

}  // namespace

std::string type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  // The demangler allocates its result with malloc, so std::free must release it.
  const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                         std::free);
  if (status == 0 && demangled != nullptr) {
    return demangled.get();
  }
#endif
  return type.name();
}

std::string describe_current_exception() {
  try {
    // With no exception being handled, this rethrow would call std::terminate.
    throw;
  } catch (const std::exception& error) {
    // std::exception is polymorphic, so typeid gives the type thrown, not the base named in the
    // clause.
    return joined({type_name(typeid(error)), ": ", text_of(error.what())});
  } catch (const char* text) {
    return joined({"const char*: ", text_of(text)});
  } catch (const std::string& text) {
    return joined({"std::string: ", text});
  } catch (...) {
#if __has_include(<cxxabi.h>)
    // Names what no clause above caught: a thrown int gives "int".
    if (const std::type_info* type = abi::__cxa_current_exception_type(); type != nullptr) {
      return type_name(*type);
    }
#endif
    return std::string(UNKNOWN_TYPE);
  }
}

std::string escaped_exception_text() { return joined({"exception escaped: ", describe_current_exception()}); }

}  // namespace service::harness
