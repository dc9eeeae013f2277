// Saving and restoring the runtime's state: the text's exact form, round trips through the text
// and a file, every malformed file refused with its file, line and fault and nothing applied,
// the versions read and refused, the checksum, the writer refusing what the reader would, the
// order of a save's system calls and each one failing (through a FileSystem that records them),
// temporary names that cannot be planted, only regular files read, mode and links kept, dead
// writers' leftovers removed, an unreadable file set aside, the jitter's growth carried over a
// restart, and a restored runtime answering from its saved sync at exact instants of the
// hand-set clock.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "manual_clock.hpp"
#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/file_system.hpp"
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
    .jitter = {.previous_delay = Duration(37, 500'000'000)},
};

// The checksums here were worked out apart from the library's code.
constexpr std::string_view SAMPLE_TEXT =
    "service-runtime-state 2\n"
    "synced true\n"
    "last_success 2026-06-09T10:13:20.1234567Z\n"
    "interval 315.5s\n"
    "consecutive_failures 1\n"
    "activity_count 42\n"
    "jitter_previous_delay 37.5s\n"
    "checksum 52344d64\n";

// `body` (a version 2 text but its checksum line) completed with its checksum.
std::string with_checksum(std::string_view body) {
  constexpr unsigned NIBBLE_BITS = 4;
  constexpr unsigned NIBBLE_MASK = 0xf;
  std::string digits(8, '0');
  std::uint32_t sum = service::state_checksum(body);
  for (std::size_t i = digits.size(); i-- > 0; sum >>= NIBBLE_BITS) {
    digits.at(i) = "0123456789abcdef"[sum & NIBBLE_MASK];
  }
  return std::string(body) + "checksum " + digits + "\n";
}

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
  check_eq(service::state_checksum("123456789"), 0xe3069283U, "CRC-32C's published check value");
  check_eq(service::format_state(SAMPLE), SAMPLE_TEXT);
  check_eq(service::parse_state(SAMPLE_TEXT, "sample"), SAMPLE);
  ServiceRuntime runtime;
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

// The strict rules are one for both versions: they are tabled here in version 1, which needs no
// checksum; what version 2 adds has its own table below.
void malformed_state_files_are_refused_and_nothing_is_applied() {
  struct Case {
    std::string text;
    std::string_view problem;  // what() after the path
  };
  const std::string head = "service-runtime-state 1\n";
  const std::string keys = "synced true\nlast_success 2026-06-09T10:13:20Z\ninterval 315s\nconsecutive_failures 1\n";
  const std::string valid = head + keys + "activity_count 42\n";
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
}

std::string error_text(const std::function<void()>& action) { return check_throws<StateFileError>(action).what(); }

