// Must not compile: two C strings would be compared by address.

#include "service/harness/harness.hpp"

void compares_pointers() {
  const char* text = "abc";
  service::harness::check_eq(text, "abc");
}
