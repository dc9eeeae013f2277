// Saving and restoring the runtime's state: the text's exact form, round trips through the text
// and a file, every malformed file refused with its file, line and fault and nothing applied,
// the versions read and refused, the checksum, the writer refusing what the reader would, the
// jitter's growth carried over a restart, and a restored runtime answering from its saved sync
// at exact instants of the hand-set clock. The file as the system sees it: state_file_tests.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "manual_clock.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/runtime_state.hpp"
#include "service/runtime/saved_state.hpp"
#include "service/runtime/startup.hpp"
#include "service/runtime/state_file.hpp"
#include "service/runtime/sync_loop.hpp"
#include "service/wall_time.hpp"
#include "state_samples.hpp"

namespace {

using service::Duration;
using service::RuntimeState;
using service::SavedState;
using service::ServiceRuntime;
using service::StateFileError;
using service::SyncLoop;
using service::WallTime;
using service::harness::check;
using service::harness::check_eq;
using service::harness::check_throws;
using service::harness::Context;
using state_samples::error_text;
using state_samples::file_text;
using state_samples::put_file;
using state_samples::SAMPLE;
using state_samples::SAMPLE_TEXT;
using state_samples::ScratchFolder;
using state_samples::SYNCED_AT;

constexpr Duration secs(std::uint64_t seconds) { return Duration::from_secs(seconds); }

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// The age up to which the runtime is expected to call a saved sync healthy. It is stated here and
// not read from the runtime, so a changed limit there makes the boundary checks below fail.
constexpr Duration TWELVE_HOURS = Duration::from_secs(12 * Duration::SECONDS_PER_HOUR);
// The smallest step a WallTime can take, used to land just past a boundary. One nanosecond would
// be finer than the clock can hold.
constexpr Duration ONE_TICK = Duration::from_nanos(WallTime::NANOS_PER_TICK);

// `body` (a version 2 text but its checksum line) completed with its checksum.
std::string with_checksum(std::string_view body) {
  // One hex digit holds four bits, so eight digits cover the 32-bit sum exactly. The string starts
  // at full width, which keeps leading zeros: the reader takes eight digits and refuses seven.
  constexpr unsigned NIBBLE_BITS = 4;
  constexpr unsigned NIBBLE_MASK = 0xf;
  std::string digits(8, '0');
  std::uint32_t sum = service::state_checksum(body);
  // Fills the digits from the right, lowest four bits first: 0x1ac7beb3 puts '3' at index 7, then
  // 'b' at 6, and ends with '1' at 0. The test comes before the decrement, so the body sees 7 down
  // to 0 and the unsigned index never wraps inside it.
  for (std::size_t i = digits.size(); i-- > 0; sum >>= NIBBLE_BITS) {
    digits.at(i) = "0123456789abcdef"[sum & NIBBLE_MASK];
  }
  // The sum covers `body` byte for byte, the format line and the last newline included. `body`
  // must therefore end in a newline already, or the checksum key would run on from the last value
  // instead of starting its own line.
  return std::string(body) + "checksum " + digits + "\n";
}

// A loop over `runtime` that is never run: only its state is used.
SyncLoop idle_loop(ServiceRuntime& runtime) {
  return {runtime, [](Duration /*interval*/) { return false; }, [] { return true; }};
}

// Pins the format in both directions against literal text. A round trip alone would still pass if
// writer and reader changed together, while files already on disk would stop loading.
void state_text_has_its_documented_form() {
  // with_checksum calls the library's own function, so texts built with it agree with the reader
  // even if the algorithm is wrong. This known value and the literal checksums in the expected
  // texts are what tie it to the real CRC-32C.
  check_eq(service::state_checksum("123456789"), 0xe3069283U, "CRC-32C's published check value");
  check_eq(service::format_state(SAMPLE), SAMPLE_TEXT);
  check_eq(service::parse_state(SAMPLE_TEXT, "sample"), SAMPLE);
  ServiceRuntime runtime;
  // The state of a runtime that has never synced: `none` stands for the absent instant, and the
  // interval is the starting 300s, not zero.
  check_eq(service::format_state(idle_loop(runtime).state()),
           "service-runtime-state 2\n"
           "synced false\n"
           "last_success none\n"
           "interval 300s\n"
           "consecutive_failures 0\n"
           "activity_count 0\n"
           "jitter_previous_delay 0s\n"
           "checksum 1ac7beb3\n");
  // Keys in any order, but the checksum last.
  check_eq(
      service::parse_state(with_checksum("service-runtime-state 2\njitter_previous_delay 37.5s\nactivity_count 42\n"
                                         "consecutive_failures 1\ninterval 315.5s\n"
                                         "last_success 2026-06-09T10:13:20.1234567Z\nsynced true\n"),
                           "reordered"),
      SAMPLE);
}

void state_round_trips_through_text_file_and_runtime() {
  // Extremes of each field: the first and last tick, the largest counts, the longest delay and a
  // single nanosecond. Tick 0 with synced true must come back as an instant and not be taken for
  // `none`. The intervals stay within 240s to 900s, because restore moves others into that range
  // and the last comparison would then fail.
  const std::vector<SavedState> states{
      {},
      SAMPLE,
      {.runtime = {.synced = true,
                   .last_success = WallTime::from_ticks(std::numeric_limits<std::int64_t>::min()),
                   .interval = secs(240),
                   .activity_count = U64_MAX},
       .consecutive_failures = U32_MAX,
       .jitter = {.previous_delay = Duration::MAX}},
      {.runtime = {.synced = true,
                   .last_success = WallTime::from_ticks(std::numeric_limits<std::int64_t>::max()),
                   .interval = Duration(899, 999'999'999),
                   .activity_count = 1},
       .consecutive_failures = 0,
       .jitter = {.previous_delay = Duration(0, 1)}},
      {.runtime = {.synced = true, .last_success = WallTime::from_ticks(0), .interval = Duration(240, 1)}},
  };
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  for (std::size_t index = 0; index < states.size(); ++index) {
    const Context context("state " + std::to_string(index));
    SavedState state = states[index];
    if (index == 0) {
      // Restoring clamps the interval, so the otherwise empty state is given one within the
      // bounds. It then comes back from the loop unchanged like the others.
      state.runtime.interval = secs(300);
    }
    // The same state goes through four stages, so a failure tells where it was lost: text alone,
    // the bytes on disk, the file read back, and last a fresh loop and runtime. Each round writes
    // to the same path, so from the second on the write replaces an existing file.
    check_eq(service::parse_state(service::format_state(state), path), state);
    service::write_state_file(path, state);
    check_eq(file_text(path), service::format_state(state));
    check_eq(service::read_state_file(path), std::optional<SavedState>(state));

    ServiceRuntime runtime;
    SyncLoop loop = idle_loop(runtime);
    loop.restore(state);
    check_eq(loop.state(), state);
  }
  check_eq(folder.names(), std::vector<std::string>{"state"}, "no temporary file is left");
  check_eq(service::read_state_file(folder.file("absent")), std::optional<SavedState>(), "no file: a first start");
}

// The strict rules are one for both versions: they are tabled here in version 1, which needs no
// checksum; what version 2 adds has its own table below.
void malformed_state_files_are_refused_and_nothing_is_applied() {
  struct Case {
    std::string text;
    std::string_view problem;  // what() after the path
  };
  // Fixes the line numbers in the expected messages: the format line is 1, `keys` fills 2 to 5 and
  // activity_count is 6. An extra line added to `valid` is thus reported at 7, and a key missing
  // after `head + keys` at 6, the line where the text ends.
  const std::string head = "service-runtime-state 1\n";
  const std::string keys = "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 315s\nconsecutive_failures 1\n";
  const std::string valid = head + keys + "activity_count 42\n";
  // The expected messages also fix which fault wins. A bad value is reported at its own line even
  // though later keys are missing too, as with `synced yes`. Cutting ten bytes from `valid` leaves
  // a last line of `activity`, reported as truncated and not as an unknown key. The oversized text
  // has no final newline either, yet its size is reported, without a line number. Unprintable
  // bytes appear as escapes, so '\r' shows as \x0d.
  const std::vector<Case> cases{
      {"", ":1: empty, expected the format line 'service-runtime-state 2'"},
      {"service-runtime-state 01\n",
       ":1: not a runtime state file: expected 'service-runtime-state 2', got "
       "'service-runtime-state 01'"},
      {"{\"synced\": true}\n",
       ":1: not a runtime state file: expected 'service-runtime-state 2', got "
       "'{\"synced\": true}'"},
      {head + keys, ":6: missing key 'activity_count'"},
      {head, ":2: missing key 'synced'"},
      {valid + "synced false\n", ":7: repeated key 'synced' (first on line 2)"},
      {valid + "colour blue\n", ":7: unknown key 'colour'"},
      {valid + "garbage\n", ":7: expected 'key value', got 'garbage'"},
      {valid + "\n", ":7: empty line, expected 'key value'"},
      {head + keys + "activity_count 42 and more\n",
       ":6: activity_count: unexpected text after the value: ' and more'"},
      {valid.substr(0, valid.size() - 1), ":6: truncated: the last line has no newline"},
      {valid.substr(0, valid.size() - 10), ":6: truncated: the last line has no newline"},
      {head + keys + "activity_count 18446744073709551616\n",
       ":6: activity_count: '18446744073709551616' is out of range (at most 18446744073709551615)"},
      {head + "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 315s\nconsecutive_failures 4294967296\n"
              "activity_count 42\n",
       ":5: consecutive_failures: '4294967296' is out of range (at most 4294967295)"},
      {head + "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 315s\nconsecutive_failures -1\n"
              "activity_count 42\n",
       ":5: consecutive_failures: expected a decimal count, got '-1'"},
      {head + keys + "activity_count 042\n", ":6: activity_count: expected a decimal count, got '042'"},
      {head + "synced yes\n", ":2: synced: expected true or false, got 'yes'"},
      {head + "synced true\nlast_success 2026-02-30T00:00:00Z\n",
       ":3: last_success: expected none or a UTC instant such as 2026-12-20T10:54:32Z, got '2026-02-30T00:00:00Z'"},
      {head + "synced true\nlast_success 30829-01-01T00:00:00Z\n",
       ":3: last_success: expected none or a UTC instant such as 2026-12-20T10:54:32Z, got '30829-01-01T00:00:00Z'"},
      {head + "synced true\nlast_success 2026-06-09T10:13:20.5Z\n",
       ":3: last_success: expected none or a UTC instant such as 2026-12-20T10:54:32Z, got '2026-06-09T10:13:20.5Z'"},
      {head + "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 315\n",
       ":4: interval: expected seconds such as 300s or 1.5s, got '315'"},
      {head + "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 1.50s\n",
       ":4: interval: expected seconds such as 300s or 1.5s, got '1.50s'"},
      {head + "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 18446744073709551616s\n",
       ":4: interval: '18446744073709551616s' is out of range (at most 18446744073709551615s)"},
      {head + "synced true\nlast_success none\ninterval 315s\nconsecutive_failures 1\nactivity_count 42\n",
       ":2: synced true contradicts last_success none"},
      {head + "synced false\nlast_success 2026-06-09T10:13:20Z\ninterval 315s\nconsecutive_failures 1\n"
              "activity_count 42\n",
       ":2: synced false contradicts last_success 2026-06-09T10:13:20Z"},
      {head + "synced \x01\xff\n", ":2: synced: expected true or false, got '\\x01\\xff'"},
      {head + keys + "activity_count 42\r\n", ":6: activity_count: expected a decimal count, got '42\\x0d'"},
      {valid + std::string(service::STATE_TEXT_MAX_BYTES, '#'), ": larger than 4096 bytes: not a runtime state file"},
  };

  const ScratchFolder folder;
  const std::string path = folder.file("state");
  // A runtime well away from the defaults, so that anything half-applied shows.
  ServiceRuntime runtime;
  SyncLoop loop = idle_loop(runtime);
  // The values satisfy restore's own rules: synced comes with a last success, and 777s lies within
  // the bounds, so it is kept as given. Otherwise `before` would differ from the loop's state from
  // the start.
  const SavedState before{
      .runtime = {.synced = true, .last_success = WallTime::UNIX_EPOCH, .interval = secs(777), .activity_count = 5},
      .consecutive_failures = 3};
  loop.restore(before);
  for (const Case& item : cases) {
    const Context context(std::string(item.problem));
    put_file(path, item.text);
    // The argument is evaluated first, so the exception leaves read_state_file before restore is
    // entered; that is why the loop keeps its state. The dereference relies on the file existing,
    // since an absent one gives an empty optional and no error.
    const auto error = check_throws<StateFileError>([&] { loop.restore(*service::read_state_file(path)); });
    check_eq(std::string_view(error.what()), path + std::string(item.problem));
    check_eq(error.path(), path);
    check_eq(loop.state(), before, "nothing was applied");
    // parse_state puts its second argument where the file reader puts the path. The same fault
    // must read the same from both, so one table of suffixes serves for the two.
    check_eq(std::string_view(
                 check_throws<StateFileError>([&] { static_cast<void>(service::parse_state(item.text, "t")); }).what()),
             std::string("t").append(item.problem));  // not "t" + ...: g++ 12 at -O3 warns falsely (restrict)
  }
}

void reader_reads_versions_1_and_2_and_refuses_the_others() {
  const std::string v1_body =
      "synced true\nlast_success 2026-06-09T10:13:20.1234567Z\ninterval 315.5s\nconsecutive_failures 1\n"
      "activity_count 42\n";
  // Version 1 has no jitter key, so its text can't give back the sample's 37.5s. The expected
  // state is the sample with the jitter at its default.
  SavedState from_v1 = SAMPLE;
  from_v1.jitter = {};
  struct Case {
    std::string text;
    std::optional<SavedState> state;  // nothing: refused with `problem`
    std::string_view problem;
  };
  // 4294967296 is 2^32: held in 32 bits it would wrap to 0 and be called unsupported, but it must
  // be reported as newer. The last two cases carry a correct checksum, so the missing key or the
  // bad value is the fault found and not damage.
  const std::vector<Case> cases{
      {"service-runtime-state 1\n" + v1_body, from_v1, ""},
      {std::string(SAMPLE_TEXT), SAMPLE, ""},
      {"service-runtime-state 3\n" + v1_body, std::nullopt,
       ":1: version '3' was written by a newer program: this build reads versions 1 to 2"},
      {"service-runtime-state 4294967296\n", std::nullopt,
       ":1: version '4294967296' was written by a newer program: this build reads versions 1 to 2"},
      {"service-runtime-state 0\n" + v1_body, std::nullopt,
       ":1: unsupported version '0': this build reads versions 1 to 2"},
      {"service-runtime-state 1\n" + v1_body + "jitter_previous_delay 1s\n", std::nullopt,
       ":7: key 'jitter_previous_delay' is not in version 1"},
      {"service-runtime-state 1\n" + v1_body + "checksum 00000000\n", std::nullopt,
       ":7: key 'checksum' is not in version 1"},
      {"service-runtime-state 2\n" + v1_body + "jitter_previous_delay 37.5s\n", std::nullopt,
       ":8: missing key 'checksum'"},
      {with_checksum("service-runtime-state 2\n" + v1_body), std::nullopt, ":8: missing key 'jitter_previous_delay'"},
      {with_checksum("service-runtime-state 2\n" + v1_body + "jitter_previous_delay 1.50s\n"), std::nullopt,
       ":7: jitter_previous_delay: expected seconds such as 300s or 1.5s, got '1.50s'"},
  };
  for (const Case& item : cases) {
    // The accepted cases have no problem text, so the first line of the input is added to tell
    // them apart when one fails.
    const Context context(item.text.substr(0, item.text.find('\n')) + std::string(item.problem));
    if (item.state) {
      check_eq(service::parse_state(item.text, "t"), *item.state);
    } else {
      check_eq(error_text([&] { static_cast<void>(service::parse_state(item.text, "t")); }),
               std::string("t").append(item.problem));
    }
  }
}

void checksum_catches_a_damaged_text() {
  struct Case {
    std::string text;
    std::string_view problem;
  };
  std::string flipped(SAMPLE_TEXT);
  // The first "42" in the sample is the activity count. 43 is just as valid a count, so no rule
  // for values can object and the checksum alone has to catch the change.
  flipped.replace(flipped.find("42"), 2, "43");
  std::string moved = with_checksum("service-runtime-state 2\nsynced false\nlast_success none\n");
  moved += "interval 300s\nconsecutive_failures 0\nactivity_count 0\njitter_previous_delay 0s\n";
  std::string upper(SAMPLE_TEXT);
  // The same number in capitals. The content still matches it, yet the form is refused, which
  // leaves one spelling for a given sum.
  upper.replace(upper.find("52344d64"), 8, "52344D64");
  const std::vector<Case> cases{
      {flipped, ":8: checksum: the file says 52344d64 but its content sums to 478f0c6d: the file is damaged"},
      {moved, ":4: checksum: must be the last line"},
      {upper, ":8: checksum: expected eight lowercase hex digits, got '52344D64'"},
      {std::string(SAMPLE_TEXT.substr(0, SAMPLE_TEXT.size() - 2)) + "\n",
       ":8: checksum: expected eight lowercase hex digits, got '52344d6'"},
  };
  for (const Case& item : cases) {
    const Context context(std::string(item.problem));
    check_eq(error_text([&] { static_cast<void>(service::parse_state(item.text, "t")); }),
             std::string("t").append(item.problem));
  }
  // Any one digit changed to another is refused, by the checksum or by the value's own rule.
  const std::size_t covered = SAMPLE_TEXT.find("checksum");
  // Covers the digits before the checksum line, among them the version on the first line. Changing
  // that 2 to 1 would drop the need for a checksum, but the text is still refused because version
  // 1 has no jitter key.
  for (std::size_t at = 0; at < covered; ++at) {
    if (SAMPLE_TEXT[at] < '0' || SAMPLE_TEXT[at] > '9') {
      continue;
    }
    for (char digit = '0'; digit <= '9'; ++digit) {
      std::string damaged(SAMPLE_TEXT);
      // Writing the same digit back leaves the text intact; it would parse, and check_throws would
      // fail for want of an error.
      if (damaged[at] == digit) {
        continue;
      }
      damaged[at] = digit;
      const Context context(damaged);
      check_throws<StateFileError>([&] { static_cast<void>(service::parse_state(damaged, "t")); });
    }
  }
}

void writer_refuses_what_the_reader_would() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  const std::vector<std::pair<SavedState, std::string_view>> cases{
      {{.runtime = {.synced = true, .interval = secs(300)}}, ":2: synced true contradicts last_success none"},
      {{.runtime = {.synced = false, .last_success = SYNCED_AT, .interval = secs(300)}},
       ":2: synced false contradicts last_success 2026-06-09T10:13:20Z"},
  };
  for (const auto& item : cases) {
    const SavedState& state = item.first;
    const std::string_view problem = item.second;
    const Context context{std::string(problem)};
    check_eq(error_text([&] { service::write_state_file(path, state); }), path + std::string(problem));
    // format_state itself does not object: it turns the contradictory state into text, and
    // parse_state refuses that. The refusal when writing therefore belongs to write_state_file.
    check_eq(error_text([&] { static_cast<void>(service::parse_state(service::format_state(state), path)); }),
             path + std::string(problem), "the reader's message");
    check_eq(folder.names(), std::vector<std::string>{}, "nothing was written");
  }
}

