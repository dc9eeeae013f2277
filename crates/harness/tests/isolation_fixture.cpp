// Tests that only a process of their own survives: they end the process quietly, fork, move the
// standard descriptors, overflow a plain thread's stack, take the crash signals away, run out of
// memory, print around the capture, hang in a thread_local destructor, pass only on a later try,
// print unflushed just before dying, look for their own request, ignore SIGTERM, or write after
// their record. isolation_check.py runs them with --isolate and checks that each fails only
// itself.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/harness/harness.hpp"

namespace {

using service::harness::check_eq;

void passes() { check_eq(1, 1); }

void fails() {
  std::cout << "the failing test's output\n";
  check_eq(1, 2);
}

void exits_quietly() {
  std::cout << "output before _exit" << std::endl;
  ::_exit(0);
}

// The forked copy returns into the harness, or exits; only the test's own process reports.
void forks_and_the_copy_returns() {
  const pid_t copy = ::fork();
  if (copy == 0) {
    return;
  }
  int status = 0;
  ::waitpid(copy, &status, 0);
}

void forks_and_the_copy_exits() {
  const pid_t copy = ::fork();
  if (copy == 0) {
    std::exit(0);
  }
  int status = 0;
  ::waitpid(copy, &status, 0);
}

void moves_its_standard_descriptors() {
  std::cout << "before the move" << std::endl;
  const int nowhere = ::open("/dev/null", O_WRONLY);
  ::dup2(nowhere, STDOUT_FILENO);
  ::dup2(nowhere, STDERR_FILENO);
  check_eq(3, 4);
}

volatile int depth_limit = 1 << 30;

int recurse(int depth) {
  volatile char frame[1024] = {};  // stack to burn
  frame[0] = static_cast<char>(depth);
  return depth < depth_limit ? recurse(depth + 1) + frame[0] : frame[0];
}

void overflows_a_plain_threads_stack() {
  std::thread([] { static_cast<void>(recurse(0)); }).join();
}

void resets_the_crash_signals() {
  std::signal(SIGSEGV, SIG_DFL);
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void aborts() {
  std::cout << "output before abort" << std::endl;
  std::abort();
}

void calls_exit() { std::exit(0); }

// A real-time signal has no name; its default action ends the process.
void raises_a_signal_without_a_name() { std::raise(SIGRTMIN + 1); }

void fails_on_a_plain_thread() {
  std::thread([] { check_eq(std::string("from a plain thread"), "expected"); }).join();
}

// Under a limit of its own, allocating until memory runs out.
void runs_out_of_memory() {
  constexpr rlim_t LIMIT = rlim_t{512} << 20;
  const rlimit limit{.rlim_cur = LIMIT, .rlim_max = LIMIT};
  ::setrlimit(RLIMIT_AS, &limit);
  // Reserved, not written: the limit is reached as fast on a loaded machine as on an idle one.
  std::vector<std::string> hoard;
  for (;;) {
    hoard.emplace_back().reserve(std::size_t{64} << 20);
  }
}

void prints_around_the_capture() {
  std::printf("printed with printf\n");
  std::cout << "printed to std::cout" << std::endl;
  std::fflush(stdout);
  check_eq(std::system("echo printed by a child process"), 0);
}

struct NeverDestroyed {
  NeverDestroyed() = default;
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  NeverDestroyed(NeverDestroyed&&) = delete;
  NeverDestroyed& operator=(NeverDestroyed&&) = delete;
  ~NeverDestroyed() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  void touch() const noexcept {}
};

void hangs_in_a_thread_local_destructor() {
  thread_local const NeverDestroyed STUCK;
  STUCK.touch();
}

// The tries made before this one, counted in the file `counter` in ISOLATION_COUNT_DIR, which
// then counts this one too.
int earlier_tries(std::string_view counter) {
  const char* directory = std::getenv("ISOLATION_COUNT_DIR");
  check_eq(directory != nullptr, true, "ISOLATION_COUNT_DIR is set");
  const std::string path = std::string(directory) + "/" + std::string(counter);
  int tries = 0;
  std::ifstream(path) >> tries;
  std::ofstream(path) << tries + 1;
  return tries;
}

// Fails on its first try and passes on the second.
void passes_on_the_second_try() { check_eq(earlier_tries("tries"), 1, "the first try fails"); }

// Passes its first two runs and fails every later one, telling each run by the count of them.
void fails_from_its_third_run() { check_eq(earlier_tries("runs") < 2, true, "only the first two runs pass"); }

// Passes its first two runs and hangs on the third, for --timeout to end.
void hangs_on_its_third_run() {
  if (earlier_tries("hanging runs") == 2) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
}

// Printed through C stdio, unflushed, just before the process dies: the line still arrives.
void prints_then_aborts() {
  std::printf("printed just before the abort\n");
  std::abort();
}

// Nothing of the request that started this process reaches the test, or what it starts.
void sees_no_request() {
  check_eq(std::getenv("SERVICE_HARNESS_CHILD") == nullptr, true, "the child variable is gone");
  std::array<char, 32> start{};
  const ssize_t read = ::pread(4, start.data(), start.size(), 0);  // the request's descriptor
  const std::string_view seen(start.data(), read > 0 ? static_cast<std::size_t>(read) : 0);
  check_eq(seen.starts_with("service-harness-request"), false, "the request file is closed");
}

// SIGTERM does not end it: only SIGKILL does; nor the copy it forks, which leaves the group.
void ignores_sigterm() {
  std::signal(SIGTERM, SIG_IGN);
  if (::fork() == 0) {
    ::setpgid(0, 0);
    for (;;) {
      ::pause();
    }
  }
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Writes more than one read takes at its exit, after its record, into a pipe made large enough
// that the process ends before the parent has read it all.
constexpr std::size_t AFTER_RECORD_LINES = 512;
constexpr std::size_t AFTER_RECORD_LINE_BYTES = 1024;
constexpr int AFTER_RECORD_PIPE_BYTES = 1 << 20;

void writes_after_its_record() {
  std::atexit([] {
#if defined(F_SETPIPE_SZ)
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, AFTER_RECORD_PIPE_BYTES);
#endif
    std::string text;
    for (std::size_t line = 0; line < AFTER_RECORD_LINES; ++line) {
      text += std::string(AFTER_RECORD_LINE_BYTES - 1, 'x') + "\n";
    }
    text += "the last line, written after the record\n";
    for (std::string_view rest = text; !rest.empty();) {
      const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (written <= 0) {
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  });
}

// Fails its first two tries, each with a failure of its own ("try 1", "try 2"), and passes the
// third.
void passes_on_the_third_try() {
  const int earlier = earlier_tries("third");
  service::harness::check(earlier >= 2, "try " + std::to_string(earlier + 1));
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "isolated_passes", .function = passes},
    {.name = "isolated_fails", .function = fails},
    {.name = "isolated_exits_quietly", .function = exits_quietly},
    {.name = "isolated_forks_and_the_copy_returns", .function = forks_and_the_copy_returns},
    {.name = "isolated_forks_and_the_copy_exits", .function = forks_and_the_copy_exits},
    {.name = "isolated_moves_its_standard_descriptors", .function = moves_its_standard_descriptors},
    {.name = "isolated_overflows_a_plain_threads_stack", .function = overflows_a_plain_threads_stack},
    {.name = "isolated_resets_the_crash_signals", .function = resets_the_crash_signals},
    {.name = "isolated_aborts", .function = aborts},
    {.name = "isolated_calls_exit", .function = calls_exit},
    {.name = "isolated_raises_a_signal_without_a_name", .function = raises_a_signal_without_a_name},
    {.name = "isolated_fails_on_a_plain_thread", .function = fails_on_a_plain_thread},
    {.name = "isolated_runs_out_of_memory", .function = runs_out_of_memory},
    {.name = "isolated_prints_around_the_capture", .function = prints_around_the_capture},
    {.name = "isolated_hangs_in_a_thread_local_destructor", .function = hangs_in_a_thread_local_destructor},
    {.name = "isolated_passes_on_the_second_try", .function = passes_on_the_second_try},
    {.name = "isolated_prints_then_aborts", .function = prints_then_aborts},
    {.name = "isolated_sees_no_request", .function = sees_no_request},
    {.name = "isolated_ignores_sigterm", .function = ignores_sigterm},
    {.name = "isolated_writes_after_its_record", .function = writes_after_its_record},
    {.name = "isolated_passes_on_the_third_try", .function = passes_on_the_third_try},
    {.name = "isolated_fails_from_its_third_run", .function = fails_from_its_third_run},
    {.name = "isolated_hangs_on_its_third_run", .function = hangs_on_its_third_run},
    {.name = "isolated_ignored", .function = passes, .ignored = true, .ignore_message = "not today"},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
