// Jittered backoff and scheduling, drawn from seeded engines: every scheme within its stated
// range at every attempt (at and far past the caps), decorrelated jitter following its previous
// delay, no jitter giving the plain values exactly without drawing, every draw ending for a
// generator stuck at one value, and draws uniform from a generator whose range is not a power of
// two.

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/startup.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/jitter.hpp"
#include "service/scheduling/scheduler.hpp"

namespace {

using service::BackoffPolicy;
using service::Duration;
using service::Jitter;
using service::JitterState;
using service::Scheduler;
using service::SchedulerConfig;
using service::harness::check;
using service::harness::check_eq;
using service::harness::check_ge;
using service::harness::check_le;
using service::harness::Context;

constexpr Duration secs(std::uint64_t seconds) { return Duration::from_secs(seconds); }

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr int DRAWS = 400;  // per row: a quarter of the range is missed with odds (3/4)^400
constexpr std::uint64_t SEED = 20'261'220;

const BackoffPolicy DEFAULTS = service::DEFAULT_BACKOFF;
const BackoffPolicy SHORT_CAP{.base_delay = secs(10), .max_delay = secs(30), .max_attempts = 5};
const BackoffPolicy UNCAPPED{.base_delay = Duration(0, 1), .max_delay = Duration::MAX};
const BackoffPolicy HUGE{.base_delay = Duration::MAX, .max_delay = Duration::MAX};
const BackoffPolicy BASE_ABOVE_CAP{.base_delay = secs(100), .max_delay = secs(60)};
const BackoffPolicy FRACTIONAL{.base_delay = Duration(1, 500'000'000), .max_delay = Duration(7, 1)};

const std::vector<std::uint32_t> ATTEMPTS{1, 2, 3, 4, 5, 6, 31, 32, 33, 1'000, U32_MAX};

struct Range {
  Duration low;
  Duration high;
};

Duration lesser(Duration a, Duration b) { return b < a ? b : a; }
Duration greater(Duration a, Duration b) { return a < b ? b : a; }

// The range each scheme states in its header, computed here from the plain delay.
Range stated_range(const BackoffPolicy& policy, std::uint32_t attempt, Jitter jitter, Duration previous) {
  const Duration plain = policy.delay_for_attempt(attempt);
  if (attempt == 0) {
    return {Duration::ZERO, Duration::ZERO};
  }
  switch (jitter) {
    case Jitter::None: return {plain, plain};
    case Jitter::Full: return {Duration::ZERO, plain};
    case Jitter::Equal: return {service::half_of(plain), plain};
    case Jitter::Decorrelated: {
      const Duration grown =
          (attempt == 1 ? policy.base_delay : greater(policy.base_delay, previous)).saturating_mul(3);
      return {lesser(policy.base_delay, policy.max_delay), lesser(policy.max_delay, grown)};
    }
  }
  return {};
}

// A quarter of the way into [low, high] from either end, to check that draws reach both ends.
Duration quarter_in(Range range, bool from_top) {
  const Duration quarter = service::half_of(service::half_of(range.high.saturating_sub(range.low)));
  return from_top ? range.high.saturating_sub(quarter) : range.low.saturating_add(quarter);
}

// Draws DRAWS delays for one row and checks each lies in `range` and that they spread over it.
template <class Random>
void check_draws(const BackoffPolicy& policy, std::uint32_t attempt, Jitter jitter, Duration previous, Range range,
                 Random& random) {
  Duration lowest = Duration::MAX;
  Duration highest = Duration::ZERO;
  for (int i = 0; i < DRAWS; ++i) {
    JitterState state{.previous_delay = previous};
    const Duration delay = policy.delay_for_attempt(attempt, jitter, state, random);
    check_ge(delay, range.low);
    check_le(delay, range.high);
    check_le(delay, policy.max_delay);
    check_eq(state.previous_delay, delay, "the state holds the delay given");
    lowest = lesser(lowest, delay);
    highest = greater(highest, delay);
  }
  check_le(lowest, quarter_in(range, false), "draws reach the bottom quarter");
  check_ge(highest, quarter_in(range, true), "draws reach the top quarter");
}

template <class Random>
void every_scheme_within_its_range_with(Random random, std::string_view engine) {
  const Context engine_context(engine);
  struct Row {
    const BackoffPolicy* policy = nullptr;
    std::string_view name;
  };
  const std::vector<Row> policies{
      {&DEFAULTS, "defaults"}, {&SHORT_CAP, "short cap"},           {&UNCAPPED, "uncapped"},
      {&HUGE, "huge"},         {&BASE_ABOVE_CAP, "base above cap"}, {&FRACTIONAL, "fractional"}};
  // Previous delays for decorrelated jitter: none yet, below the base, at it, far above the cap.
  const std::vector<Duration> previous{Duration::ZERO, Duration(0, 7), secs(20), secs(1'000'000), Duration::MAX};
  for (const Row& row : policies) {
    for (const std::uint32_t attempt : ATTEMPTS) {
      for (const Jitter jitter : {Jitter::Full, Jitter::Equal, Jitter::Decorrelated}) {
        for (const Duration before :
             jitter == Jitter::Decorrelated ? previous : std::vector<Duration>{Duration::ZERO}) {
          const Context context(std::string(row.name) + ", attempt " + std::to_string(attempt) + ", " +
                                std::string(service::to_string(jitter)) + ", previous " +
                                std::to_string(before.seconds()) + "s");
          check_draws(*row.policy, attempt, jitter, before, stated_range(*row.policy, attempt, jitter, before), random);
        }
      }
    }
  }
}

void every_scheme_stays_within_its_stated_range() {
  // Engines of 64, 32 and 24 bits, and one whose range is not a power of two.
  every_scheme_within_its_range_with(std::mt19937_64(SEED), "mt19937_64");
  every_scheme_within_its_range_with(std::mt19937(SEED), "mt19937");
  every_scheme_within_its_range_with(std::ranlux24_base(SEED), "ranlux24_base");
  every_scheme_within_its_range_with(std::minstd_rand(SEED), "minstd_rand");
}

void attempt_zero_waits_nothing_in_every_scheme() {
  std::mt19937_64 random(SEED);
  for (const BackoffPolicy& policy : {DEFAULTS, HUGE, BASE_ABOVE_CAP}) {
    for (const Jitter jitter : {Jitter::None, Jitter::Full, Jitter::Equal, Jitter::Decorrelated}) {
      JitterState state{.previous_delay = secs(50)};
      check_eq(policy.delay_for_attempt(0, jitter, state, random), Duration::ZERO);
      check_eq(state.previous_delay, secs(50), "attempt 0 leaves the state");
    }
  }
}

void none_gives_the_plain_values_and_draws_nothing() {
  std::mt19937_64 random(SEED);
  const std::mt19937_64 untouched = random;
  for (const BackoffPolicy& policy : {DEFAULTS, SHORT_CAP, UNCAPPED, HUGE, BASE_ABOVE_CAP, FRACTIONAL}) {
    for (const std::uint32_t attempt : ATTEMPTS) {
      JitterState state;
      check_eq(policy.delay_for_attempt(attempt, Jitter::None, state, random), policy.delay_for_attempt(attempt));
    }
  }
  // The default scheduler through the worked sequence, plain and with no jitter side by side.
  Scheduler plain(service::DEFAULT_SCHEDULER_CONFIG);
  Scheduler unjittered(service::DEFAULT_SCHEDULER_CONFIG);
  for (const std::uint32_t attempt : {1U, 0U, 4U, 5U, 5U, 5U, 5U, 5U, 5U, 33U, U32_MAX}) {
    check_eq(unjittered.on_failure(attempt, Jitter::None, random), plain.on_failure(attempt));
    check_eq(unjittered.on_success(), plain.on_success());
  }
  check(random == untouched, "no draw was made");
  static_assert(service::DEFAULT_BACKOFF.delay_for_attempt(5) == secs(120), "the plain delay stays constexpr");
}

void decorrelated_jitter_grows_from_the_previous_delay() {
  std::mt19937_64 random(SEED);
  // A run of failures: each delay within [base, min(cap, 3 * previous)], the state carried.
  const BackoffPolicy wide{.base_delay = secs(1), .max_delay = secs(10'000)};
  JitterState state;
  Duration previous = wide.base_delay;
  bool passed_the_plain_triple = false;
  for (std::uint32_t attempt = 1; attempt <= 200; ++attempt) {
    const Duration delay = wide.delay_for_attempt(attempt, Jitter::Decorrelated, state, random);
    const Duration limit = lesser(wide.max_delay, (attempt == 1 ? wide.base_delay : previous).saturating_mul(3));
    check_ge(delay, wide.base_delay);
    check_le(delay, limit);
    passed_the_plain_triple = passed_the_plain_triple || delay > secs(3);
    previous = greater(delay, wide.base_delay);
  }
  check(passed_the_plain_triple, "later attempts reach past three times the base");

  // The same attempt reaches further from a larger previous delay; attempt 1 ignores it.
  const auto highest = [&](std::uint32_t attempt, Duration before) {
    Duration top = Duration::ZERO;
    for (int i = 0; i < DRAWS; ++i) {
      JitterState from{.previous_delay = before};
      top = greater(top, DEFAULTS.delay_for_attempt(attempt, Jitter::Decorrelated, from, random));
    }
    return top;
  };
  check_le(highest(2, secs(15)), secs(45));
  check_ge(highest(2, secs(35)), secs(80));
  check_le(highest(2, secs(35)), secs(105));
  check_le(highest(1, secs(1'000)), secs(45), "attempt 1 starts a new run from the base");
  check_le(highest(7, secs(1'000)), secs(120), "never past the cap");
}

void jittered_scheduler_stays_within_its_bounds() {
  std::mt19937_64 random(SEED);
  const std::vector<SchedulerConfig> configs{
      service::DEFAULT_SCHEDULER_CONFIG,
      {.base_interval = Duration::MAX, .min_interval = secs(1), .max_interval = Duration::MAX, .backoff = HUGE},
      {.base_interval = secs(1'000), .min_interval = secs(240), .max_interval = secs(900), .backoff = DEFAULTS},
      {.base_interval = secs(0), .min_interval = secs(0), .max_interval = secs(5), .backoff = FRACTIONAL},
  };
  for (std::size_t index = 0; index < configs.size(); ++index) {
    const SchedulerConfig& config = configs[index];
    for (const Jitter jitter : {Jitter::Full, Jitter::Equal, Jitter::Decorrelated}) {
      const Context context("config " + std::to_string(index) + ", " + std::string(service::to_string(jitter)));
      Scheduler scheduler(config);
      for (std::uint32_t round = 0; round < 300; ++round) {
        const std::uint32_t attempt = round < 150 ? round % 8 : U32_MAX - round;  // runs, then far past the caps
        const Duration before = scheduler.current_interval();
        const Range delay = stated_range(config.backoff, attempt, jitter, scheduler.jitter_state().previous_delay);
        const Duration after = scheduler.on_failure(attempt, jitter, random);
        check_eq(scheduler.current_interval(), after);
        check_ge(after, lesser(before.saturating_add(delay.low), config.max_interval));
        check_le(after, lesser(before.saturating_add(delay.high), config.max_interval));
        if (round % 5 == 4) {
          static_cast<void>(scheduler.on_success());
        }
      }
    }
  }
}

void uniform_durations_reach_both_ends_exactly() {
  std::mt19937 random(SEED);
  const std::mt19937 untouched = random;
  check_eq(service::uniform_duration(secs(5), secs(5), random), secs(5));
  check_eq(service::uniform_duration(secs(9), secs(5), random), secs(9), "an empty range gives its low end");
  check(random == untouched, "an empty range draws nothing");
  struct Case {
    Duration low;
    Duration high;
  };
  const std::vector<Case> cases{
      {Duration::ZERO, Duration(0, 1)},
      {Duration(0, 999'999'999), Duration(1, 0)},
      {Duration::MAX.saturating_sub(Duration(0, 1)), Duration::MAX},
      {Duration(4'294'967'295, 999'999'999), Duration(4'294'967'296, 0)},
  };
  for (const Case& item : cases) {
    bool saw_low = false;
    bool saw_high = false;
    for (int i = 0; i < DRAWS; ++i) {
      const Duration drawn = service::uniform_duration(item.low, item.high, random);
      check(drawn == item.low || drawn == item.high, "a two-value range gives one of its ends");
      saw_low = saw_low || drawn == item.low;
      saw_high = saw_high || drawn == item.high;
    }
    check(saw_low && saw_high, "both ends are drawn");
  }
  for (int i = 0; i < DRAWS; ++i) {
    check_le(service::uniform_duration(Duration::ZERO, Duration::MAX, random), Duration::MAX);
  }
}

void random_source_hands_on_its_generators_bits() {
  std::mt19937 first(SEED);
  std::mt19937 second(SEED);
  service::RandomSource one(first);
  service::RandomSource other(second);
  bool above_32_bits = false;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t drawn = one();
    check_eq(drawn, other(), "equal generators, equal draws");
    above_32_bits = above_32_bits || drawn > std::numeric_limits<std::uint32_t>::max();
  }
  check(above_32_bits, "a 32-bit generator still gives 64-bit words");
  service::RandomSource copy = one;  // a copy shares the generator
  static_cast<void>(copy());
  check(first != second, "the copy drew from the same generator");
}

// A generator that always gives one value, within its declared range. It counts its calls: a
// loop calling it forever then has an effect, which the optimiser may not assume away.
template <class Word, Word MIN, Word MAX>
struct Stuck {
  using result_type = Word;  // NOLINT(readability-identifier-naming): the standard's name
  static constexpr Word min() { return MIN; }
  static constexpr Word max() { return MAX; }
  Word value;
  std::uint64_t calls = 0;
  Word operator()() {
    ++calls;
    return value;
  }
};

template <class Generator>
void check_stuck_generator(std::string_view name) {
  using Word = typename Generator::result_type;
  constexpr Word MIDDLE = static_cast<Word>(Generator::min() + (Generator::max() - Generator::min()) / 2);
  const std::vector<Range> spans{
      {Duration::ZERO, Duration(0, 1)},
      {secs(15), secs(45)},
      {Duration::ZERO, Duration(18'446'744'071, 999'999'999)},  // the widest 64-bit span
      {Duration::ZERO, secs(18'446'744'072)},                   // the narrowest 128-bit one
      {secs(1), Duration::MAX},
      {Duration::ZERO, Duration::MAX},
  };
  for (const Range& span : spans) {
    const Context context(std::string(name) + " over " + std::to_string(span.high.seconds()) + "s");
    Generator at_max{.value = Generator::max()};
    Generator at_min{.value = Generator::min()};
    Generator in_middle{.value = MIDDLE};
    check_eq(service::uniform_duration(span.low, span.high, at_max), span.high, "stuck at its max: the top");
    check_eq(service::uniform_duration(span.low, span.high, at_min), span.low, "stuck at its min: the bottom");
    const Duration middle = service::uniform_duration(span.low, span.high, in_middle);
    check(span.low <= middle && middle <= span.high, "in range");
    check_eq(service::uniform_duration(span.low, span.high, in_middle), middle, "the same every time");
    // At most 64 rejected candidates of at most 128 calls, each call rejected at most 64 times.
    constexpr std::uint64_t CALLS_MAX = std::uint64_t{64} * 128 * 64;
    check_le(at_max.calls, CALLS_MAX);
    check_le(at_min.calls, CALLS_MAX);
  }
}

void every_draw_ends_for_a_stuck_generator() {
  check_stuck_generator<Stuck<std::uint64_t, 0, std::numeric_limits<std::uint64_t>::max()>>("a 64-bit word");
  check_stuck_generator<Stuck<std::uint32_t, 1, 2'147'483'646>>("minstd's range");
  check_stuck_generator<Stuck<std::uint8_t, 0, 2>>("three values");
  check_stuck_generator<Stuck<std::uint16_t, 7, 7 + 1023>>("a power of two and one");
}

// A generator of the six values 0 to 5, uniform (to within 2^-61) from a seeded engine: a range
// that is not a power of two, whose draws above 3 must be rejected, not folded into 0 to 3.
struct SixValues {
  using result_type = std::uint32_t;  // NOLINT(readability-identifier-naming): the standard's name
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 5; }
  std::mt19937_64 engine{SEED};
  result_type operator()() { return static_cast<result_type>(engine() % (max() + 1)); }
};

void draws_from_a_generator_whose_range_is_not_a_power_of_two_are_uniform() {
  // Chi-square over the four values of [0 ns, 3 ns], three degrees of freedom. A sound draw
  // exceeds the bound with probability 1e-9 over seeds; folding 4 and 5 into 0 and 1 gives
  // frequencies 1/3, 1/3, 1/6, 1/6 and a statistic near DRAWN / 9 = 2667.
  constexpr int DRAWN = 24'000;
  constexpr double BOUND = 44.84;
  SixValues random;
  std::vector<int> counts(4, 0);
  for (int i = 0; i < DRAWN; ++i) {
    const Duration drawn = service::uniform_duration(Duration::ZERO, Duration(0, 3), random);
    ++counts.at(drawn.nanoseconds());
  }
  constexpr double EXPECTED = DRAWN / 4.0;
  double statistic = 0;
  for (const int count : counts) {
    statistic += (count - EXPECTED) * (count - EXPECTED) / EXPECTED;
  }
  check_le(statistic, BOUND, "chi-square of the four values");
}

void schemes_have_names_both_ways() {
  for (const Jitter jitter : {Jitter::None, Jitter::Full, Jitter::Equal, Jitter::Decorrelated}) {
    check_eq(service::jitter_from_name(service::to_string(jitter)), std::optional<Jitter>(jitter));
  }
  check_eq(service::to_string(Jitter::Decorrelated), "decorrelated");
  check_eq(service::jitter_from_name("Full"), std::optional<Jitter>());
  check_eq(service::jitter_from_name(""), std::optional<Jitter>());
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "every_scheme_stays_within_its_stated_range", .function = every_scheme_stays_within_its_stated_range},
    {.name = "attempt_zero_waits_nothing_in_every_scheme", .function = attempt_zero_waits_nothing_in_every_scheme},
    {.name = "none_gives_the_plain_values_and_draws_nothing",
     .function = none_gives_the_plain_values_and_draws_nothing},
    {.name = "decorrelated_jitter_grows_from_the_previous_delay",
     .function = decorrelated_jitter_grows_from_the_previous_delay},
    {.name = "jittered_scheduler_stays_within_its_bounds", .function = jittered_scheduler_stays_within_its_bounds},
    {.name = "uniform_durations_reach_both_ends_exactly", .function = uniform_durations_reach_both_ends_exactly},
    {.name = "random_source_hands_on_its_generators_bits", .function = random_source_hands_on_its_generators_bits},
    {.name = "every_draw_ends_for_a_stuck_generator", .function = every_draw_ends_for_a_stuck_generator},
    {.name = "draws_from_a_generator_whose_range_is_not_a_power_of_two_are_uniform",
     .function = draws_from_a_generator_whose_range_is_not_a_power_of_two_are_uniform},
    {.name = "schemes_have_names_both_ways", .function = schemes_have_names_both_ways},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