void the_decorrelated_jitters_growth_survives_a_restart() {
  // One run failing four times in a row, against one stopped after two and restarted from its
  // file: with one generator sequence, both wait the same intervals.
  struct Counter {
    using result_type = std::uint64_t;  // NOLINT(readability-identifier-naming): the standard's name
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }
    // The generator only shifts and xors its state, so a state of zero would stay zero for good.
    // The start value must not be zero; being fixed, it also gives the same sequence in each run.
    std::uint64_t state = 0x9e37'79b9'7f4a'7c15ULL;
    result_type operator()() {
      state ^= state << 13U;
      state ^= state >> 7U;
      state ^= state << 17U;
      return state;
    }
  };
  const auto failing_loop = [](ServiceRuntime& runtime, Counter& random, std::uint64_t rounds,
                               std::vector<Duration>& waits) {
    return SyncLoop(
        runtime,
        [&waits, rounds](Duration interval) {
          // The wait is recorded before the count is compared, so the one that stops the loop is
          // in the list too. With `rounds` at 4, waits one to four go on and the fifth ends the
          // run. The count is the list's total length, not the loop's own, which lets a resumed
          // run continue an earlier list. `waits` must outlive the loop.
          waits.push_back(interval);
          return waits.size() <= rounds;
        },
        [] { return false; }, {}, service::Jitter::Decorrelated, random);
  };
  Counter straight_random;
  ServiceRuntime straight_runtime;
  std::vector<Duration> straight;
  SyncLoop straight_loop = failing_loop(straight_runtime, straight_random, 4, straight);
  static_cast<void>(straight_loop.run());

  const ScratchFolder folder;
  const std::string path = folder.file("state");
  Counter random;
  std::vector<Duration> resumed;
  {
    // This scope ends the first runtime and loop before the second pair is made. What passes to
    // the restart is the file, the generator and the list of waits.
    ServiceRuntime runtime;
    SyncLoop loop = failing_loop(runtime, random, 2, resumed);
    static_cast<void>(loop.run());
    service::write_state_file(path, loop.state());
    // The stopped run recorded three waits, and the third was never waited out. Once it is
    // removed, the restored loop has to produce it again from the saved state and add the fourth
    // and fifth, making five as in the straight run.
    resumed.pop_back();  // the wait the stop ended
  }
  ServiceRuntime runtime;
  SyncLoop loop = failing_loop(runtime, random, 4, resumed);
  loop.restore(*service::read_state_file(path));
  // Makes sure the comparison below means something: with a zero delay in the file there would be
  // no growth to carry over.
  check(loop.state().jitter.previous_delay > Duration::ZERO, "a delay was saved");
  static_cast<void>(loop.run());
  check_eq(resumed, straight);
}

