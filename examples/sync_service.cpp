// A small service that keeps a simulated remote in sync: the shape to copy when embedding the
// library. Each round it waits the scheduler's interval, syncs, and prints what a monitor would
// see. It stops after a number of rounds, or at Ctrl-C.
//
//   sync_service [--rounds N] [--speedup F] [--state PATH] [--jitter SCHEME] [--seed N]
//
// --speedup divides every wait (the default waits for real: 300 s and more between syncs).
// --state restores the runtime from PATH at start (when the file exists) and saves it there after
// each round, so a restart resumes where the last run stopped; a file it cannot read is set aside
// under a name saying so, kept for its owner, and the service starts afresh. --jitter draws each widening in
// the scheme's range (none, full, equal or decorrelated), from a generator seeded with --seed,
// or from the system's entropy when no seed is given.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "service/chrono.hpp"
#include "service/duration.hpp"
#include "service/runtime/saved_state.hpp"
#include "service/runtime/startup.hpp"
#include "service/runtime/state_file.hpp"
#include "service/runtime/sync_loop.hpp"
#include "service/scheduling/jitter.hpp"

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
  std::string state_path;  // empty: nothing saved or restored
  service::Jitter jitter = service::Jitter::None;
  std::optional<std::uint64_t> seed;
};

constexpr std::string_view USAGE =
    "usage: sync_service [--rounds N] [--speedup F] [--state PATH] [--jitter none|full|equal|decorrelated] [--seed N]";

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--rounds") {
      settings.rounds = std::stoull(argv[i + 1]);
    } else if (option == "--speedup") {
      settings.speedup = std::stod(argv[i + 1]);
    } else if (option == "--state") {
      settings.state_path = argv[i + 1];
    } else if (option == "--jitter") {
      const std::optional<service::Jitter> jitter = service::jitter_from_name(argv[i + 1]);
      if (!jitter) {
        throw std::invalid_argument("unknown jitter scheme " + std::string(argv[i + 1]));
      }
      settings.jitter = *jitter;
    } else if (option == "--seed") {
      settings.seed = std::stoull(argv[i + 1]);
    } else {
      throw std::invalid_argument("unknown option " + std::string(option));
    }
  }
  if (!(settings.speedup >= 1)) {
    throw std::invalid_argument("--speedup must be at least 1");
  }
  if (argc % 2 == 0) {
    throw std::invalid_argument(std::string(argv[argc - 1]) + " needs a value");
  }
  return settings;
}

// Restores the loop from the state file when there is one; a file that cannot be read is
// reported and set aside, so that the next save does not destroy it, and the service starts
// afresh.
void restore(service::SyncLoop& loop, const std::string& path) {
  try {
    const std::optional<service::SavedState> saved = service::read_state_file(path);
    if (!saved) {
      std::cout << "state: no file at " << path << ", starting afresh\n";
      return;
    }
    loop.restore(*saved);
    const service::RuntimeState& runtime = saved->runtime;
    std::cout << "state: restored from " << path << ": ";
    if (runtime.last_success) {
      std::cout << "last synced " << *runtime.last_success;
    } else {
      std::cout << "never synced";
    }
    std::cout << ", interval " << runtime.interval << ", " << saved->consecutive_failures << " consecutive failures, "
              << runtime.activity_count << " rounds before\n";
  } catch (const service::StateFileError& error) {
    std::cout << "state: not restored, starting afresh: " << error.what() << '\n';
    try {
      std::cout << "state: the unreadable file is kept as " << service::set_aside_state_file(path) << '\n';
    } catch (const service::StateFileError& kept) {
      std::cout << "state: " << kept.what() << '\n';
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = parse(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n' << USAGE << '\n';
    return 2;
  }
  std::signal(SIGINT, on_interrupt);

  service::ServiceRuntime runtime;
  SimulatedRemote remote("F...FXFFFF");
  std::mt19937_64 random(settings.seed ? *settings.seed : std::random_device()());
  std::uint64_t round = 0;
  // Saves after each round: the loop asks to wait once a round is done.
  const auto save = [&](const service::SyncLoop& loop) {
    if (settings.state_path.empty() || round == 0) {
      return;
    }
    try {
      service::write_state_file(settings.state_path, loop.state());
      std::cout << "  state saved to " << settings.state_path << '\n';
    } catch (const std::exception& error) {
      std::cout << "  state not saved: " << error.what() << '\n';
    }
  };
  service::SyncLoop loop(
      runtime,
      [&](service::Duration interval) {
        save(loop);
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
        runtime.tick();
        const bool synced = remote.sync();
        std::cout << "  sync " << (synced ? "succeeded" : "failed") << '\n';
        return synced;
      },
      [](std::string_view what) { std::cout << "  sync threw: " << what << '\n'; }, settings.jitter, random);

  if (settings.jitter != service::Jitter::None) {
    std::cout << "jitter: " << settings.jitter << '\n';
  }
  if (!settings.state_path.empty()) {
    restore(loop, settings.state_path);
  }
  const std::uint64_t rounds = loop.run();
  std::cout << rounds << " rounds; next wait " << runtime.scheduler().current_interval() << ", health "
            << runtime.health().status << ", sync " << runtime.sync_health() << '\n';
  return EXIT_SUCCESS;
}
