// Tests that interfere with the run itself: they raise terminating signals, close the
// harness's descriptors, forge a child's result or take its record's descriptor, leave processes
// behind or move them out of reach. run_life_check.py runs them one at a time, in both modes
// where it applies, and checks the verdict, the reports and what is left running from outside.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "service/harness/harness.hpp"
#include "service/harness/temp_dir.hpp"

namespace {

using service::harness::check_eq;

constexpr auto LONG_SLEEP = std::chrono::seconds(120);
constexpr int HIGHEST_FD = 1024;

void passes() { check_eq(1, 1); }

void writes_to_a_closed_pipe() {
  int ends[2];
  check_eq(::pipe(ends), 0);
  ::close(ends[0]);
  static_cast<void>(::write(ends[1], "x", 1));  // the reader is gone: SIGPIPE
}

void leaves_an_alarm_armed() {
  ::alarm(1);
  std::this_thread::sleep_for(LONG_SLEEP);
}

void raises_sigusr1() { std::raise(SIGUSR1); }

// Room for the harness's own small files, not for this one's second write.
constexpr rlim_t FILE_SIZE_LIMIT = rlim_t{64} * 1024;

void exceeds_the_file_size_limit() {
  const rlimit limit{.rlim_cur = FILE_SIZE_LIMIT, .rlim_max = RLIM_INFINITY};
  check_eq(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string path = (service::harness::temp_dir() / "big").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  const std::string block(FILE_SIZE_LIMIT, 'x');
  static_cast<void>(::write(fd, block.data(), block.size()));
  static_cast<void>(::write(fd, "x", 1));  // past the limit: SIGXFSZ
}

// Says "ready" on standard error, then passes a moment later: an outside signal arrives meanwhile.
void waits_a_moment() {
  std::fputs("ready\n", stderr);
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

// Says "ready" on standard error, then goes on for a while, saying "asked to stop" at each
// SIGTERM: its isolated parent has handled a stop signal once this is said.
constexpr auto KEEPS_GOING = std::chrono::seconds(20);
constexpr char ASKED_TO_STOP[] = "asked to stop\n";

void keeps_going_after_sigterm() {
  std::signal(SIGTERM, [](int /*signal*/) {
    static_cast<void>(::write(STDERR_FILENO, ASKED_TO_STOP, sizeof ASKED_TO_STOP - 1));
  });
  std::fputs("ready\n", stderr);
  std::this_thread::sleep_for(KEEPS_GOING);
}

// As a program that starts a daemon does: every inherited descriptor closed, then a file of
// its own, which must hold only what the test wrote.
void closes_inherited_descriptors() {
  for (int fd = 3; fd < HIGHEST_FD; ++fd) {
    ::close(fd);
  }
  const std::string path = (service::harness::temp_dir() / "data").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  static_cast<void>(::write(fd, "mine", 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // other tests end meanwhile
  std::string read(64, '\0');
  const ssize_t size = ::pread(fd, read.data(), read.size(), 0);
  read.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  std::fprintf(stderr, "the data file holds %zu bytes\n", read.size());
  check_eq(read, std::string("mine"));
}

// The descriptor an isolated child writes its result record to.
constexpr int RECORD_FD = 3;

// Puts a file of its own (RUN_LIFE_OWN_FILE) on the record's descriptor: the record must not
// land in it.
void puts_its_file_on_the_record_descriptor() {
  const char* path = std::getenv("RUN_LIFE_OWN_FILE");
  check_eq(path != nullptr, true, "RUN_LIFE_OWN_FILE is set");
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check_eq(::dup2(fd, RECORD_FD), RECORD_FD);
  ::close(fd);
  constexpr std::string_view OWN = "mine";
  check_eq(::write(RECORD_FD, OWN.data(), OWN.size()), static_cast<ssize_t>(OWN.size()));
}

// Says "ready" and its process id on standard error, then waits for a line on standard input:
// meanwhile a process from outside joins its process group.
void waits_for_a_line() {
  std::fprintf(stderr, "ready %ld\n", static_cast<long>(::getpid()));
  std::string line;
  std::getline(std::cin, line);
}

// A result record as a child would write it, without the token.
void forges_a_record() {
  constexpr std::string_view RECORD =
      "service-harness-result 4\ntoken 00000000000000000000000000000000\noutcome passed\nelapsed 1\n"
      "failures 0\nreason 0\n\ncause 0\n\nleftover 0\n\nshown 1\naccount 0\nend\n";
  static_cast<void>(::write(RECORD_FD, RECORD.data(), RECORD.size()));
  ::_exit(0);
}

// The opening of a record of the version RUN_LIFE_RECORD_VERSION names, as a harness of that
// version would send it.
void sends_a_record_of_another_version() {
  const char* version = std::getenv("RUN_LIFE_RECORD_VERSION");
  const std::string opening = "service-harness-result " + std::string(version != nullptr ? version : "3") + "\n";
  static_cast<void>(::write(RECORD_FD, opening.data(), opening.size()));
  ::_exit(0);
}

// The pid of a process the test started, for the check to look for.
void note_pid(pid_t pid) {
  if (const char* path = std::getenv("RUN_LIFE_PID_FILE")) {
    std::ofstream(path, std::ios::app) << pid << '\n';
  }
}

// A daemon: started twice removed, in a session of its own, and left running.
void starts_a_daemon() {
  const pid_t first = ::fork();
  if (first == 0) {
    const pid_t daemon = ::fork();
    if (daemon == 0) {
      ::setsid();
      ::sleep(120);
    }
    note_pid(daemon);
    ::_exit(0);
  }
  ::waitpid(first, nullptr, 0);
}

// Leaves its own process group, then hangs: --timeout must end it anyway.
void leaves_its_process_group() {
  check_eq(::setpgid(0, ::getpgid(::getppid())), 0);
  std::this_thread::sleep_for(LONG_SLEEP);
}

// Starts a process in a session of its own and waits for it: --timeout ends both.
void waits_for_a_process_in_another_session() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::sleep(120);
    ::_exit(0);
  }
  note_pid(child);
  ::waitpid(child, nullptr, 0);
}

// A grandchild sleeping while the test waits: the parent of the run is then killed.
void sleeps_with_a_grandchild() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::sleep(120);
    ::_exit(0);
  }
  note_pid(child);
  std::cout << "ready" << std::endl;
  std::this_thread::sleep_for(LONG_SLEEP);
}

const std::string& long_name() {
  static const std::string NAME = "life_has_a_long_name_" + std::string(std::size_t{200} * 1024, 'x');
  return NAME;
}

// Changes directory, then asks for its temporary directory: a relative TEST_TMPDIR still means
// the directory it named when the run started.
void changes_directory_first() {
  check_eq(::chdir("/"), 0);
  std::fprintf(stderr, "temporary directory: %s\n", service::harness::temp_dir().c_str());
}

// Ignores SIGTERM, as some servers under test do, with a grandchild sleeping: the parent of the
// run is then killed.
void ignores_sigterm_with_a_grandchild() {
  std::signal(SIGTERM, SIG_IGN);
  note_pid(::getpid());
  sleeps_with_a_grandchild();
}

// A forked copy of the test dies by SIGPIPE, as a forked server writing to a closed socket
// does: only the copy ends, and the run's reports never hear of it.
void forks_a_copy_that_gets_sigpipe() {
  const pid_t copy = ::fork();
  if (copy == 0) {
    writes_to_a_closed_pipe();
    ::_exit(0);
  }
  int status = 0;
  check_eq(::waitpid(copy, &status, 0), copy);
  check_eq(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGPIPE);
}

// A program the test runs inherits no descriptor of the harness's.
void runs_a_program() { check_eq(std::system("for fd in 3 4 5; do [ ! -e /proc/self/fd/$fd ] || exit 1; done"), 0); }

// Files three levels down in the test's temporary directory, which whatever removes it must go through.
void fill_temporary_directory() {
  const std::filesystem::path deepest = service::harness::temp_dir() / "a" / "b" / "c";
  std::filesystem::create_directories(deepest);
  std::ofstream(service::harness::temp_dir() / "top") << "top";
  std::ofstream(deepest / "bottom") << "bottom";
}

void fills_its_directory_and_crashes() {
  fill_temporary_directory();
  std::abort();
}

void fills_its_directory_and_exits() {
  fill_temporary_directory();
  std::exit(0);
}

void fills_its_directory_and_fails() {
  fill_temporary_directory();
  check_eq(1, 2);
}

// Killed only by SIGKILL once it is past its deadline; on threads, abandoned as it hangs.
void fills_its_directory_and_ignores_sigterm() {
  fill_temporary_directory();
  std::signal(SIGTERM, SIG_IGN);
  std::this_thread::sleep_for(LONG_SLEEP);
}

// The directory the run writes its reports into, which the test takes from under it.
std::filesystem::path report_directory() {
  const char* path = std::getenv("RUN_LIFE_REPORT_DIR");
  check_eq(path != nullptr, true);
  return path;
}

void removes_the_report_directory() { check_eq(std::filesystem::remove_all(report_directory()) > 0, true); }

void removes_the_report_directory_and_crashes() {
  removes_the_report_directory();
  std::abort();
}

// Another file where the log file was, as a second run writing the same log would leave.
void replaces_the_log_file() {
  const std::filesystem::path log = report_directory() / "log";
  check_eq(std::filesystem::remove(log), true);
  std::ofstream(log) << "another run's log\n";
}

void naps() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

void crashes_a_moment_later() {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::abort();
}

volatile std::sig_atomic_t own_handler_ran = 0;

void raises_sigusr1_for_its_program() {
  std::raise(SIGUSR1);
  check_eq(static_cast<int>(own_handler_ran), 1);
}

void exits_nonzero_after_passing() {
  std::atexit([] { std::_Exit(3); });
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own handler, installed before the run: the run leaves it alone.
  if (std::getenv("RUN_LIFE_OWN_HANDLER") != nullptr) {
    std::signal(SIGUSR1, [](int /*signal*/) { own_handler_ran = 1; });
  }
  // A helper the program starts before the run, which no test started: it outlives the run.
  pid_t helper = -1;
  if (std::getenv("RUN_LIFE_HELPER") != nullptr) {
    helper = ::fork();
    if (helper == 0) {
      ::sleep(120);
      ::_exit(0);
    }
  }
  const service::harness::TestDescriptor tests[] = {
      {.name = "life_changes_directory_first", .function = changes_directory_first},
      {.name = "life_closes_inherited_descriptors", .function = closes_inherited_descriptors},
      {.name = "life_crashes_a_moment_later", .function = crashes_a_moment_later},
      {.name = "life_exceeds_the_file_size_limit", .function = exceeds_the_file_size_limit},
      {.name = "life_exits_nonzero_after_passing", .function = exits_nonzero_after_passing},
      {.name = "life_fills_its_directory_and_crashes", .function = fills_its_directory_and_crashes},
      {.name = "life_fills_its_directory_and_exits", .function = fills_its_directory_and_exits},
      {.name = "life_fills_its_directory_and_fails", .function = fills_its_directory_and_fails},
      {.name = "life_fills_its_directory_and_ignores_sigterm", .function = fills_its_directory_and_ignores_sigterm},
      {.name = "life_forges_a_record", .function = forges_a_record},
      {.name = "life_sends_a_record_of_another_version", .function = sends_a_record_of_another_version},
      {.name = "life_forks_a_copy_that_gets_sigpipe", .function = forks_a_copy_that_gets_sigpipe},
      {.name = long_name().c_str(), .function = passes},
      {.name = "life_ignores_sigterm_with_a_grandchild", .function = ignores_sigterm_with_a_grandchild},
      {.name = "life_keeps_going_after_sigterm", .function = keeps_going_after_sigterm},
      {.name = "life_leaves_an_alarm_armed", .function = leaves_an_alarm_armed},
      {.name = "life_leaves_its_process_group", .function = leaves_its_process_group},
      {.name = "life_naps", .function = naps},
      {.name = "life_passes", .function = passes},
      {.name = "life_passes_too", .function = passes},
      {.name = "life_puts_its_file_on_the_record_descriptor", .function = puts_its_file_on_the_record_descriptor},
      {.name = "life_raises_sigusr1", .function = raises_sigusr1},
      {.name = "life_raises_sigusr1_for_its_program", .function = raises_sigusr1_for_its_program},
      {.name = "life_removes_the_report_directory", .function = removes_the_report_directory},
      {.name = "life_removes_the_report_directory_and_crashes", .function = removes_the_report_directory_and_crashes},
      {.name = "life_replaces_the_log_file", .function = replaces_the_log_file},
      {.name = "life_runs_a_program", .function = runs_a_program},
      {.name = "life_sleeps_with_a_grandchild", .function = sleeps_with_a_grandchild},
      {.name = "life_starts_a_daemon", .function = starts_a_daemon},
      {.name = "life_waits_a_moment", .function = waits_a_moment},
      {.name = "life_waits_for_a_line", .function = waits_for_a_line},
      {.name = "life_waits_for_a_process_in_another_session", .function = waits_for_a_process_in_another_session},
      {.name = "life_writes_to_a_closed_pipe", .function = writes_to_a_closed_pipe},
  };
  const int status = service::harness::run_all(tests, argc, argv);
  if (helper > 0) {
    std::fprintf(stderr, "the helper %s\n", ::waitpid(helper, nullptr, WNOHANG) == 0 ? "outlived the run" : "is gone");
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
  }
  return status;
}
