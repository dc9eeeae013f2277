// A consumer's test suite, registered with CTest test by test; one test fails on purpose.

#include <service/harness/harness.hpp>
#include <service/runtime/startup.hpp>

namespace {

void runtime_starts_degraded() {
  const service::ServiceRuntime runtime;
  service::harness::check_eq(runtime.health().status, "starting");
  service::harness::check_eq(runtime.sync_health(), "degraded");
}

void runtime_counts_activities() {
  service::ServiceRuntime runtime;
  runtime.tick();
  service::harness::check_eq(runtime.activity_count(), 1U);
}

void fails_on_purpose() { service::harness::check_eq(service::SERVICE_NAME, "another-service"); }

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "runtime_starts_degraded", .function = runtime_starts_degraded},
    {.name = "runtime counts activities", .function = runtime_counts_activities},
    {.name = "fails_on_purpose", .function = fails_on_purpose},
    {.name = "needs_a_network", .function = runtime_starts_degraded, .ignored = true, .ignore_message = "offline"},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
