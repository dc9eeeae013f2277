// Tests chosen by what they carry rather than by their names alone: tags, selected and left out
// by --tag and --skip-tag, shown by --list and the reports, and passed to CTest as labels.

#include "service/harness/harness.hpp"

namespace harness = service::harness;

SERVICE_TEST("db_reads", .tags = "[db]") { harness::check_eq(1, 1); }

SERVICE_TEST("db_writes_slowly", .tags = "[db][slow]") { harness::check_eq(1, 1); }

SERVICE_TEST("db_fails", .tags = "[db]") { harness::check_eq(1, 2); }

SERVICE_TEST("network_fetch", .ignored = true, .ignore_message = "offline", .tags = "[net][slow]") {
  harness::check_eq(1, 1);
}

SERVICE_TEST("untagged") { harness::check_eq(1, 1); }

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