void reader_reads_versions_1_and_2_and_refuses_the_others() {
  const std::string v1_body =
      "synced true\nlast_success 2026-06-09T10:13:20.1234567Z\ninterval 315.5s\nconsecutive_failures 1\n"
      "activity_count 42\n";
  SavedState from_v1 = SAMPLE;
  from_v1.jitter = {};
  struct Case {
    std::string text;
    std::optional<SavedState> state;  // nothing: refused with `problem`
    std::string_view problem;
  };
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
  flipped.replace(flipped.find("42"), 2, "43");
  std::string moved = with_checksum("service-runtime-state 2\nsynced false\nlast_success none\n");
  moved += "interval 300s\nconsecutive_failures 0\nactivity_count 0\njitter_previous_delay 0s\n";
  std::string upper(SAMPLE_TEXT);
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
  for (std::size_t at = 0; at < covered; ++at) {
    if (SAMPLE_TEXT[at] < '0' || SAMPLE_TEXT[at] > '9') {
      continue;
    }
    for (char digit = '0'; digit <= '9'; ++digit) {
      std::string damaged(SAMPLE_TEXT);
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
    check_eq(error_text([&] { static_cast<void>(service::parse_state(service::format_state(state), path)); }),
             path + std::string(problem), "the reader's message");
    check_eq(folder.names(), std::vector<std::string>{}, "nothing was written");
  }
}

// A file system that writes a line for each call and keeps nothing: no file exists anywhere,
// every call succeeds but the one told to fail, and descriptors count up from 100.
struct CallLog {
  std::vector<std::string> lines;
  std::map<int, std::string> names;  // of the open descriptors
  int next_fd = 100;
  std::string failing;                // the first call whose line is this, or starts with it and a space, fails (EIO)
  std::optional<struct stat> target;  // what lstat finds at the path, when anything

  int result(const std::string& line) {
    lines.push_back(line);
    if (!failing.empty() && (line == failing || line.starts_with(failing + ' '))) {
      failing.clear();
      errno = EIO;
      return -1;
    }
    return 0;
  }
};

constexpr pid_t LOGGED_PROCESS = 4242;
constexpr std::uint64_t LOGGED_RANDOM = 0x0123'4567'89ab'cdefULL;

service::FileSystem logging_file_system(CallLog& log) {
  service::FileSystem system = service::system_file_system();
  system.open = [&log](const std::string& path, int flags, mode_t mode) {
    std::string line = "open " + path;
    for (const auto& [flag, name] : std::vector<std::pair<int, std::string>>{{O_WRONLY, "write"},
                                                                             {O_CREAT, "create"},
                                                                             {O_EXCL, "exclusive"},
                                                                             {O_NOFOLLOW, "nofollow"},
                                                                             {O_DIRECTORY, "directory"},
                                                                             {O_NONBLOCK, "nonblocking"}}) {
      if ((flags & flag) != 0) {
        line += ' ' + name;
      }
    }
    if ((flags & O_CREAT) != 0) {
      line += " mode " + std::to_string(mode);
    }
    if (log.result(line) != 0) {
      return -1;
    }
    log.names[log.next_fd] = path;
    return log.next_fd++;
  };
  system.close = [&log](int fd) { return log.result("close " + log.names[fd]); };
  system.write = [&log](int fd, const char* /*data*/, std::size_t size) -> ssize_t {
    return log.result("write " + log.names[fd] + ' ' + std::to_string(size)) == 0 ? static_cast<ssize_t>(size) : -1;
  };
  system.fsync = [&log](int fd) { return log.result("fsync " + log.names[fd]); };
  system.lstat = [&log](const std::string& path, struct stat& info) {
    static_cast<void>(log.result("lstat " + path));
    if (log.target) {
      info = *log.target;
      return 0;
    }
    errno = ENOENT;
    return -1;
  };
  system.fchmod = [&log](int fd, mode_t mode) {
    return log.result("fchmod " + log.names[fd] + ' ' + std::to_string(mode));
  };
  system.fchown = [&log](int fd, uid_t owner, gid_t group) {
    return log.result("fchown " + log.names[fd] + ' ' + std::to_string(owner) + ' ' + std::to_string(group));
  };
  system.rename = [&log](const std::string& from, const std::string& to) {
    return log.result("rename " + from + ' ' + to);
  };
  system.unlink = [&log](const std::string& path) { return log.result("unlink " + path); };
  system.list_folder = [&log](const std::string& folder, std::string_view prefix, std::vector<std::string>& /*names*/) {
    return log.result("list " + folder + ' ' + std::string(prefix));
  };
  system.process_id = [] { return LOGGED_PROCESS; };
  system.random_bits = [](std::uint64_t& bits) {
    bits = LOGGED_RANDOM;
    return 0;
  };
  return system;
}

void a_save_flushes_the_file_and_then_its_folder() {
  const std::size_t size = service::format_state(SAMPLE).size();
  struct Case {
    std::string path;
    std::string folder;  // the one flushed after the rename
  };
  const std::vector<Case> cases{{"/state", "/"}, {"state", "."}, {"/srv/app/state", "/srv/app"}};
  for (const Case& item : cases) {
    const Context context(item.path);
    CallLog log;
    service::write_state_file(item.path, SAMPLE, logging_file_system(log));
    const std::string temporary = item.path + ".tmp-4242-0123456789abcdef";
    check_eq(log.lines, std::vector<std::string>{
                            "lstat " + item.path,
                            "list " + item.folder + " state.tmp-",
                            "open " + temporary + " write create exclusive nofollow mode 420",
                            "write " + temporary + ' ' + std::to_string(size),
                            "fsync " + temporary,
                            "close " + temporary,
                            "rename " + temporary + ' ' + item.path,
                            "open " + item.folder + " directory",
                            "fsync " + item.folder,
                            "close " + item.folder,
                        });
  }

  // Replacing a file: its mode and owner go to the new one before anything is written.
  CallLog log;
  log.target.emplace();
  log.target->st_mode = S_IFREG | 0600;
  log.target->st_uid = 1001;
  log.target->st_gid = 1002;
  service::write_state_file("/srv/state", SAMPLE, logging_file_system(log));
  const std::vector<std::string> head(log.lines.begin(), log.lines.begin() + 5);
  check_eq(head, std::vector<std::string>{
                     "lstat /srv/state",
                     "list /srv state.tmp-",
                     "open /srv/state.tmp-4242-0123456789abcdef write create exclusive nofollow mode 420",
                     "fchown /srv/state.tmp-4242-0123456789abcdef 1001 1002",
                     "fchmod /srv/state.tmp-4242-0123456789abcdef 384",
                 });
}

void a_failed_call_fails_the_save_and_removes_the_temporary_file() {
  const std::string temporary = "/srv/state.tmp-4242-0123456789abcdef";
  const std::string write = "write " + temporary + ' ' + std::to_string(service::format_state(SAMPLE).size());
  const std::string rename = "rename " + temporary + " /srv/state";
  struct Case {
    std::string failing;
    std::string message;            // after "/srv/state: "
    std::vector<std::string> tail;  // the last calls made
  };
  const std::vector<Case> cases{
      {"write",
       "could not write the temporary file '" + temporary + "': Input/output error",
       {write, "unlink " + temporary, "close " + temporary}},
      {"fsync " + temporary,
       "could not flush the temporary file '" + temporary + "' to disk: Input/output error",
       {"fsync " + temporary, "unlink " + temporary, "close " + temporary}},
      {"close " + temporary,
       "could not close the temporary file '" + temporary + "': Input/output error",
       {"close " + temporary, "unlink " + temporary}},
      {"rename",
       "could not rename the temporary file '" + temporary + "' over it: Input/output error",
       {rename, "unlink " + temporary}},
      {"open /srv directory",
       "could not open its folder '/srv' to flush the rename: Input/output error",
       {rename, "open /srv directory"}},
      {"fsync /srv", "could not flush its folder '/srv' to disk: Input/output error", {"fsync /srv", "close /srv"}},
      {"open " + temporary,
       "could not create the temporary file '" + temporary + "': Input/output error",
       {"list /srv state.tmp-", "open " + temporary + " write create exclusive nofollow mode 420"}},
  };
  for (const Case& item : cases) {
    const Context context(item.failing);
    CallLog log;
    log.failing = item.failing;
    const service::FileSystem system = logging_file_system(log);
    check_eq(error_text([&] { service::write_state_file("/srv/state", SAMPLE, system); }),
             "/srv/state: " + item.message);
    check(log.lines.size() >= item.tail.size(), "enough calls");
    check_eq(std::vector<std::string>(log.lines.end() - static_cast<std::ptrdiff_t>(item.tail.size()), log.lines.end()),
             item.tail);
  }
}

void temporary_names_cannot_be_planted_or_predicted() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  // The names the old scheme used (PID-0 to PID-99) are of no consequence.
  const std::string own = std::to_string(::getpid());
  const std::string own_prefix = path + ".tmp-" + own + '-';
  for (int serial = 0; serial < 100; ++serial) {
    put_file(own_prefix + std::to_string(serial), "planted");
  }
  // A file and a link planted at the next random name: created exclusively, the writer takes
  // another name and touches neither.
  std::vector<std::uint64_t> draws{7, 8, 7, 9};
  service::FileSystem system = service::system_file_system();
  std::vector<std::string> created;
  system.random_bits = [&draws](std::uint64_t& bits) {
    bits = draws.front();
    draws.erase(draws.begin());
    return 0;
  };
  const auto real_open = system.open;
  system.open = [&](const std::string& name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
      created.push_back(name);
    }
    return real_open(name, flags, mode);
  };
  const std::string planted = path + ".tmp-" + own + "-0000000000000007";
  put_file(planted, "planted");
  const std::string elsewhere = folder.file("elsewhere");
  put_file(elsewhere, "elsewhere");
  service::write_state_file(path, SAMPLE, system);
  check_eq(file_text(planted), "planted", "the planted file was not written");
  std::filesystem::remove(planted);
  std::filesystem::create_symlink(elsewhere, planted);
  service::write_state_file(path, SAMPLE, system);
  check_eq(file_text(elsewhere), "elsewhere", "the planted link was not written through");
  check_eq(std::filesystem::is_symlink(planted), true);
  check_eq(service::read_state_file(path), std::optional<SavedState>(SAMPLE));
  check_eq(created, std::vector<std::string>{planted, path + ".tmp-" + own + "-0000000000000008", planted,
                                             path + ".tmp-" + own + "-0000000000000009"});

  // The real names: sixteen random hex digits, a new draw each save.
  std::vector<std::string> names;
  service::FileSystem watched = service::system_file_system();
  watched.rename = [&names](const std::string& from, const std::string& to) {
    names.push_back(from);
    return ::rename(from.c_str(), to.c_str());
  };
  service::write_state_file(path, SAMPLE, watched);
  service::write_state_file(path, SAMPLE, watched);
  check_eq(names.size(), 2U);
  for (const std::string& name : names) {
    check(name.starts_with(own_prefix) && name.size() == own_prefix.size() + 16 &&
              name.substr(own_prefix.size()).find_first_not_of("0123456789abcdef") == std::string::npos,
          name);
  }
  check(names[0] != names[1], "two saves draw two names");
}