void restored_runtime_answers_from_its_saved_sync() {
  struct Moment {
    Duration after_sync;
    std::string_view sync_health;
  };
  // The limit is inclusive: exactly twelve hours after the sync is still healthy, and one tick
  // more is stale.
  const std::vector<Moment> moments{
      {Duration::ZERO, "healthy"},
      {TWELVE_HOURS, "healthy"},
      {TWELVE_HOURS.saturating_add(ONE_TICK), "stale"},
      {secs(13 * Duration::SECONDS_PER_HOUR), "stale"},
  };
  const SavedState saved{.runtime = {.synced = true, .last_success = SYNCED_AT, .interval = secs(315)}};
  for (const Moment& moment : moments) {
    const Context context("restored " + std::to_string(moment.after_sync.seconds()) + "s after the sync");
    // The clock is set before the runtime is made, so the runtime starts and answers at the same
    // instant, and the sync's age comes from the saved time alone.
    manual_clock::set(SYNCED_AT + moment.after_sync);
    ServiceRuntime runtime;
    check_eq(runtime.health().status, "starting");
    runtime.restore(saved.runtime);
    check_eq(runtime.sync_health(), moment.sync_health, "at once, with no new sync");
    // Holds for the stale moments too: the status turns ok because a sync has happened, however
    // old, while sync_health judges its age.
    check_eq(runtime.health().status, "ok");
    check_eq(runtime.scheduler().current_interval(), secs(315));
  }
  // A state saved before any sync restores to a starting, degraded runtime.
  manual_clock::set(SYNCED_AT);
  ServiceRuntime runtime;
  runtime.restore({.synced = false, .interval = secs(330), .activity_count = 9});
  check_eq(runtime.health().status, "starting");
  check_eq(runtime.sync_health(), "degraded");
  check_eq(runtime.activity_count(), 9U);
}

