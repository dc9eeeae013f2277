// Micro-benchmarks of the library's operations, with the floors they are judged against: an
// empty loop and one direct read of the real-time clock. Every benchmark also reports how many
// heap allocations an iteration makes, counted by a replaced operator new. Each jittered
// operation runs beside its plain counterpart with the same attempts, so the pair's difference
// is the jitter's cost; the state file's benchmarks write and read a real file. The test
// harness's passing checks (comparisons, expressions and matchers) run here too, for the same
// allocation count.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/check.hpp"
#include "service/harness/matchers.hpp"
#include "service/runtime/saved_state.hpp"
#include "service/runtime/startup.hpp"
#include "service/runtime/state_file.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/jitter.hpp"
#include "service/scheduling/scheduler.hpp"
#include "service/sync_status/sync_status_policy.hpp"
#include "service/wall_time.hpp"

namespace {

// Constant-initialized, so it is ready before dynamic initializers such as STATE_PATH's run and
// allocate. It is atomic because the replaced operator new serves every thread of the process.
std::atomic<std::uint64_t> allocations{0};

// Out of line, so that g++ does not pair the replaced operator new with free() and warn.
[[gnu::noinline]] void release(void* memory) noexcept { std::free(memory); }

}  // namespace

// Counting allocator: every allocation of the process passes here.
void* operator new(std::size_t size) {
  // Relaxed order is enough: only the total matters, and no other data is published through the
  // counter. The default operator new[] forwards here, so vector and string buffers and plain
  // arrays count alike.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, while operator new must give
  // a non-null pointer even for size 0; hence the one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { release(memory); }
// The compiler may choose this sized form where it knows the type, so it has to release memory
// exactly as the unsized one does; free needs no size.
void operator delete(void* memory, std::size_t /*size*/) noexcept { release(memory); }

namespace {

namespace harness = service::harness;
using service::Duration;
using service::WallTime;

// Runs `body` for the benchmark's iterations and reports allocations per iteration.
template <class Body>
void measure(benchmark::State& state, Body body) {
  // Read after the caller's set-up, so generators, policies and matchers built before the call to
  // measure are not counted. The counter is process-wide, so an allocation by another thread
  // during the loop would be.
  const std::uint64_t before = allocations.load(std::memory_order_relaxed);
  // Only this loop is timed. The library picks the iteration count and may call the whole
  // benchmark function several times to find it, so the set-up in each function must be
  // repeatable.
  for (auto _ : state) {
    body();
  }
  // Taken before the next line, because inserting into the counters map allocates and would
  // otherwise be counted as the body's.
  const auto made = static_cast<double>(allocations.load(std::memory_order_relaxed) - before);
  // kAvgIterations divides by the iterations run: 2000 allocations over 1000 iterations are
  // reported as 2.
  state.counters["allocs/iter"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}

void floor_empty_loop(benchmark::State& state) {
  // A compiler barrier that keeps the otherwise empty body from being optimized away.
  measure(state, [] { benchmark::ClobberMemory(); });
}

void floor_clock_gettime_realtime(benchmark::State& state) {
  measure(state, [] {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Makes the result count as used, so the compiler cannot treat the filled timespec as dead.
    benchmark::DoNotOptimize(now);
  });
}

// The generator the jittered benchmarks draw from, alone: what a draw costs before the library.
void floor_mt19937_64(benchmark::State& state) {
  // Seeded outside the loop, since filling the twister's 312-word state would swamp the cost of
  // one draw. The fixed seed repeats the same sequence on each run.
  std::mt19937_64 random(42);
  measure(state, [&] { benchmark::DoNotOptimize(random()); });
}

// A generator of about a nanosecond (SplitMix64), so that the jittered benchmarks show the
// library's own cost over the plain operation rather than the generator's.
class SplitMix64 {
 public:
  using result_type = std::uint64_t;  // NOLINT(readability-identifier-naming): the standard's name

  explicit SplitMix64(std::uint64_t seed) noexcept : state_(seed) {}
  // With result_type and max, this meets the standard's requirements for a uniform random bit
  // generator, so it can stand wherever std::mt19937_64 does. The range is the full 64 bits.
  static constexpr result_type min() noexcept { return 0; }
  static constexpr result_type max() noexcept { return ~result_type{0}; }
  // Steps a counter, then scrambles a copy of it. The increment is odd, so the counter passes
  // through all 2^64 values before repeating, and each mixing step is invertible, so distinct
  // counters give distinct outputs. Unsigned wrap-around is relied on throughout.
  result_type operator()() noexcept {
    constexpr std::uint64_t INCREMENT = 0x9e3779b97f4a7c15;
    constexpr std::uint64_t FIRST_MIX = 0xbf58476d1ce4e5b9;
    constexpr std::uint64_t SECOND_MIX = 0x94d049bb133111eb;
    constexpr int FIRST_SHIFT = 30;
    constexpr int SECOND_SHIFT = 27;
    constexpr int LAST_SHIFT = 31;
    // The stored state takes only the increment; the mixing below works on the copy. Writing the
    // mixed value back would lose the full period.
    std::uint64_t mixed = state_ += INCREMENT;
    // Multiplication carries only towards higher bits, so each shift and xor first folds the high
    // bits down into the low ones.
    mixed = (mixed ^ (mixed >> FIRST_SHIFT)) * FIRST_MIX;
    mixed = (mixed ^ (mixed >> SECOND_SHIFT)) * SECOND_MIX;
    return mixed ^ (mixed >> LAST_SHIFT);
  }

 private:
  std::uint64_t state_;
};

void floor_splitmix64(benchmark::State& state) {
  SplitMix64 random(42);
  measure(state, [&] { benchmark::DoNotOptimize(random()); });
}

// A compile-time constant the optimizer can see through, which is why the benchmarks using it must
// hide the attempt.
constexpr service::BackoffPolicy DEFAULT_BACKOFF = service::DEFAULT_BACKOFF;

void backoff_delay_for_attempt(benchmark::State& state) {
  auto attempt = static_cast<std::uint32_t>(state.range(0));
  measure(state, [&] {
    // Makes the attempt opaque to the compiler on each pass; otherwise the delay could be computed
    // once, or at compile time, and the loop would time nothing. The other benchmarks hide their
    // inputs for the same reason.
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(DEFAULT_BACKOFF.delay_for_attempt(attempt));
  });
}

void backoff_delay_saturating(benchmark::State& state) {
  // With the base already at Duration::MAX, any doubling leaves the representable range, and the
  // equally large cap cannot cut the delay short before that.
  const service::BackoffPolicy huge{.base_delay = Duration::MAX, .max_delay = Duration::MAX};
  std::uint32_t attempt = 40;
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(huge.delay_for_attempt(attempt));
  });
}

void scheduler_on_failure(benchmark::State& state) {
  // One scheduler serves all iterations and its interval is never reset, so this times a long run
  // of failures rather than the first failure of a fresh scheduler.
  service::Scheduler scheduler(service::DEFAULT_SCHEDULER_CONFIG);
  std::uint32_t attempt = 3;
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(scheduler.on_failure(attempt));
  });
}

