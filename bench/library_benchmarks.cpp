// Micro-benchmarks of the library's operations, with the floors they are judged against: an
// empty loop and one direct read of the real-time clock. Every benchmark also reports how many
// heap allocations an iteration makes, counted by a replaced operator new.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

#include "service/duration.hpp"
#include "service/runtime/startup.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/scheduler.hpp"
#include "service/sync_status/sync_status_policy.hpp"
#include "service/wall_time.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

// Out of line, so that g++ does not pair the replaced operator new with free() and warn.
[[gnu::noinline]] void release(void* memory) noexcept { std::free(memory); }  // NOLINT(cppcoreguidelines-no-malloc)

}  // namespace

// Counting allocator: every allocation of the process passes here.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {  // NOLINT(cppcoreguidelines-no-malloc)
    return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { release(memory); }

namespace {

using service::Duration;
using service::WallTime;

// Runs `body` for the benchmark's iterations and reports allocations per iteration.
template <class Body>
void measure(benchmark::State& state, Body body) {
  const std::uint64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    body();
  }
  const auto made = static_cast<double>(allocations.load(std::memory_order_relaxed) - before);
  state.counters["allocs/iter"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}

void floor_empty_loop(benchmark::State& state) {
  measure(state, [] { benchmark::ClobberMemory(); });
}

void floor_clock_gettime_realtime(benchmark::State& state) {
  measure(state, [] {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    benchmark::DoNotOptimize(now);
  });
}

constexpr service::BackoffPolicy DEFAULT_BACKOFF = service::DEFAULT_BACKOFF;

void backoff_delay_for_attempt(benchmark::State& state) {
  auto attempt = static_cast<std::uint32_t>(state.range(0));
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(DEFAULT_BACKOFF.delay_for_attempt(attempt));
  });
}

void backoff_delay_saturating(benchmark::State& state) {
  const service::BackoffPolicy huge{.base_delay = Duration::MAX, .max_delay = Duration::MAX};
  std::uint32_t attempt = 40;
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(huge.delay_for_attempt(attempt));
  });
}

void scheduler_on_failure(benchmark::State& state) {
  service::Scheduler scheduler(service::DEFAULT_SCHEDULER_CONFIG);
  std::uint32_t attempt = 3;
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(scheduler.on_failure(attempt));
  });
}

void scheduler_on_success(benchmark::State& state) {
  service::Scheduler scheduler(service::DEFAULT_SCHEDULER_CONFIG);
  measure(state, [&] { benchmark::DoNotOptimize(scheduler.on_success()); });
}

void duration_saturating_add(benchmark::State& state) {
  Duration a(123, 900'000'000);
  const Duration b(456, 200'000'000);
  measure(state, [&] {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.saturating_add(b));
  });
}

void duration_saturating_sub(benchmark::State& state) {
  Duration a(456, 100'000'000);
  const Duration b(123, 900'000'000);
  measure(state, [&] {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.saturating_sub(b));
  });
}

void duration_saturating_mul(benchmark::State& state) {
  Duration a(1, 500'000'000);
  std::uint32_t factor = 1'000'000;
  measure(state, [&] {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(factor);
    benchmark::DoNotOptimize(a.saturating_mul(factor));
  });
}

void wall_time_add_duration(benchmark::State& state) {
  WallTime base = WallTime::UNIX_EPOCH;
  const Duration span(43'200, 100);
  measure(state, [&] {
    benchmark::DoNotOptimize(base);
    benchmark::DoNotOptimize(base + span);
  });
}

void wall_time_duration_since(benchmark::State& state) {
  WallTime later = WallTime::UNIX_EPOCH + Duration::from_secs(43'201);
  const WallTime earlier = WallTime::UNIX_EPOCH;
  measure(state, [&] {
    benchmark::DoNotOptimize(later);
    benchmark::DoNotOptimize(later.duration_since(earlier));
  });
}

void wall_time_now(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(WallTime::now()); });
}

void sync_status_at_before_success(benchmark::State& state) {
  const service::SyncStatusPolicy policy(Duration::from_secs(43'200));
  WallTime now = WallTime::UNIX_EPOCH;
  measure(state, [&] {
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(policy.status_at(now));
  });
}

void sync_status_at_after_success(benchmark::State& state) {
  service::SyncStatusPolicy policy(Duration::from_secs(43'200));
  policy.record_success(WallTime::UNIX_EPOCH);
  WallTime now = WallTime::UNIX_EPOCH + Duration::from_secs(60);
  measure(state, [&] {
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(policy.status_at(now));
  });
}

void runtime_sync_health(benchmark::State& state) {
  service::ServiceRuntime runtime;
  runtime.mark_synced();
  measure(state, [&] { benchmark::DoNotOptimize(runtime.sync_health()); });
}

void runtime_health(benchmark::State& state) {
  const service::ServiceRuntime runtime;
  measure(state, [&] { benchmark::DoNotOptimize(runtime.health()); });
}

void runtime_tick(benchmark::State& state) {
  service::ServiceRuntime runtime;
  measure(state, [&] {
    runtime.tick();
    benchmark::DoNotOptimize(runtime.activity_count());
  });
}

}  // namespace

BENCHMARK(floor_empty_loop);
BENCHMARK(floor_clock_gettime_realtime);
BENCHMARK(backoff_delay_for_attempt)->Arg(1)->Arg(4)->Arg(31);
BENCHMARK(backoff_delay_saturating);
BENCHMARK(scheduler_on_failure);
BENCHMARK(scheduler_on_success);
BENCHMARK(duration_saturating_add);
BENCHMARK(duration_saturating_sub);
BENCHMARK(duration_saturating_mul);
BENCHMARK(wall_time_add_duration);
BENCHMARK(wall_time_duration_since);
BENCHMARK(wall_time_now);
BENCHMARK(sync_status_at_before_success);
BENCHMARK(sync_status_at_after_success);
BENCHMARK(runtime_sync_health);
BENCHMARK(runtime_health);
BENCHMARK(runtime_tick);

BENCHMARK_MAIN();