void only_a_regular_file_is_read() {
  const ScratchFolder folder;
  const std::string fifo = folder.file("fifo");
  check_eq(::mkfifo(fifo.c_str(), 0600), 0, "the FIFO was made");
  const std::string directory = folder.file("directory");
  std::filesystem::create_directory(directory);
  const std::string link = folder.file("link");
  std::filesystem::create_symlink(fifo, link);
  struct Case {
    std::string path;
    std::string_view problem;
  };
  const std::vector<Case> cases{
      {fifo, ": a FIFO, not a regular file: not a runtime state file"},
      {link, ": a FIFO, not a regular file: not a runtime state file"},
      {directory, ": a directory, not a regular file: not a runtime state file"},
      {"/dev/null", ": a character device, not a regular file: not a runtime state file"},
  };
  // Refused before it is opened: a FIFO opened for reading would wait for a writer, a device
  // opened may act.
  service::FileSystem watched = service::system_file_system();
  std::vector<std::string> opened;
  watched.open = [&opened](const std::string& path, int flags, mode_t mode) {
    opened.push_back(path);
    return ::open(path.c_str(), flags, mode);
  };
  for (const Case& item : cases) {
    const Context context(item.path);
    check_eq(error_text([&] { static_cast<void>(service::read_state_file(item.path, watched)); }),
             item.path + std::string(item.problem));
  }
  check_eq(opened, std::vector<std::string>{}, "nothing was opened");
  // A FIFO swapped in after the path was examined: opened without waiting, and refused.
  service::FileSystem swapped = service::system_file_system();
  swapped.lstat = [](const std::string& /*path*/, struct stat& info) {
    info = {};
    info.st_mode = S_IFREG | 0600;
    return 0;
  };
  check_eq(error_text([&] { static_cast<void>(service::read_state_file(fifo, swapped)); }),
           fifo + ": a FIFO, not a regular file: not a runtime state file");
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  check_eq(::stat(path.c_str(), &info), 0, path);
  return info.st_mode & 07777;
}