constexpr std::uint64_t SEED = 42;

// Args: the scheme (a Jitter's value) and the attempt.
void backoff_delay_jittered(benchmark::State& state) {
  // The cast is unchecked, so the ranges given at registration must match Jitter's values; a new
  // scheme is measured only once those lists include it.
  const auto jitter = static_cast<service::Jitter>(state.range(0));
  auto attempt = static_cast<std::uint32_t>(state.range(1));
  SplitMix64 random(SEED);
  // Declared outside the loop, like the generator, so that whatever a scheme keeps in it carries
  // over from one call to the next.
  service::JitterState memory;
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(DEFAULT_BACKOFF.delay_for_attempt(attempt, jitter, memory, random));
  });
  // Set after measure returns, so building the string is neither timed nor counted.
  state.SetLabel(std::string(service::to_string(jitter)));
}

// The same with the standard's 64-bit Mersenne twister, as a service would likely draw.
void backoff_delay_jittered_mt19937_64(benchmark::State& state) {
  const auto jitter = static_cast<service::Jitter>(state.range(0));
  // One of backoff_delay_jittered's attempts, so for the same scheme the two results differ only
  // by the generator.
  std::uint32_t attempt = 4;
  std::mt19937_64 random(SEED);
  service::JitterState memory;
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(DEFAULT_BACKOFF.delay_for_attempt(attempt, jitter, memory, random));
  });
  state.SetLabel(std::string(service::to_string(jitter)));
}

