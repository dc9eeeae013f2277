// A consumer's own test suite on the installed library and harness.

#include <service/harness/harness.hpp>
#include <service/runtime/startup.hpp>

namespace {

void runtime_starts_degraded() {
  const service::ServiceRuntime runtime;
  service::harness::check_eq(runtime.health().status, "starting");
  service::harness::check_eq(runtime.sync_health(), "degraded");
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "runtime_starts_degraded", .function = runtime_starts_degraded},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