void a_save_keeps_the_mode_and_the_link() {
  const ScratchFolder folder;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
    const std::string path = folder.file("state");
    service::write_state_file(path, {});
    check_eq(::chmod(path.c_str(), mode), 0);
    service::write_state_file(path, SAMPLE);
    check_eq(mode_of(path), mode);
    check_eq(service::read_state_file(path), std::optional<SavedState>(SAMPLE));
  }

  // A link to a file on another volume: that file is replaced in its own folder, the link kept;
  // a relative link and a chain of links are followed alike, and a dangling one makes its file.
  const std::string volume = folder.file("volume");
  std::filesystem::create_directory(volume);
  const std::string service_folder = folder.file("service");
  std::filesystem::create_directory(service_folder);
  const std::string link = service_folder + "/state";
  std::filesystem::create_symlink("../volume/state", link);
  const std::string chained = service_folder + "/chained";
  std::filesystem::create_symlink("state", chained);
  service::write_state_file(chained, SAMPLE);
  check(std::filesystem::is_symlink(link) && std::filesystem::is_symlink(chained), "the links are kept");
  check_eq(file_text(volume + "/state"), SAMPLE_TEXT);
  check_eq(::chmod((volume + "/state").c_str(), 0600), 0);
  SavedState newer = SAMPLE;
  newer.runtime.activity_count = 43;
  service::write_state_file(link, newer);
  check_eq(service::read_state_file(link), std::optional<SavedState>(newer));
  check_eq(mode_of(volume + "/state"), mode_t{0600});
  check_eq(folder.names(), std::vector<std::string>{"service", "state", "volume"});
  check_eq(std::vector<std::string>{std::filesystem::directory_iterator(volume)->path().filename().string()},
           std::vector<std::string>{"state"}, "the temporary file was made in the volume");
}

