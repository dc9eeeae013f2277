// Self-registered tests that the registry checks must refuse, one fault per build (BAD_...):
// a name given twice, a name that a table's row also derives, an empty name, a control character.

#include "service/harness/harness.hpp"

namespace {

struct Row {
  const char* name;
};

#if defined(BAD_DUPLICATE)
SERVICE_TEST("twice") {}
SERVICE_TEST("twice") {}
#elif defined(BAD_ROW_DUPLICATE)
constexpr Row ROWS[] = {{"a"}, {"b"}};
SERVICE_TEST("rows/b") {}
SERVICE_TEST_ROWS("rows", ROWS, const Row& /*row*/) {}
#elif defined(BAD_EMPTY)
SERVICE_TEST("") {}
#elif defined(BAD_CONTROL)
constexpr Row ROWS[] = {{"tab\there"}};
SERVICE_TEST_ROWS("rows", ROWS, const Row& /*row*/) {}
#endif

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(argc, argv); }
