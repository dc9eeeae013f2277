// Death statements that hold and death statements that do not: an exit status, a signal, a
// pattern on standard error, a callable that returns (with its file on the record's descriptor,
// too) or throws, or leaves a process behind, a signal the test's thread blocked, a test that
// takes another path in the child, predictions that can never hold. death_check.py runs them on
// threads and with --isolate and reads each test's report.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/harness/death.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/temp_dir.hpp"
#include "service/harness/thread.hpp"

namespace harness = service::harness;
using harness::exited_with;
using harness::killed_by;

namespace {

// Writes `text` to standard error and exits with `status`.
[[noreturn]] void complain_and_exit(const char* text, int status) {
  std::fputs(text, stderr);
  std::exit(status);
}

struct Status {
  const char* name;
  int status;
};

constexpr Status STATUSES[] = {{"one", 1}, {"two", 2}, {"largest", 255}};

// Longer than the end of the standard error that is kept, and than what a recursive matcher
// could search on a thread's stack.
constexpr std::size_t LONG_LINE = 200000;
constexpr int MANY_LINES = 20000;  // more than a report shows of a standard error
// The descriptor a death statement's child writes its record to, and what a test's own file on
// it holds.
constexpr int RECORD_FD = 3;
constexpr std::string_view OWN_BYTES = "mine";
constexpr mode_t OWN_FILE_MODE = 0600;

}  // namespace

// Holding: each child ends as predicted.

SERVICE_TEST("death_exits_with_a_status") {
  harness::check_exit([] { complain_and_exit("bad input: 0x01\n", 3); }, exited_with(3), "bad input: 0x[0-9a-f]+");
}

SERVICE_TEST("death_aborts") {
  harness::check_exit([] { std::abort(); }, killed_by(SIGABRT));
}

// The run's handlers stand down in the child: a signal the harness otherwise reports, an exit
// it otherwise calls a failure and std::terminate each end the child by their own default.
SERVICE_TEST("death_by_the_harnesss_own_signals_and_hooks") {
  harness::check_exit([] { std::raise(SIGUSR1); }, killed_by(SIGUSR1));
  harness::check_exit([] { std::exit(0); }, exited_with(0));
  harness::check_exit([] { std::terminate(); }, killed_by(SIGABRT));
}

// A signal the test's thread blocked is the callable's to take all the same.
SERVICE_TEST("death_by_a_signal_its_thread_blocked") {
  for (const int signal : {SIGUSR1, SIGTERM}) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    harness::check_exit([signal] { std::raise(signal); }, killed_by(signal));
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  }
}

// What the callable started ends with the statement's child, even where no process of the
// test's adopts it.
SERVICE_TEST("death_callable_leaves_a_process") {
  harness::check_exit(
      [] {
        if (::fork() == 0) {
          for (;;) {
            ::pause();
          }
        }
        std::_Exit(4);
      },
      exited_with(4));
}

SERVICE_TEST("death_faults") {
  harness::check_exit([] { std::raise(SIGSEGV); }, killed_by(SIGSEGV));
}

// The n-th statement runs with what the test did before it, done again in the child; the ones
// before it pass there without running.
SERVICE_TEST("death_statements_count_in_order") {
  std::vector<int> values{1, 2};
  harness::check_exit([&] { std::exit(static_cast<int>(values.size())); }, exited_with(2));
  values.push_back(3);
  harness::check_exit([&] { std::exit(static_cast<int>(values.size())); }, exited_with(3));
  for (int round = 4; round <= 5; ++round) {
    values.push_back(round);
    harness::check_exit([&] { std::exit(static_cast<int>(values.size())); }, exited_with(round));
  }
}

SERVICE_TEST("death_sees_the_tests_own_files") {
  const std::filesystem::path file = harness::temp_dir() / "status";
  std::ofstream(file) << 7;
  harness::check_exit(
      [&] {
        int status = 0;
        std::ifstream(file) >> status;
        std::exit(status);
      },
      exited_with(7));
}

SERVICE_TEST_ROWS("death_rows", STATUSES, const Status& row) {
  harness::check_exit([&] { std::exit(row.status); }, exited_with(row.status));
}

// The pattern is searched for in the end of the child's standard error, however long a line.
SERVICE_TEST("death_finds_the_pattern_after_much_output") {
  harness::check_exit([] { complain_and_exit((std::string(LONG_LINE, 'x') + " the end\n").c_str(), 3); },
                      exited_with(3), "x+ the end$");
}

SERVICE_TEST("death_on_a_thread_of_the_test") {
  harness::Thread worker("worker", [] { harness::check_exit([] { std::_Exit(5); }, exited_with(5)); });
}