void scheduler_on_failure_jittered(benchmark::State& state) {
  const auto jitter = static_cast<service::Jitter>(state.range(0));
  service::Scheduler scheduler(service::DEFAULT_SCHEDULER_CONFIG);
  SplitMix64 random(SEED);
  // The same attempt as scheduler_on_failure, so that the two can be subtracted.
  std::uint32_t attempt = 3;
  measure(state, [&] {
    benchmark::DoNotOptimize(attempt);
    benchmark::DoNotOptimize(scheduler.on_failure(attempt, jitter, random));
  });
  state.SetLabel(std::string(service::to_string(jitter)));
}

void scheduler_on_success(benchmark::State& state) {
  service::Scheduler scheduler(service::DEFAULT_SCHEDULER_CONFIG);
  measure(state, [&] { benchmark::DoNotOptimize(scheduler.on_success()); });
}

void duration_saturating_add(benchmark::State& state) {
  // The nanoseconds add up to 1'100'000'000, which forces a carry into the seconds: the sum is 580
  // s and 100'000'000 ns.
  Duration a(123, 900'000'000);
  const Duration b(456, 200'000'000);
  measure(state, [&] {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.saturating_add(b));
  });
}

void duration_saturating_sub(benchmark::State& state) {
  // Fewer nanoseconds than are subtracted, which forces a borrow from the seconds: the result is
  // 332 s and 200'000'000 ns.
  Duration a(456, 100'000'000);
  const Duration b(123, 900'000'000);
  measure(state, [&] {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.saturating_sub(b));
  });
}

void duration_saturating_mul(benchmark::State& state) {
  // 1.5 s times 1'000'000 is 1'500'000 s. The nanosecond part alone comes to 5e14, too large for
  // 32 bits, and carries 500'000 s.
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
  // Later than `earlier` by 43'201 s, so the ordinary forward case is timed, not a clock that went
  // backwards.
  WallTime later = WallTime::UNIX_EPOCH + Duration::from_secs(43'201);
  const WallTime earlier = WallTime::UNIX_EPOCH;
  measure(state, [&] {
    benchmark::DoNotOptimize(later);
    benchmark::DoNotOptimize(later.duration_since(earlier));
  });
}

// To be read against floor_clock_gettime_realtime: the difference is what the wrapper adds to the
// clock read.
void wall_time_now(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(WallTime::now()); });
}

void sync_status_at_before_success(benchmark::State& state) {
  // No success is recorded, so status_at has no earlier time to measure from.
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
  // One minute after the success, far inside the 43'200 s threshold, so the status is not stale.
  WallTime now = WallTime::UNIX_EPOCH + Duration::from_secs(60);
  measure(state, [&] {
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(policy.status_at(now));
  });
}

void runtime_sync_health(benchmark::State& state) {
  service::ServiceRuntime runtime;
  // Without this the runtime would still be waiting for its first sync, and another case would be
  // timed.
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
    // Reading the count makes each tick's effect observable, so the ticks cannot be merged or
    // dropped.
    benchmark::DoNotOptimize(runtime.activity_count());
  });
}

// Both the last success and the interval have a fractional second, so formatting and parsing must
// handle nanoseconds as well as whole seconds.
const service::SavedState SAVED{
    .runtime = {.synced = true,
                .last_success = WallTime::UNIX_EPOCH + Duration(1'781'000'000, 123'456'700),
                .interval = Duration(315, 500'000'000),
                .activity_count = 42},
    .consecutive_failures = 1,
};

void state_format(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(service::format_state(SAVED)); });
}

void state_parse(benchmark::State& state) {
  // Formatted once, before counting starts, so only the parse is measured, and on text the library
  // itself produced.
  const std::string text = service::format_state(SAVED);
  measure(state, [&] { benchmark::DoNotOptimize(service::parse_state(text, "bench.state")); });
}

// In the working folder: the build tree, on the disk a service would use.
const std::string STATE_PATH = "library_benchmarks." + std::to_string(::getpid()) + ".state";

void state_file_write(benchmark::State& state) {
  // Each iteration writes to the same path, so from the second one on the file already exists.
  measure(state, [] { service::write_state_file(STATE_PATH, SAVED); });
}

