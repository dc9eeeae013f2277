#pragma once
// Types<T...>: the types a typed test runs its body with (SERVICE_TEST_TYPES, registration.hpp),
// one test per type. A Types inside the list is spliced into it, so lists combine:
// `using Numbers = Types<int, double>;` then SERVICE_TEST_TYPES("sum", T, Numbers, long).
// A typed test with no type at all does not compile.
//
// Named<T, "name"> lists T under a name of the author's, where the C++ runtime's spelling of a
// type is long (std::string's is) or two listed types would spell the same.

#include "service/harness/detail/fixed_name.hpp"

namespace service::harness {

template <class... Listed>
struct Types {};

template <class T, detail::FixedName NAME>
struct Named {};

}  // namespace service::harness
