// A Context that is not named ends at once and adds nothing: the compiler says so.

#include "service/harness/harness.hpp"

void nameless() {
  service::harness::Context("this row");
  service::harness::check_eq(1, 1);
}
