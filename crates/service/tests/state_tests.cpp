// Saving and restoring the runtime's state: the text's exact form, round trips through the text
// and a file, every malformed file refused with its file, line and fault and nothing applied, a
// crash's temporary file ignored, and a restored runtime answering from its saved sync at exact
// instants of the hand-set clock.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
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

constexpr Duration secs(std::uint64_t seconds) { return Duration::from_secs(seconds); }

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr Duration TWELVE_HOURS = Duration::from_secs(12 * Duration::SECONDS_PER_HOUR);
constexpr Duration ONE_TICK = Duration::from_nanos(WallTime::NANOS_PER_TICK);
const WallTime SYNCED_AT = WallTime::UNIX_EPOCH + Duration::from_secs(1'781'000'000);  // 2026-06-09T10:13:20Z

const SavedState SAMPLE{
    .runtime = {.synced = true,
                .last_success = SYNCED_AT + Duration(0, 123'456'700),
                .interval = Duration(315, 500'000'000),
                .activity_count = 42},
    .consecutive_failures = 1,
};

constexpr std::string_view SAMPLE_TEXT =
    "service-runtime-state 1\n"
    "synced true\n"
    "last_success 2026-06-09T10:13:20.1234567Z\n"
    "interval 315.5s\n"
    "consecutive_failures 1\n"
    "activity_count 42\n";

// A fresh folder for one test's files, removed with everything in it afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "state_tests.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("could not create a scratch folder");
    }
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder(ScratchFolder&&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::filesystem::path path_;
};

void put_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  check(static_cast<bool>(out), "the test file was written");
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A loop over `runtime` that is never run: only its state is used.
SyncLoop idle_loop(ServiceRuntime& runtime) {
  return {runtime, [](Duration /*interval*/) { return false; }, [] { return true; }};
}

void state_text_has_its_documented_form() {
  check_eq(service::format_state(SAMPLE), SAMPLE_TEXT);
  check_eq(service::parse_state(SAMPLE_TEXT, "sample"), SAMPLE);
  ServiceRuntime runtime;
  check_eq(service::format_state(idle_loop(runtime).state()),
           "service-runtime-state 1\n"
           "synced false\n"
           "last_success none\n"
           "interval 300s\n"
           "consecutive_failures 0\n"
           "activity_count 0\n");
  // Keys in any order.
  check_eq(service::parse_state("service-runtime-state 1\nactivity_count 42\nconsecutive_failures 1\n"
                                "interval 315.5s\nlast_success 2026-06-09T10:13:20.1234567Z\nsynced true\n",
                                "reordered"),
           SAMPLE);
}

