#include "service/harness/death.hpp"

#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "authoring/extended_regex.hpp"
#include "authoring/report_kind.hpp"
#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "run/processes/child.hpp"
#include "run/processes/death_child.hpp"
#include "run/processes/protocol.hpp"
#include "run/processes/spawn.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/exit_status.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

using Clock = std::chrono::steady_clock;

// The end of the child's standard error that is searched for the pattern, and the end of it
// that a report shows; a record is bounded as the error is.
constexpr std::size_t STDERR_KEPT = std::size_t{64} * 1024;
constexpr std::size_t STDERR_SHOWN = 4096;
constexpr int LARGEST_EXIT_STATUS = 255;
// How often a child is looked at while a process it started holds its pipes open, how soon
// once both are closed, and how long its pipes are still read after it ended.
constexpr int REAP_INTERVAL_MS = 50;
constexpr int CLOSED_INTERVAL_MS = 1;
constexpr std::chrono::milliseconds DRAIN_GRACE{200};
constexpr std::string_view INDENT = "    ";
constexpr const char* TEMP_BASE_VARIABLE = "TEST_TMPDIR";
// Of the child's token, in the name of its temporary base: enough to tell two children apart.
constexpr std::size_t TOKEN_DIGITS_IN_NAME = 8;

// What the parent saw of its child.
struct Seen {
  std::optional<isolation::Ended> ended;  // nothing: it could not be waited for
  isolation::DeathRecord record;
  std::string stderr_tail;  // the last STDERR_KEPT bytes
  std::uint64_t stderr_bytes = 0;
};

std::string statement_text(std::uint64_t statement) { return "death statement " + decimal_text(statement); }

std::string signal_text(int signal) {
  std::string text;
  platform::append_signal_name(text, signal);
  return text;
}