void a_save_removes_what_dead_writers_left() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  constexpr pid_t DEAD = 999'999;
  const std::string own = std::to_string(::getpid());
  const std::vector<std::string> kept{
      "other.tmp-999999-1f",                     // another file's
      "state.tmp-" + own + "-00000000000000aa",  // this process's, in a save of its own
      "state.tmp-1-0",                           // a live writer's
      "state.tmp-999999-xyz",                    // not a temporary name
      "state.tmp-999999-",
      "state.tmp-0-1",
      "state.unreadable-20260609T101320Z",
  };
  const std::vector<std::string> removed{"state.tmp-999999-0123456789abcdef", "state.tmp-999999-17"};
  for (const std::string& name : kept) {
    put_file(folder.file(name), "x");
  }
  for (const std::string& name : removed) {
    put_file(folder.file(name), "x");
  }
  service::FileSystem system = service::system_file_system();
  system.process_runs = [](pid_t process) { return process != DEAD; };
  service::write_state_file(path, SAMPLE, system);
  std::vector<std::string> expected = kept;
  expected.emplace_back("state");
  std::sort(expected.begin(), expected.end());
  check_eq(folder.names(), expected);
}

void an_unreadable_file_is_set_aside_under_a_name_that_says_so() {
  const ScratchFolder folder;
  const std::string path = folder.file("state");
  manual_clock::set(SYNCED_AT);
  const std::string damaged = "service-runtime-state 1\nsynced maybe\n";
  put_file(path, damaged);
  check_throws<StateFileError>([&] { static_cast<void>(service::read_state_file(path)); });
  check_eq(service::set_aside_state_file(path), path + ".unreadable-20260609T101320Z");
  put_file(path, "second");
  check_eq(service::set_aside_state_file(path), path + ".unreadable-20260609T101320Z-2", "never over another");
  manual_clock::set(SYNCED_AT + Duration(0, 100));
  put_file(path, "third");
  check_eq(service::set_aside_state_file(path), path + ".unreadable-20260609T101320.0000001Z");
  check_eq(file_text(path + ".unreadable-20260609T101320Z"), damaged, "kept as it was");
  check_eq(service::read_state_file(path), std::optional<SavedState>(), "a fresh start");
  check_eq(error_text([&] { static_cast<void>(service::set_aside_state_file(path)); }),
           path + ": could not set it aside: No such file or directory");

  // Through a link, the file it names is set aside in its own folder, and the link kept.
  const std::string target = folder.file("target");
  put_file(target, damaged);
  const std::string link = folder.file("link");
  std::filesystem::create_symlink("target", link);
  manual_clock::set(SYNCED_AT);
  check_eq(service::set_aside_state_file(link), target + ".unreadable-20260609T101320Z");
  check(std::filesystem::is_symlink(link), "the link is kept");
  service::write_state_file(link, SAMPLE);
  check_eq(file_text(target), SAMPLE_TEXT);
}

