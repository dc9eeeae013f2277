#pragma once
// How the harness names an exception: its type, demangled where the C++ runtime can, and its
// what() for a std::exception. Used by failed checks and by the test's boundary.

#include <string>
#include <typeinfo>

namespace service::harness {

// The readable name of a type.
[[nodiscard]] std::string type_name(const std::type_info& type);

// "TYPE: what()" for a std::exception, the text for a thrown C string or std::string
// ("const char*: TEXT"), and the type alone for anything else. Call only inside a catch block.
[[nodiscard]] std::string describe_current_exception();

// "exception escaped: " and the description: the report of an exception that left a test or a
// fixture. Call only inside a catch block.
[[nodiscard]] std::string escaped_exception_text();

}  // namespace service::harness