// The quoting forms are death statements as any other, counted with them in order.
SERVICE_TEST("death_quoted_statements") {
  harness::check_exit([] { std::exit(2); }, exited_with(2));
  SERVICE_CHECK_EXIT(std::exit(3), exited_with(3));
  SERVICE_CHECK_EXIT(complain_and_exit("bad input: 0x01\n", 4), exited_with(4), "bad input: 0x[0-9a-f]+");
  harness::check(SERVICE_EXPECT_EXIT(std::abort(), killed_by(SIGABRT), "", "a message"), "the EXPECT form held");
}

// Not holding: each fails its test, saying how the child ended.

// The quoting forms name the statement as written, where the others give its number.
SERVICE_TEST("death_quoted_statements_that_do_not_hold") {
  SERVICE_EXPECT_EXIT(std::exit(0), exited_with(256));
  SERVICE_EXPECT_EXIT(complain_and_exit("usage: tool FILE\n", 2), exited_with(EXIT_FAILURE));
  SERVICE_CHECK_EXIT(std::raise(SIGTERM), killed_by(SIGABRT), "", "the parser aborts");
  std::cout << "not reached: SERVICE_CHECK_EXIT ends the test\n";
}

SERVICE_TEST("death_exits_with_another_status") {
  harness::expect_exit([] { complain_and_exit("usage: tool FILE\n", 2); }, exited_with(3));
}

SERVICE_TEST("death_by_another_signal") {
  harness::expect_exit([] { std::raise(SIGTERM); }, killed_by(SIGABRT), {}, "the parser aborts");
}

SERVICE_TEST("death_exits_where_a_signal_was_expected") {
  harness::expect_exit([] { std::exit(1); }, killed_by(SIGABRT));
}

SERVICE_TEST("death_without_the_pattern") {
  harness::expect_exit([] { complain_and_exit("something else\nentirely\n", 3); }, exited_with(3), "bad input");
}

// Output before the statement is the parent's; the child's standard error is the callable's.
SERVICE_TEST("death_shows_only_the_callables_stderr") {
  std::cerr << "written before the statement\n";
  std::cout << "printed before the statement\n";
  harness::expect_exit(
      [] {
        std::cout << "printed by the callable\n" << std::flush;
        complain_and_exit("written by the callable\n", 4);
      },
      exited_with(5));
}

SERVICE_TEST("death_shows_the_end_of_much_output") {
  harness::expect_exit(
      [] {
        for (int line = 0; line < MANY_LINES; ++line) {
          std::fprintf(stderr, "line %d\n", line);
        }
        complain_and_exit("the end\n", 4);
      },
      exited_with(5));
}

SERVICE_TEST("death_callable_returns") {
  const bool held = harness::expect_exit([] { std::cerr << "still alive\n"; }, killed_by(SIGABRT));
  std::cout << "the statement gave " << (held ? "true" : "false") << '\n';
}

// The callable puts a file of its own (DEATH_FIXTURE_OWN_FILE) on the descriptor of the child's
// record and returns: the record still says so, and never lands in the file.
SERVICE_TEST("death_callable_returns_with_its_file_on_the_record_descriptor") {
  harness::expect_exit(
      [] {
        const int fd = ::open(std::getenv("DEATH_FIXTURE_OWN_FILE"), O_WRONLY | O_CREAT | O_TRUNC, OWN_FILE_MODE);
        ::dup2(fd, RECORD_FD);
        ::close(fd);
        static_cast<void>(::write(RECORD_FD, OWN_BYTES.data(), OWN_BYTES.size()));
      },
      exited_with(0));
}

SERVICE_TEST("death_callable_throws") {
  harness::check_exit([] { throw std::runtime_error("no such key"); }, exited_with(1));
  std::cout << "not reached: check_exit ends the test\n";
}

// The test takes another path in the child, which never reaches the statement.
SERVICE_TEST("death_statement_not_reached_in_the_child") {
  const char* mark = std::getenv("DEATH_FIXTURE_MARK");
  const bool first = mark != nullptr && !std::filesystem::exists(mark);
  if (mark != nullptr) {
    std::ofstream{mark};
  }
  harness::check(first, "the first process to run this test");
  harness::expect_exit([] { std::exit(1); }, exited_with(1));
}

SERVICE_TEST("death_predictions_that_never_hold") {
  harness::expect_exit([] { std::exit(0); }, exited_with(256));
  harness::expect_exit([] { std::exit(0); }, killed_by(0));
  harness::expect_exit([] { std::exit(0); }, exited_with(0), "(unclosed");
}

SERVICE_TEST("death_statements_do_not_nest") {
  harness::expect_exit([] { harness::check_exit([] { std::exit(2); }, exited_with(2)); }, exited_with(0));
}

// Run alone, with --timeout: the child goes with the test that timed out.
SERVICE_TEST("death_callable_hangs") {
  harness::check_exit(
      [] {
        for (;;) {
          ::pause();
        }
      },
      exited_with(0));
}
