// Several thousand generated trivial tests for stressing the harness: some fail, some print,
// one writes a megabyte, a few are ignored. Every line a test prints carries its own name, so a
// checker (stress_check.py, which mirrors the parameters below) can tell whether captured output
// was ever mixed between tests. When STRESS_THREAD_LIMIT is set, each test also fails if more
// test threads are alive than that, and waits (a bounded time) until that many have been alive
// at once, failing if they never were: so the run loop's concurrency is checked exactly, one
// thread too many or too few. A thread counts from its test's start until its thread-local
// destructors have run, which is before the harness can have joined it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "service/harness/harness.hpp"

namespace {

constexpr std::size_t TEST_COUNT = 3'000;
constexpr std::size_t FAIL_EVERY = 7;      // tests i with i % 7 == 3 fail
constexpr std::size_t PRINT_EVERY = 11;    // tests i with i % 11 == 5 print a few lines
constexpr std::size_t IGNORE_EVERY = 101;  // tests i with i % 101 == 0 are ignored
constexpr std::size_t MEGABYTE_TEST = 1'234;
constexpr std::size_t PRINTED_LINES = 20;
constexpr std::size_t MEGABYTE_LINES = 16'384;  // of 64 bytes each

constexpr std::string_view PREFIX = "stress_";
constexpr std::size_t DIGITS = 4;
constexpr std::size_t NAME_SIZE = PREFIX.size() + DIGITS + 1;

constexpr auto NAMES = [] {
  std::array<std::array<char, NAME_SIZE>, TEST_COUNT> names{};
  for (std::size_t i = 0; i < TEST_COUNT; ++i) {
    PREFIX.copy(names[i].data(), PREFIX.size());
    std::size_t value = i;
    for (std::size_t digit = DIGITS; digit-- > 0;) {
      names[i][PREFIX.size() + digit] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }
  return names;
}();

std::atomic<std::size_t> live_test_threads{0};
std::atomic<std::size_t> most_alive{0};  // the largest number of test threads seen alive at once
// Long enough for a loaded sanitizer run to start the threads, short enough to fail soon.
constexpr auto REACH_LIMIT_PATIENCE = std::chrono::seconds(20);
// How long the first tests stay alive together once the limit is reached.
constexpr auto OVERLAP = std::chrono::milliseconds(50);
std::atomic<bool> never_reached{false};

// Counts its thread as alive from construction until the thread ends.
class AliveMark {
 public:
  AliveMark() noexcept {
    const std::size_t alive = live_test_threads.fetch_add(1) + 1;
    std::size_t most = most_alive.load();
    while (most < alive && !most_alive.compare_exchange_weak(most, alive)) {
    }
  }
  ~AliveMark() { live_test_threads.fetch_sub(1); }
  AliveMark(const AliveMark&) = delete;
  AliveMark& operator=(const AliveMark&) = delete;
  AliveMark(AliveMark&&) = delete;
  AliveMark& operator=(AliveMark&&) = delete;
};

thread_local const AliveMark ALIVE_MARK;

std::size_t thread_limit() {
  const char* value = std::getenv("STRESS_THREAD_LIMIT");  // nothing sets it
  return value == nullptr ? 0 : std::stoul(value);
}

const std::size_t THREAD_LIMIT = thread_limit();

// The first tests wait until the limit's number of test threads is alive, then stay a moment
// longer: a run loop that starts one thread too many is seen with more alive than the limit, and
// one that starts one too few never gets there.
void reach_the_limit(std::string_view name) {
  if (most_alive.load() >= THREAD_LIMIT) {
    return;
  }
  const auto give_up = std::chrono::steady_clock::now() + REACH_LIMIT_PATIENCE;
  while (most_alive.load() < THREAD_LIMIT) {
    if (never_reached.load() || std::chrono::steady_clock::now() > give_up) {
      never_reached.store(true);  // the tests after this one need not wait as well
      throw std::runtime_error(std::string(name) + ": never more than " + std::to_string(most_alive.load()) +
                               " test threads at once");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(OVERLAP);
  const std::size_t test_threads = live_test_threads.load();
  if (test_threads > THREAD_LIMIT) {
    throw std::runtime_error(std::string(name) + " saw " + std::to_string(test_threads) + " test threads");
  }
}

void run_case(std::size_t index) {
  const std::string_view name(NAMES[index].data());
  [[maybe_unused]] const AliveMark& alive = ALIVE_MARK;  // constructed on this thread's first use
  if (THREAD_LIMIT != 0) {
    const std::size_t test_threads = live_test_threads.load();
    if (test_threads > THREAD_LIMIT) {
      throw std::runtime_error(std::string(name) + " saw " + std::to_string(test_threads) + " test threads");
    }
    reach_the_limit(name);
  }
  if (index % PRINT_EVERY == PRINT_EVERY / 2) {
    for (std::size_t line = 0; line < PRINTED_LINES; ++line) {
      (line % 2 == 0 ? std::cout : std::cerr) << name << " line " << line << '\n';
    }
  }
  if (index == MEGABYTE_TEST) {
    const std::string padding(64 - name.size() - 1, '.');
    for (std::size_t line = 0; line < MEGABYTE_LINES; ++line) {
      std::cout << name << padding << '\n';
    }
  }
  if (index % FAIL_EVERY == 3) {
    service::harness::check_eq(index, index + 1);
  }
}

template <std::size_t Index>
void stress_test() {
  run_case(Index);
}

template <std::size_t... Index>
constexpr auto make_registry(std::index_sequence<Index...> /*indices*/) {
  return std::array<service::harness::TestDescriptor, sizeof...(Index)>{service::harness::TestDescriptor{
      .name = NAMES[Index].data(), .function = &stress_test<Index>, .ignored = Index % IGNORE_EVERY == 0}...};
}

constexpr auto REGISTRY = make_registry(std::make_index_sequence<TEST_COUNT>{});

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(REGISTRY.data(), REGISTRY.size(), argc, argv); }