// Why `expected` can hold for no child at all, if it cannot.
std::optional<std::string> never_holds(ExitPredicate expected) {
  const int number = expected.number();
  switch (expected.kind()) {
    case ExitPredicate::Kind::ExitedWith:
      if (number < 0 || number > LARGEST_EXIT_STATUS) {
        return "exited_with(" + decimal_text(number) + ") can never hold: an exit status is 0 to 255";
      }
      return std::nullopt;
    case ExitPredicate::Kind::KilledBy:
      if (number < 1 || number >= NSIG) {
        return "killed_by(" + decimal_text(number) + ") can never hold: no signal has that number";
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// "exit with status 3", "be killed by signal SIGABRT", and the pattern.
std::string predicted(ExitPredicate expected, std::string_view pattern) {
  std::string text = expected.kind() == ExitPredicate::Kind::ExitedWith
                         ? "exit with status " + decimal_text(expected.number())
                         : "be killed by signal " + signal_text(expected.number());
  if (!pattern.empty()) {
    text += " and its stderr to match " + quoted_text(pattern, '"');
  }
  return text;
}

std::string ended_text(const isolation::Ended& ended) {
  return ended.by_signal ? "it was killed by signal " + signal_text(ended.number)
                         : "it exited with status " + decimal_text(ended.number);
}

// `text` with every line but the first indented, below a label.
void append_indented(std::string& out, std::string_view text) {
  while (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += '\n';
    out += INDENT;
    out += text.substr(start, end - start);
    start = end + 1;
  }
}

void append_stderr(std::string& out, const Seen& seen) {
  if (seen.stderr_bytes == 0) {
    out += "\n  stderr: (empty)";
    return;
  }
  std::string_view shown = seen.stderr_tail;
  if (shown.size() > STDERR_SHOWN) {
    const bool at_a_line = shown[shown.size() - STDERR_SHOWN - 1] == '\n';
    shown.remove_prefix(shown.size() - STDERR_SHOWN);
    // The cut line's end is left out when whole lines follow it; a character is never cut.
    if (const std::size_t line_end = shown.find('\n');
        !at_a_line && line_end != std::string_view::npos && line_end + 1 < shown.size()) {
      shown.remove_prefix(line_end + 1);
    }
    while (!shown.empty() && text::is_continuation_byte(shown.front())) {
      shown.remove_prefix(1);
    }
  }
  out += "\n  stderr (";
  if (shown.size() < seen.stderr_bytes) {
    out += "the last " + decimal_text(shown.size()) + " of ";
  }
  out += decimal_text(seen.stderr_bytes) + " bytes):";
  append_indented(out, shown);
}

void keep_tail(std::string& kept, std::size_t limit) {
  if (kept.size() > limit) {
    kept.erase(0, kept.size() - limit);
  }
}

// Reads the child's standard error and record until it has ended and both pipes are closed, or
// a process it started holds them open past the grace.
void watch(pid_t pid, int stderr_fd, int record_fd, Seen& seen, std::string& record) {
  Clock::time_point drain_until = Clock::time_point::max();
  while (!seen.ended || ((stderr_fd >= 0 || record_fd >= 0) && Clock::now() < drain_until)) {
    std::array<pollfd, 2> watched{};
    std::size_t count = 0;
    for (const int fd : {stderr_fd, record_fd}) {
      if (fd >= 0) {
        watched.at(count++) = {.fd = fd, .events = POLLIN, .revents = 0};
      }
    }
    const int timeout =
        seen.ended ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(drain_until - Clock::now()).count())
        : count == 0 ? CLOSED_INTERVAL_MS
                     : REAP_INTERVAL_MS;
    static_cast<void>(::poll(watched.data(), count, std::max(timeout, 0)));
    if (stderr_fd >= 0) {
      const std::size_t before = seen.stderr_tail.size();
      const bool open = isolation::read_available(stderr_fd, seen.stderr_tail);
      seen.stderr_bytes += seen.stderr_tail.size() - before;
      keep_tail(seen.stderr_tail, STDERR_KEPT);
      if (!open) {
        platform::close_fd(stderr_fd);
      }
    }
    if (record_fd >= 0 && (!isolation::read_available(record_fd, record) || record.size() > STDERR_KEPT)) {
      platform::close_fd(record_fd);
    }
    if (!seen.ended) {
      seen.ended = isolation::reap(pid);
      if (seen.ended) {
        isolation::signal_group(pid, SIGKILL);  // what the callable started goes with it
        drain_until = Clock::now() + DRAIN_GRACE;
      } else if (stderr_fd < 0 && record_fd < 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
        break;  // reaped by someone else: a test that waits for any child
      }
    }
  }
  platform::close_fd(stderr_fd);
  platform::close_fd(record_fd);
}

// The child's own temporary directory base, gone with it: what its run of the test leaves
// there (a callable that dies leaves its test's directory) is removed.
class ChildTempBase {
 public:
  explicit ChildTempBase(std::string_view token) {
    const std::optional<std::string> configured = platform::env_value(TEMP_BASE_VARIABLE);
    std::error_code error;
    const std::filesystem::path base =
        configured ? std::filesystem::path(*configured) : std::filesystem::temp_directory_path(error);
    // Absolute, so that a test changing directory meanwhile moves nothing.
    path_ = std::filesystem::absolute(base, error) / ("death." + decimal_text(platform::process_id()) + '.' +
                                                      std::string(token.substr(0, TOKEN_DIGITS_IN_NAME)));
    std::filesystem::create_directories(path_, error);
  }
  ~ChildTempBase() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ChildTempBase(const ChildTempBase&) = delete;
  ChildTempBase& operator=(const ChildTempBase&) = delete;
  ChildTempBase(ChildTempBase&&) = delete;
  ChildTempBase& operator=(ChildTempBase&&) = delete;

  [[nodiscard]] std::string text() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::vector<std::string> child_environment(const std::string& temp_base) {
  std::vector<std::string> environment = platform::environment();
  const std::string temp_prefix = std::string(TEMP_BASE_VARIABLE) + '=';
  const std::string child_prefix = std::string(isolation::CHILD_VARIABLE) + '=';
  std::erase_if(environment, [&](const std::string& variable) {
    return variable.starts_with(temp_prefix) || variable.starts_with(child_prefix);
  });
  environment.push_back(temp_prefix + temp_base);
  environment.push_back(child_prefix + std::string(isolation::CHILD_PROTOCOL));
  return environment;
}

// Starts the child for `statement` of `test` and watches it to its end; the errno when it could
// not be started.
int run_child(std::string_view test, std::uint64_t statement, Seen& seen) {
  const std::string executable = isolation::self_executable();
  if (executable.empty()) {
    return ENOENT;
  }
  const isolation::ChildRequest request{
      .token = isolation::new_token(), .test = std::string(test), .death_statement = statement};
  const ChildTempBase temp_base(request.token);
  std::string said;
  isolation::write_request(said, request);
  isolation::Pipe stderr_pipe;
  isolation::Pipe record_pipe;
  int asked = isolation::make_memory_file(said);
  int error = asked < 0 ? -asked : isolation::make_pipe(stderr_pipe);
  error = error != 0 ? error : isolation::make_pipe(record_pipe);
  pid_t pid = -1;
  if (error == 0) {
    const isolation::SpawnRequest spawned{.path = executable,
                                          .arguments = {executable},
                                          .environment = child_environment(temp_base.text()),
                                          .output = stderr_pipe.write,
                                          .result = record_pipe.write,
                                          .request = asked};
    error = isolation::spawn(spawned, pid);
  }
  platform::close_fd(asked);
  platform::close_fd(stderr_pipe.write);
  platform::close_fd(record_pipe.write);
  if (error != 0) {
    platform::close_fd(stderr_pipe.read);
    platform::close_fd(record_pipe.read);
    return error;
  }
  std::string record;
  watch(pid, stderr_pipe.read, record_pipe.read, seen, record);
  seen.record = isolation::read_death_record(record, request.token);
  return 0;
}

// How the child's end differs from the prediction, for the report's first line, and lines to
// add below it.
struct Difference {
  std::string what;
  std::string more{};
};

std::optional<Difference> how_it_differs(const Seen& seen, ExitPredicate expected, const ExtendedRegex* pattern) {
  using isolation::DeathStage;
  switch (seen.record.stage) {
    case DeathStage::NoRecord:
      return Difference{"the child ended before it reached the statement: " +
                        (seen.ended ? ended_text(*seen.ended) : std::string("it could not be waited for"))};
    case DeathStage::NotReached: {
      // "failed:" and its report, "passed", or "ignored: REASON".
      const std::string_view detail = seen.record.detail;
      const std::size_t line_end = std::min(detail.find('\n'), detail.size());
      Difference difference{
          "the child's run of the test ended before it reached the statement, which it must reach as the parent "
          "did",
          "\n  in the child the test " + std::string(detail.substr(0, line_end))};
      if (line_end < detail.size()) {
        append_indented(difference.more, detail.substr(line_end + 1));
      }
      return difference;
    }
    case DeathStage::Returned: return Difference{"the callable returned: the child did not die"};
    case DeathStage::Threw: return Difference{"the callable threw " + seen.record.detail + ": the child did not die"};
    case DeathStage::Reached: break;
  }
  if (!seen.ended) {
    return Difference{"the child could not be waited for: something else waited for it"};
  }
  if (!expected.holds(seen.ended->by_signal, seen.ended->number)) {
    return Difference{ended_text(*seen.ended)};
  }
  if (pattern != nullptr && !pattern->found_in(seen.stderr_tail)) {
    return Difference{"its stderr has no match for the pattern"};
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

bool run_death_statement(Severity severity, DeathCall call, void* callable, ExitPredicate expected,
                         std::string_view stderr_pattern, Message message, SourceLocation where,
                         std::string_view quoted) {
  RunningTest* test = current_role().test;
  if (test == nullptr) {
    report_plain_of(FailureKind::DeathStatement, severity,
                    "a death statement runs only in a test, on its thread or one it started", message, where);
    return false;
  }
  const std::uint64_t statement = ++test->death_statements;
  if (const std::optional<std::uint64_t> target = isolation::death_target()) {
    if (statement == *target) {
      isolation::die_here(call, callable);
    }
    if (statement > *target) {  // the callable's own, or one on another thread meanwhile
      std::fprintf(stderr, "error: %s was reached while the callable of %s ran; death statements do not nest\n",
                   statement_text(statement).c_str(), statement_text(*target).c_str());
      platform::end_process_now(EXIT_TESTS_FAILED);
    }
    return true;  // an earlier one: it passed in the parent, or the test went on after it
  }
  const std::string name = quoted.empty() ? statement_text(statement) : "death statement `" + std::string(quoted) + '`';
  if (const std::optional<std::string> reason = never_holds(expected)) {
    report_plain_of(FailureKind::DeathStatement, severity, joined({name, ": ", *reason}), message, where);
    return false;
  }
  std::optional<ExtendedRegex> pattern;
  if (!stderr_pattern.empty()) {
    auto compiled = ExtendedRegex::compile(stderr_pattern);
    if (auto* reason = std::get_if<std::string>(&compiled)) {
      report_plain_of(FailureKind::DeathStatement, severity,
                      joined({name, ": the pattern ", quoted_text(stderr_pattern, '"'),
                              " is not an extended regular expression: ", *reason}),
                      message, where);
      return false;
    }
    pattern.emplace(std::move(std::get<ExtendedRegex>(compiled)));
  }
  Seen seen;
  if (const int error = run_child(test->test->name.text, statement, seen); error != 0) {
    report_plain_of(FailureKind::DeathStatement, severity,
                    joined({name, ": the child could not be started: ", platform::error_text(error)}), message, where);
    return false;
  }
  const std::optional<Difference> differs = how_it_differs(seen, expected, pattern ? &*pattern : nullptr);
  if (!differs) {
    return true;
  }
  // The message closes the first line, as a check's own does; the lines about the child follow.
  std::string lines = differs->more;
  append_stderr(lines, seen);
  report_plain_of(
      FailureKind::DeathStatement, severity,
      joined({name, ": expected the child to ", predicted(expected, stderr_pattern), ", but ", differs->what}), message,
      where, std::move(lines));
  return false;
}

}  // namespace detail
}  // namespace service::harness
