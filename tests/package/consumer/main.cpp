// A consumer's own test suite on the installed library and harness.

#include <harness/harness.hpp>
#include <service/runtime/startup.hpp>

namespace {

void runtime_starts_degraded() {
  const service::ServiceRuntime runtime;
  harness::check_eq(runtime.health().status, "starting");
  harness::check_eq(runtime.sync_health(), "degraded");
}

constexpr harness::TestDescriptor TESTS[] = {
    {.name = "runtime_starts_degraded", .function = runtime_starts_degraded},
};

}  // namespace

int main(int argc, char** argv) { return harness::run_all(TESTS, argc, argv); }