void restore_brings_the_interval_into_the_bounds() {
  struct Case {
    Duration saved;
    Duration restored;
  };
  // The default bounds are 240s and 900s, both inclusive. A value between them is kept to the
  // nanosecond, as 315.000000001s shows, while one nanosecond above 900s is cut back.
  const std::vector<Case> cases{
      {secs(0), secs(240)},       {secs(239), secs(240)},
      {secs(240), secs(240)},     {Duration(315, 1), Duration(315, 1)},
      {secs(900), secs(900)},     {Duration(900, 1), secs(900)},
      {Duration::MAX, secs(900)},
  };
  for (const Case& item : cases) {
    ServiceRuntime runtime;
    runtime.restore({.interval = item.saved});
    check_eq(runtime.scheduler().current_interval(), item.restored);
  }
  // A floor above the ceiling: the ceiling has the last word.
  service::Scheduler inverted({.base_interval = secs(500), .min_interval = secs(800), .max_interval = secs(600)});
  // 100s is raised to the 800s floor and then cut to the 600s ceiling. In the opposite order the
  // answer would be 800s, above the largest interval allowed.
  check_eq(inverted.restore_interval(secs(100)), secs(600));
}

void inconsistent_runtime_state_is_refused_unchanged() {
  ServiceRuntime runtime;
  runtime.restore({.synced = true, .last_success = SYNCED_AT, .interval = secs(600), .activity_count = 7});
  const RuntimeState before = runtime.state();
  check_eq(std::string_view(check_throws<std::invalid_argument>([&] {
                              // Here no file is involved, so the error is std::invalid_argument
                              // and carries no path or line. The 300s differs from the 600s in
                              // place, so an interval applied before the refusal would show in the
                              // last check.
                              runtime.restore({.synced = true, .interval = secs(300)});
                            }).what()),
           "a synced runtime state needs its last success");
  check_eq(std::string_view(check_throws<std::invalid_argument>([&] {
                              runtime.restore({.synced = false, .last_success = SYNCED_AT});
                            }).what()),
           "a runtime state with a last success must be synced");
  check_eq(runtime.state(), before);
}

