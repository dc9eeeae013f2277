// Self-registered tests and no main: the consumer links service::harness_main, whose main must run
// them all and take the command line (build_consumer.cmake runs it both ways).

#include <service/harness/harness.hpp>

SERVICE_TEST("main_runs_this") { service::harness::check_eq(1 + 1, 2); }

SERVICE_TEST("main_fails_this_on_purpose") { service::harness::check_eq(1 + 1, 3); }
