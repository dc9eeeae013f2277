// A consumer's test suite, registered with CTest test by test: self-registered tests, one with a
// fixture, a table whose rows are tests of their own, a runtime skip, and one that fails on purpose.

#include <service/harness/harness.hpp>
#include <service/runtime/startup.hpp>
#include <string_view>

namespace {

namespace harness = service::harness;

SERVICE_TEST("runtime_starts_degraded") {
  const service::ServiceRuntime runtime;
  harness::expect_eq(runtime.health().status, "starting");
  SERVICE_CHECK(runtime.sync_health() == "degraded");
}

// A runtime made before each test that names it and destroyed after.
class Started {
 protected:
  service::ServiceRuntime runtime_;
};

SERVICE_TEST_F(Started, "runtime counts activities") {
  runtime_.tick();
  harness::check_eq(runtime_.activity_count(), 1U);
}

struct Ticks {
  std::string_view name;
  unsigned count;
};

constexpr Ticks TICKS[] = {{.name = "once", .count = 1}, {.name = "three times", .count = 3}};

SERVICE_TEST_ROWS("ticks", TICKS, const Ticks& row) {
  service::ServiceRuntime runtime;
  for (unsigned tick = 0; tick < row.count; ++tick) {
    runtime.tick();
  }
  harness::check_eq(runtime.activity_count(), row.count);
}

SERVICE_TEST("skips_without_a_remote") { harness::skip("no remote configured"); }

SERVICE_TEST("fails_on_purpose") { harness::check_eq(service::SERVICE_NAME, "another-service"); }

SERVICE_TEST("needs_a_network", .ignored = true, .ignore_message = "offline") {}

}  // namespace

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