void state_round_trips_through_text_file_and_runtime() {
  const std::vector<SavedState> states{
      {},
      SAMPLE,
      {.runtime = {.synced = true,
                   .last_success = WallTime::from_ticks(std::numeric_limits<std::int64_t>::min()),
                   .interval = secs(240),
                   .activity_count = U64_MAX},
       .consecutive_failures = U32_MAX},
      {.runtime = {.synced = true,
                   .last_success = WallTime::from_ticks(std::numeric_limits<std::int64_t>::max()),
                   .interval = Duration(899, 999'999'999),
                   .activity_count = 1},
       .consecutive_failures = 0},
      {.runtime = {.synced = true, .last_success = WallTime::from_ticks(0), .interval = Duration(240, 1)}},
  };
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  for (std::size_t index = 0; index < states.size(); ++index) {
    const Context context("state " + std::to_string(index));
    SavedState state = states[index];
    if (index == 0) {
      state.runtime.interval = secs(300);
    }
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

void malformed_state_files_are_refused_and_nothing_is_applied() {
  struct Case {
    std::string text;
    std::string_view problem;  // what() after the path
  };
  const std::string head = "service-runtime-state 1\n";
  const std::string keys = "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 315s\nconsecutive_failures 1\n";
  const std::string valid = head + keys + "activity_count 42\n";
  const std::vector<Case> cases{
      {"", ":1: empty, expected the format line 'service-runtime-state 1'"},
      {"service-runtime-state 2\n" + keys + "activity_count 42\n",
       ":1: unsupported version 2 (this build reads version 1)"},
      {"service-runtime-state 01\n",
       ":1: not a runtime state file: expected 'service-runtime-state 1', got "
       "'service-runtime-state 01'"},
      {"{\"synced\": true}\n",
       ":1: not a runtime state file: expected 'service-runtime-state 1', got "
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
  const SavedState before{
      .runtime = {.synced = true, .last_success = WallTime::UNIX_EPOCH, .interval = secs(777), .activity_count = 5},
      .consecutive_failures = 3};
  loop.restore(before);
  for (const Case& item : cases) {
    const Context context(std::string(item.problem));
    put_file(path, item.text);
    const auto error = check_throws<StateFileError>([&] { loop.restore(*service::read_state_file(path)); });
    check_eq(std::string_view(error.what()), path + std::string(item.problem));
    check_eq(error.path(), path);
    check_eq(loop.state(), before, "nothing was applied");
    check_eq(std::string_view(
                 check_throws<StateFileError>([&] { static_cast<void>(service::parse_state(item.text, "t")); }).what()),
             std::string("t").append(item.problem));  // not "t" + ...: g++ 12 at -O3 warns falsely (restrict)
  }
}

void a_temporary_file_left_by_a_crash_changes_nothing() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  service::write_state_file(path, SAMPLE);
  // A crash between writing and renaming leaves a temporary file beside the target: here a
  // torn one and a complete one of a newer state.
  SavedState newer = SAMPLE;
  newer.runtime.activity_count = 43;
  const std::string newer_text = service::format_state(newer);
  put_file(path + ".tmp-1-0", newer_text.substr(0, newer_text.size() / 2));
  put_file(path + ".tmp-1-1", newer_text);
  check_eq(service::read_state_file(path), std::optional<SavedState>(SAMPLE));
  // The next save still lands, and reads back whole.
  service::write_state_file(path, newer);
  check_eq(service::read_state_file(path), std::optional<SavedState>(newer));
  check_eq(folder.names(), std::vector<std::string>{"state", "state.tmp-1-0", "state.tmp-1-1"});
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void write_and_read_failures_name_the_file_and_the_reason() {
  const ScratchFolder folder;
  const std::string missing = folder.file("no-such-folder/state");
  const std::string unwritable =
      check_throws<StateFileError>([&] { service::write_state_file(missing, SAMPLE); }).what();
  check(starts_with(unwritable, missing + ": could not create the temporary file '" + missing + ".tmp-"), unwritable);
  check(ends_with(unwritable, "': No such file or directory"), unwritable);

  // A folder where the file should be: the rename fails, and the temporary file goes.
  const std::string occupied = folder.file("occupied");
  std::filesystem::create_directories(occupied + "/inside");
  const std::string unrenamed =
      check_throws<StateFileError>([&] { service::write_state_file(occupied, SAMPLE); }).what();
  check(starts_with(unrenamed, occupied + ": could not rename the temporary file '" + occupied + ".tmp-"), unrenamed);
  check(ends_with(unrenamed, "' over it: Is a directory"), unrenamed);
  check_eq(folder.names(), std::vector<std::string>{"occupied"}, "the temporary file was removed");

  check_eq(std::string_view(
               check_throws<StateFileError>([&] { static_cast<void>(service::read_state_file(occupied)); }).what()),
           occupied + ": could not read: Is a directory");
}

void restored_runtime_answers_from_its_saved_sync() {
  struct Moment {
    Duration after_sync;
    std::string_view sync_health;
  };
  const std::vector<Moment> moments{
      {Duration::ZERO, "healthy"},
      {TWELVE_HOURS, "healthy"},
      {TWELVE_HOURS.saturating_add(ONE_TICK), "stale"},
      {secs(13 * Duration::SECONDS_PER_HOUR), "stale"},
  };
  const SavedState saved{.runtime = {.synced = true, .last_success = SYNCED_AT, .interval = secs(315)}};
  for (const Moment& moment : moments) {
    const Context context("restored " + std::to_string(moment.after_sync.seconds()) + "s after the sync");
    manual_clock::set(SYNCED_AT + moment.after_sync);
    ServiceRuntime runtime;
    check_eq(runtime.health().status, "starting");
    runtime.restore(saved.runtime);
    check_eq(runtime.sync_health(), moment.sync_health, "at once, with no new sync");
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
  check_eq(inverted.restore_interval(secs(100)), secs(600));
}

void inconsistent_runtime_state_is_refused_unchanged() {
  ServiceRuntime runtime;
  runtime.restore({.synced = true, .last_success = SYNCED_AT, .interval = secs(600), .activity_count = 7});
  const RuntimeState before = runtime.state();
  check_eq(std::string_view(check_throws<std::invalid_argument>([&] {
                              runtime.restore({.synced = true, .interval = secs(300)});
                            }).what()),
           "a synced runtime state needs its last success");
  check_eq(std::string_view(check_throws<std::invalid_argument>([&] {
                              runtime.restore({.synced = false, .last_success = SYNCED_AT});
                            }).what()),
           "a runtime state with a last success must be synced");
  check_eq(runtime.state(), before);
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "state_text_has_its_documented_form", .function = state_text_has_its_documented_form},
    {.name = "state_round_trips_through_text_file_and_runtime",
     .function = state_round_trips_through_text_file_and_runtime},
    {.name = "malformed_state_files_are_refused_and_nothing_is_applied",
     .function = malformed_state_files_are_refused_and_nothing_is_applied},
    {.name = "a_temporary_file_left_by_a_crash_changes_nothing",
     .function = a_temporary_file_left_by_a_crash_changes_nothing},
    {.name = "write_and_read_failures_name_the_file_and_the_reason",
     .function = write_and_read_failures_name_the_file_and_the_reason},
    {.name = "restored_runtime_answers_from_its_saved_sync", .function = restored_runtime_answers_from_its_saved_sync},
    {.name = "restore_brings_the_interval_into_the_bounds", .function = restore_brings_the_interval_into_the_bounds},
    {.name = "inconsistent_runtime_state_is_refused_unchanged",
     .function = inconsistent_runtime_state_is_refused_unchanged},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
