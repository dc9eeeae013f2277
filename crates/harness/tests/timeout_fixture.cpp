// Tests with time limits of their own, which replace --timeout's for them: one that hangs past
// its own, one that outlasts --timeout's within its own, and one that keeps --timeout's.

#include <chrono>
#include <thread>

#include "service/harness/harness.hpp"

namespace harness = service::harness;

namespace {

// Longer than any timeout below: a test still sleeping at its end has not been stopped.
constexpr std::chrono::seconds HANG{30};
// Past a one-second timeout, well within a ten-second one.
constexpr std::chrono::milliseconds A_WHILE{1500};

}  // namespace

SERVICE_TEST("hangs_past_its_own_timeout", .timeout_seconds = 1) { std::this_thread::sleep_for(HANG); }

SERVICE_TEST("outlasts_the_runs_timeout", .timeout_seconds = 10) { std::this_thread::sleep_for(A_WHILE); }

SERVICE_TEST("sleeps_a_while") { std::this_thread::sleep_for(A_WHILE); }

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
