// A small service that keeps a simulated remote in sync: the shape to copy when embedding the
// library. Each round it waits the scheduler's interval, syncs, and prints what a monitor would
// see. It stops after a number of rounds, or at Ctrl-C.
//
//   sync_service [--rounds N] [--speedup F]
//
// --speedup divides every wait (the default waits for real: 300 s and more between syncs).

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "service/chrono.hpp"
#include "service/duration.hpp"
#include "service/runtime/startup.hpp"
#include "service/runtime/sync_loop.hpp"

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int /*signal*/) { interrupted = 1; }

// A remote that fails in a fixed pattern: '.' succeeds, 'F' fails, 'X' throws.
class SimulatedRemote {
 public:
  explicit SimulatedRemote(std::string_view pattern) : pattern_(pattern) {}

  bool sync() {
    const char outcome = pattern_[calls_++ % pattern_.size()];
    if (outcome == 'X') {
      throw std::runtime_error("connection reset by the remote");
    }
    return outcome == '.';
  }

 private:
  std::string_view pattern_;
  std::size_t calls_ = 0;
};

// Sleeps `span`, waking early when interrupted; false when interrupted.
bool sleep_unless_interrupted(std::chrono::nanoseconds span) {
  constexpr std::chrono::milliseconds SLICE{50};
  const auto until = std::chrono::steady_clock::now() + span;
  while (interrupted == 0) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) {
      return true;
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, SLICE));
  }
  return false;
}

struct Settings {
  std::uint64_t rounds = 0;  // 0: until interrupted
  double speedup = 1;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--rounds") {
      settings.rounds = std::stoull(argv[i + 1]);
    } else if (option == "--speedup") {
      settings.speedup = std::stod(argv[i + 1]);
    } else {
      throw std::invalid_argument("unknown option " + std::string(option));
    }
  }
  if (!(settings.speedup >= 1)) {
    throw std::invalid_argument("--speedup must be at least 1");
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = parse(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\nusage: sync_service [--rounds N] [--speedup F]\n";
    return 2;
  }
  std::signal(SIGINT, on_interrupt);

  service::ServiceRuntime runtime;
  SimulatedRemote remote("F...FXFFFF");
  std::uint64_t round = 0;
  service::SyncLoop loop(
      runtime,
      [&](service::Duration interval) {
        if (interrupted != 0 || (settings.rounds != 0 && round == settings.rounds)) {
          return false;
        }
        ++round;
        std::cout << "round " << round << ": waiting " << interval << " (health " << runtime.health().status
                  << ", sync " << runtime.sync_health() << ")\n";
        const auto real = service::to_chrono<std::chrono::nanoseconds>(interval);
        return sleep_unless_interrupted(std::chrono::duration_cast<std::chrono::nanoseconds>(real / settings.speedup));
      },
      [&] {
        const bool synced = remote.sync();
        std::cout << "  sync " << (synced ? "succeeded" : "failed") << '\n';
        return synced;
      },
      [](std::string_view what) { std::cout << "  sync threw: " << what << '\n'; });

  const std::uint64_t rounds = loop.run();
  std::cout << rounds << " rounds; next wait " << runtime.scheduler().current_interval() << ", health "
            << runtime.health().status << ", sync " << runtime.sync_health() << '\n';
  return EXIT_SUCCESS;
}