void state_file_read(benchmark::State& state) {
  // Writes its own file, so the benchmark also works when a filter runs it alone, or when an
  // earlier call has already unlinked the file.
  service::write_state_file(STATE_PATH, SAVED);
  measure(state, [] { benchmark::DoNotOptimize(service::read_state_file(STATE_PATH)); });
  static_cast<void>(::unlink(STATE_PATH.c_str()));
}

// Passing matcher checks (the test harness's, not the library's): what a check that holds costs,
// which should be no allocation; the regular expression's is counted to show what it costs.
const std::vector<int> CHECKED_VALUES{3, 1, 2};
// Several benchmarks depend on this exact text: the "12 ms" searches, the equality with a literal
// and the ordering against "took". A change here must keep them all passing.
const std::string CHECKED_TEXT = "took 12 ms to answer";

void expect_that_eq(benchmark::State& state) {
  int value = 3;
  measure(state, [&] {
    benchmark::DoNotOptimize(value);
    // The matcher is built inside the loop, so its construction is part of the cost and of the
    // allocation count.
    benchmark::DoNotOptimize(harness::expect_that(value, harness::eq(3)));
  });
}

void expect_that_elements_are(benchmark::State& state) {
  measure(state,
          [] { benchmark::DoNotOptimize(harness::expect_that(CHECKED_VALUES, harness::elements_are(3, 1, 2))); });
}

void expect_that_unordered_elements_are(benchmark::State& state) {
  measure(state, [] {
    // The same values in another order, so comparing position by position would not be enough.
    benchmark::DoNotOptimize(harness::expect_that(CHECKED_VALUES, harness::unordered_elements_are(1, 2, 3)));
  });
}

void expect_that_composed(benchmark::State& state) {
  measure(state, [] {
    // All three parts hold, so none cuts the evaluation short: each value is above 0, 2 is
    // present, and the size 3 is not less than 3.
    benchmark::DoNotOptimize(
        harness::expect_that(CHECKED_VALUES, harness::all_of(harness::each(harness::gt(0)), harness::contains(2),
                                                             harness::not_(harness::size_is(harness::lt(3))))));
  });
}

void expect_that_text(benchmark::State& state) {
  measure(state, [] {
    // The text starts with "took", so the first alternative fails and the second has to be tried.
    benchmark::DoNotOptimize(harness::expect_that(
        CHECKED_TEXT, harness::any_of(harness::starts_with("answer"), harness::has_substr("12 ms"))));
  });
}

void expect_that_near(benchmark::State& state) {
  // In binary floating point this is one unit in the last place above 0.3, about 5.6e-17, so an
  // exact comparison would fail while a tolerance of 1e-15 holds.
  double value = 0.1 + 0.2;
  measure(state, [&] {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(harness::expect_that(value, harness::near(0.3, 1e-15)));
  });
}

void expect_that_within_ulps(benchmark::State& state) {
  double value = 0.1 + 0.2;
  measure(state, [&] {
    benchmark::DoNotOptimize(value);
    // The two values are one step apart, within the four allowed.
    benchmark::DoNotOptimize(harness::expect_that(value, harness::within_ulps(0.3, 4)));
  });
}

void expect_that_elements_near(benchmark::State& state) {
  // Holds a vector, which allocates; building it in the loop would hide whether the check itself
  // does. The check compares int elements with double expectations.
  const auto matcher = harness::elements_near(std::vector<double>{3.0, 1.0, 2.0}, 1e-9);  // made outside the loop
  measure(state, [&] { benchmark::DoNotOptimize(harness::expect_that(CHECKED_VALUES, matcher)); });
}

void expect_that_quoted(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(SERVICE_EXPECT_THAT(CHECKED_VALUES, harness::contains(2))); });
}

void expect_that_contains_regex(benchmark::State& state) {
  const auto matcher = harness::contains_regex("[0-9]+ ms");  // compiled once, outside the loop
  measure(state, [&] { benchmark::DoNotOptimize(harness::expect_that(CHECKED_TEXT, matcher)); });
}

// Passing comparisons, plain and naming their expressions: none should allocate either, texts
// included (a std::string against a literal, with a message).
void check_expect_eq(benchmark::State& state) {
  int value = 3;
  measure(state, [&] {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(harness::expect_eq(value, 3));
  });
}