void the_decorrelated_jitters_growth_survives_a_restart() {
  // One run failing four times in a row, against one stopped after two and restarted from its
  // file: with one generator sequence, both wait the same intervals.
  struct Counter {
    using result_type = std::uint64_t;  // NOLINT(readability-identifier-naming): the standard's name
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }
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
    ServiceRuntime runtime;
    SyncLoop loop = failing_loop(runtime, random, 2, resumed);
    static_cast<void>(loop.run());
    service::write_state_file(path, loop.state());
    resumed.pop_back();  // the wait the stop ended
  }
  ServiceRuntime runtime;
  SyncLoop loop = failing_loop(runtime, random, 4, resumed);
  loop.restore(*service::read_state_file(path));
  check(loop.state().jitter.previous_delay > Duration::ZERO, "a delay was saved");
  static_cast<void>(loop.run());
  check_eq(resumed, straight);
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
    {.name = "reader_reads_versions_1_and_2_and_refuses_the_others",
     .function = reader_reads_versions_1_and_2_and_refuses_the_others},
    {.name = "checksum_catches_a_damaged_text", .function = checksum_catches_a_damaged_text},
    {.name = "writer_refuses_what_the_reader_would", .function = writer_refuses_what_the_reader_would},
    {.name = "a_save_flushes_the_file_and_then_its_folder", .function = a_save_flushes_the_file_and_then_its_folder},
    {.name = "a_failed_call_fails_the_save_and_removes_the_temporary_file",
     .function = a_failed_call_fails_the_save_and_removes_the_temporary_file},
    {.name = "temporary_names_cannot_be_planted_or_predicted",
     .function = temporary_names_cannot_be_planted_or_predicted},
    {.name = "only_a_regular_file_is_read", .function = only_a_regular_file_is_read},
    {.name = "a_save_keeps_the_mode_and_the_link", .function = a_save_keeps_the_mode_and_the_link},
    {.name = "a_save_removes_what_dead_writers_left", .function = a_save_removes_what_dead_writers_left},
    {.name = "an_unreadable_file_is_set_aside_under_a_name_that_says_so",
     .function = an_unreadable_file_is_set_aside_under_a_name_that_says_so},
    {.name = "the_decorrelated_jitters_growth_survives_a_restart",
     .function = the_decorrelated_jitters_growth_survives_a_restart},
    {.name = "restored_runtime_answers_from_its_saved_sync", .function = restored_runtime_answers_from_its_saved_sync},
    {.name = "restore_brings_the_interval_into_the_bounds", .function = restore_brings_the_interval_into_the_bounds},
    {.name = "inconsistent_runtime_state_is_refused_unchanged",
     .function = inconsistent_runtime_state_is_refused_unchanged},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
