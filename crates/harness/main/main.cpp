// The main of a test program on self-registered tests, for programs that link
// service::harness_main rather than write the same one themselves.

#include "service/harness/harness.hpp"

int main(int argc, char** argv) { return service::harness::run_all(argc, argv); }