// A test runs by being listed here; defining the function is not enough.
constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "state_text_has_its_documented_form", .function = state_text_has_its_documented_form},
    {.name = "state_round_trips_through_text_file_and_runtime",
     .function = state_round_trips_through_text_file_and_runtime},
    {.name = "malformed_state_files_are_refused_and_nothing_is_applied",
     .function = malformed_state_files_are_refused_and_nothing_is_applied},
    {.name = "reader_reads_versions_1_and_2_and_refuses_the_others",
     .function = reader_reads_versions_1_and_2_and_refuses_the_others},
    {.name = "checksum_catches_a_damaged_text", .function = checksum_catches_a_damaged_text},
    {.name = "writer_refuses_what_the_reader_would", .function = writer_refuses_what_the_reader_would},
    {.name = "the_decorrelated_jitters_growth_survives_a_restart",
     .function = the_decorrelated_jitters_growth_survives_a_restart},
    {.name = "restored_runtime_answers_from_its_saved_sync", .function = restored_runtime_answers_from_its_saved_sync},
    {.name = "restore_brings_the_interval_into_the_bounds", .function = restore_brings_the_interval_into_the_bounds},
    {.name = "inconsistent_runtime_state_is_refused_unchanged",
     .function = inconsistent_runtime_state_is_refused_unchanged},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
