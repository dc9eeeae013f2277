// A test suite that uses the harness and nothing of the library.

#include <service/harness/harness.hpp>

SERVICE_TEST("adds_up") { service::harness::check_eq(1 + 1, 2); }

int main(int argc, char** argv) { return service::harness::run_all(argc, argv); }