void check_check_lt_mixed_signs(benchmark::State& state) {
  // Against the unsigned size 3, the built-in < would convert -1 to a huge value and be false; the
  // check passes only if it compares the mathematical values.
  int value = -1;
  measure(state, [&] {
    benchmark::DoNotOptimize(value);
    harness::check_lt(value, CHECKED_VALUES.size());
  });
}

void check_condition(benchmark::State& state) {
  bool ready = true;
  measure(state, [&] {
    benchmark::DoNotOptimize(ready);
    harness::check(ready, "the cache is warm");
  });
}

void check_expect_eq_text(benchmark::State& state) {
  // The literal has 20 characters, more than libstdc++ stores inside a std::string, so converting
  // it to a temporary string there would show up as an allocation.
  measure(state, [] { benchmark::DoNotOptimize(harness::expect_eq(CHECKED_TEXT, "took 12 ms to answer")); });
}

void check_named_expect_eq(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(SERVICE_EXPECT_EQ(CHECKED_VALUES.size(), 3U)); });
}

void check_named_check_ge_text(benchmark::State& state) {
  // Holds because a string that extends an equal prefix orders after it.
  measure(state, [] { SERVICE_CHECK_GE(CHECKED_TEXT, "took", "ordered by bytes"); });
}

void check_expression(benchmark::State& state) {
  measure(state, [] { SERVICE_CHECK(CHECKED_VALUES.front() == 3); });
}

void check_named_expect_near(benchmark::State& state) {
  double value = 0.1 + 0.2;
  measure(state, [&] {
    benchmark::DoNotOptimize(value);
    // The gap to 0.3 is about 1.9e-16 of the value, below the 1e-15 given.
    benchmark::DoNotOptimize(SERVICE_EXPECT_NEAR(value, 0.3, {.relative = 1e-15}));
  });
}

void check_no_throw(benchmark::State& state) {
  // Index 1 is in range, so at() does not throw; DoNotOptimize keeps the access from being
  // discarded as unused.
  measure(state, [] { SERVICE_CHECK_NO_THROW(benchmark::DoNotOptimize(CHECKED_VALUES.at(1))); });
}

}  // namespace

BENCHMARK(floor_empty_loop);
BENCHMARK(floor_clock_gettime_realtime);
BENCHMARK(floor_mt19937_64);
BENCHMARK(floor_splitmix64);
BENCHMARK(backoff_delay_for_attempt)->Arg(1)->Arg(4)->Arg(31);
BENCHMARK(backoff_delay_saturating);
// Every pairing of four schemes with three attempts, twelve runs in all; the attempts are those of
// the plain benchmark above, so each run has a counterpart.
BENCHMARK(backoff_delay_jittered)->ArgsProduct({{0, 1, 2, 3}, {1, 4, 31}});
// DenseRange includes both ends, so this runs schemes 1, 2 and 3 and leaves out 0.
BENCHMARK(backoff_delay_jittered_mt19937_64)->DenseRange(1, 3);
BENCHMARK(scheduler_on_failure);
BENCHMARK(scheduler_on_failure_jittered)->DenseRange(0, 3);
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
BENCHMARK(state_format);
BENCHMARK(state_parse);
BENCHMARK(state_file_write);
// Benchmarks run in registration order by default, so this follows state_file_write and unlinks
// the file both use.
BENCHMARK(state_file_read);
BENCHMARK(expect_that_eq);
BENCHMARK(expect_that_elements_are);
BENCHMARK(expect_that_unordered_elements_are);
BENCHMARK(expect_that_composed);
BENCHMARK(expect_that_text);
BENCHMARK(expect_that_near);
BENCHMARK(expect_that_within_ulps);
BENCHMARK(expect_that_elements_near);
BENCHMARK(expect_that_quoted);
BENCHMARK(expect_that_contains_regex);
BENCHMARK(check_expect_eq);
BENCHMARK(check_check_lt_mixed_signs);
BENCHMARK(check_condition);
BENCHMARK(check_expect_eq_text);
BENCHMARK(check_named_expect_eq);
BENCHMARK(check_named_check_ge_text);
BENCHMARK(check_expression);
BENCHMARK(check_named_expect_near);
BENCHMARK(check_no_throw);

// Defines main, which reads the library's command-line flags, such as --benchmark_filter, and runs
// the benchmarks registered above.
BENCHMARK_MAIN();
