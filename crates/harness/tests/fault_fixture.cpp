// Tests that misbehave: they swallow a failed check, end the process, crash, hang, fail on
// threads of their own, or run out of memory. fault_check.py runs them one fault at a time and
// checks that the verdict stays honest and that no finished result is lost; ending_check.py
// compares whole reports of every way a run can end (the ending_* tests) with golden files.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <iostream>
#include <locale>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "service/harness/check_failure.hpp"
#include "service/harness/harness.hpp"
#include "service/harness/thread.hpp"

namespace {

using service::harness::check_eq;

}  // namespace

// While set on a thread, every allocation on it fails, as when memory runs out (where the
// build replaces operator new with failing_allocator.cpp; sanitizer builds cannot).
thread_local bool allocations_fail = false;  // read by the allocator
std::atomic<bool> memory_gone{false};        // every allocation fails from now on

namespace {

void passes() { check_eq(1, 1); }

void fails() {
  std::cout << "the failing test's output\n";
  check_eq(1, 2);
}

void swallows_a_failed_check() {
  try {
    check_eq(std::string("swallowed"), "caught");
  } catch (...) {  // the fault under test
  }
}

void calls_exit() {
  std::cout << "output before exit\n";
  std::exit(0);
}

// The crashing tests give the others time to finish, whose results must survive the crash.
constexpr auto GRACE = std::chrono::milliseconds(300);

void aborts() {
  std::this_thread::sleep_for(GRACE);
  std::cout << "output before abort\n";
  std::abort();
}

void writes_through_null() {
  std::this_thread::sleep_for(GRACE);
  std::cout << "output before the null write\n";
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Recurses until the stack runs out; the depth is opaque to the compiler.
volatile int depth_limit = 1 << 30;

int recurse(int depth) {
  volatile char frame[1024] = {};  // stack to burn
  frame[0] = static_cast<char>(depth);
  return depth < depth_limit ? recurse(depth + 1) + frame[0] : frame[0];
}

void overflows_its_stack() {
  std::this_thread::sleep_for(GRACE);
  static_cast<void>(recurse(0));
}

std::atomic<bool> a_hang_started{false};

void calls_exit_3() { std::exit(3); }

void raises_sigfpe() {
  std::this_thread::sleep_for(GRACE);
  static_cast<void>(std::raise(SIGFPE));
}

void overflows_a_harness_threads_stack() {
  std::this_thread::sleep_for(GRACE);
  const service::harness::Thread worker("deep", [] { static_cast<void>(recurse(0)); });
}

// A failure built by hand, never recorded, ending the run from a plain thread.
void throws_an_unrecorded_failure_on_a_plain_thread() {
  std::thread([] {
    throw service::harness::CheckFailure("built by hand", service::harness::SourceLocation::current());
  }).join();
}

void hangs() {
  a_hang_started.store(true);
  std::cout << "output before the hang\n";
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void fails_on_a_harness_thread() {
  service::harness::Thread worker("worker", [] {
    std::cout << "the worker's output\n";
    check_eq(std::string("from the worker"), "expected");
  });
}

void fails_on_a_plain_thread() {
  std::thread worker([] { check_eq(std::string("from a plain thread"), "expected"); });
  worker.join();
}

void fails_in_noexcept() {
  [&]() noexcept { check_eq(3, 4); }();
}

// Ends the run once a hanging test runs beside it, which is then a bystander.
void terminates_while_another_runs() {
  for (int waited = 0; !a_hang_started.load() && waited < 10'000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  [&]() noexcept { check_eq(3, 4); }();
}

void lets_bad_alloc_out() {
  allocations_fail = true;  // the harness's own report building fails too
  throw std::bad_alloc();
}

// Memory runs out for good: nothing allocates any more, the harness included.
void exhausts_memory_for_good() { memory_gone.store(true); }

// A thread no test owns, writing after its test ended: the write goes to the console, never to
// the ended test's capture.
void leaves_a_detached_writer() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::cout << "written by a detached thread\n";
  }).detach();
}

void outlasts_the_detached_writer() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

// A value whose rendering fails.
struct Unprintable {
  friend bool operator==(Unprintable, Unprintable) noexcept { return false; }
  friend std::ostream& operator<<(std::ostream& out, Unprintable /*value*/) {
    throw std::runtime_error("no text for this value");
    return out;
  }
};

void swallows_a_check_whose_value_cannot_print() {
  try {
    check_eq(Unprintable{}, Unprintable{});
  } catch (const std::exception&) {  // the fault under test
  }
}

struct NullText : std::exception {
  [[nodiscard]] const char* what() const noexcept override { return nullptr; }
};

void throws_an_exception_without_text() { throw NullText{}; }

// A destructor that checks too, while a first failure unwinds the test.
struct CheckingGuard {
  CheckingGuard() = default;
  CheckingGuard(const CheckingGuard&) = delete;
  CheckingGuard& operator=(const CheckingGuard&) = delete;
  CheckingGuard(CheckingGuard&&) = delete;
  CheckingGuard& operator=(CheckingGuard&&) = delete;
  ~CheckingGuard() { check_eq(3, 4); }  // NOLINT(bugprone-exception-escape): the fault under test
};

void fails_again_while_unwinding() {
  const CheckingGuard guard;
  check_eq(1, 2);
}

// thread_local objects of the test's thread, destroyed after the test's function returns.
struct FailsWhenDestroyed {
  FailsWhenDestroyed() = default;
  FailsWhenDestroyed(const FailsWhenDestroyed&) = delete;
  FailsWhenDestroyed& operator=(const FailsWhenDestroyed&) = delete;
  FailsWhenDestroyed(FailsWhenDestroyed&&) = delete;
  FailsWhenDestroyed& operator=(FailsWhenDestroyed&&) = delete;
  ~FailsWhenDestroyed() { check_eq(5, 6); }  // NOLINT(bugprone-exception-escape): the fault under test
  void touch() const noexcept {}
};

struct BlocksWhenDestroyed {
  BlocksWhenDestroyed() = default;
  BlocksWhenDestroyed(const BlocksWhenDestroyed&) = delete;
  BlocksWhenDestroyed& operator=(const BlocksWhenDestroyed&) = delete;
  BlocksWhenDestroyed(BlocksWhenDestroyed&&) = delete;
  BlocksWhenDestroyed& operator=(BlocksWhenDestroyed&&) = delete;
  ~BlocksWhenDestroyed() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  void touch() const noexcept {}
};

void fails_in_a_thread_local_destructor() {
  thread_local const FailsWhenDestroyed FAILS;
  FAILS.touch();
}

void blocks_in_a_thread_local_destructor() {
  thread_local const BlocksWhenDestroyed BLOCKS;
  BLOCKS.touch();
}

// A helper thread kept past its test's end, failing a check while the next test runs.
std::optional<service::harness::Thread> kept_helper;

void keeps_a_helper_thread() {
  kept_helper.emplace("kept helper", [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    check_eq(7, 8);
  });
}

void runs_while_the_helper_fails() { std::this_thread::sleep_for(GRACE); }

void fails_inside_std_async() {
  auto result = std::async(std::launch::async, [] { check_eq(9, 10); });
  result.wait();  // never read: the exception stays in the future
}

void turns_off_stdio_sync() { std::ios_base::sync_with_stdio(false); }

void prints_after_stdio_sync_is_off() {
  std::cout << "printed after the sync was turned off\n";
  check_eq(11, 12);
}

// A locale that groups digits, set by a test for the whole process.
struct Grouping final : std::numpunct<char> {
  [[nodiscard]] char do_thousands_sep() const override { return '.'; }
  [[nodiscard]] std::string do_grouping() const override { return "\3"; }
};

struct Amount {
  int value;
  friend bool operator==(Amount, Amount) noexcept = default;
  friend std::ostream& operator<<(std::ostream& out, Amount amount) { return out << amount.value << " units"; }
};

void fails_under_a_grouping_locale() {
  std::locale::global(std::locale(std::locale::classic(), new Grouping));
  check_eq(Amount{1234567}, Amount{1});
}

void changes_directory() {
  const char* target = std::getenv("FAULT_CHANGE_DIRECTORY");
  check_eq(target != nullptr && ::chdir(target) == 0, true);
}

// Fails, writing more than a pipe holds, so that the report's write waits for a slow reader.
void fails_with_a_long_output() {
  std::cout << std::string(std::size_t{1} << 20, 'x') << '\n';
  check_eq(13, 14);
}

void aborts_a_moment_later() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::abort();
}

void prints_with_printf() {
  std::printf("printed with printf\n");
  std::fflush(stdout);
}

void calls_the_entry_point_again();

// The endings compared whole with golden reports. With FAULT_WAIT_FOR_OTHERS set, the ending
// waits until ending_b_fails and ending_c_passes have finished, so that every report's order is
// fixed.
std::atomic<int> others_finished{0};

void wait_for_the_others() {
  if (std::getenv("FAULT_WAIT_FOR_OTHERS") == nullptr) {
    return;
  }
  while (others_finished.load() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(GRACE);  // for the run loop to report them
}

void ending_b_fails() {
  std::cout << "the failing test's output\n";
  others_finished.fetch_add(1);
  check_eq(1, 2);
}

void ending_c_passes() { others_finished.fetch_add(1); }

void ending_exits_after_a_failure() {
  wait_for_the_others();
  std::cout << "output before exit\n";
  try {
    check_eq(std::string("recorded first"), "expected");
  } catch (...) {  // recorded all the same
  }
  std::exit(0);
}

void ending_terminates_from_a_plain_thread() {
  wait_for_the_others();
  std::cout << "output before the plain thread\n";
  std::thread worker([] { check_eq(std::string("from a plain thread"), "expected"); });
  worker.join();
}

void ending_writes_through_null() {
  wait_for_the_others();
  std::cout << "output before the null write\n";
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void ending_aborts() {
  wait_for_the_others();
  std::cout << "output before abort\n";
  std::abort();
}

// Hangs; with FAULT_READY_FILE set, creates it first, so that a signal can follow its output.
void ending_hangs() {
  wait_for_the_others();
  std::cout << "output before the hang\n";
  if (const char* ready = std::getenv("FAULT_READY_FILE")) {
    std::ofstream(ready).put('\n');
  }
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "fault_leaves_a_detached_writer", .function = leaves_a_detached_writer},
    {.name = "fault_outlasts_the_detached_writer", .function = outlasts_the_detached_writer},
    {.name = "fault_passes", .function = passes},
    {.name = "fault_a_check_fails", .function = fails},
    {.name = "fault_swallows_a_failed_check", .function = swallows_a_failed_check},
    {.name = "fault_then_calls_exit", .function = calls_exit},
    {.name = "fault_aborts", .function = aborts},
    {.name = "fault_writes_through_null", .function = writes_through_null},
    {.name = "fault_overflows_its_stack", .function = overflows_its_stack},
    {.name = "fault_hangs", .function = hangs},
    {.name = "fault_fails_on_a_harness_thread", .function = fails_on_a_harness_thread},
    {.name = "fault_fails_on_a_plain_thread", .function = fails_on_a_plain_thread},
    {.name = "fault_fails_in_noexcept", .function = fails_in_noexcept},
    {.name = "fault_terminates_while_another_runs", .function = terminates_while_another_runs},
    {.name = "fault_calls_exit_3", .function = calls_exit_3},
    {.name = "fault_raises_sigfpe", .function = raises_sigfpe},
    {.name = "fault_overflows_a_harness_threads_stack", .function = overflows_a_harness_threads_stack},
    {.name = "fault_throws_an_unrecorded_failure_on_a_plain_thread",
     .function = throws_an_unrecorded_failure_on_a_plain_thread},
    {.name = "fault_lets_bad_alloc_out", .function = lets_bad_alloc_out},
    {.name = "fault_exhausts_memory_for_good", .function = exhausts_memory_for_good},
    {.name = "fault_swallows_a_check_whose_value_cannot_print", .function = swallows_a_check_whose_value_cannot_print},
    {.name = "fault_throws_an_exception_without_text", .function = throws_an_exception_without_text},
    {.name = "fault_fails_again_while_unwinding", .function = fails_again_while_unwinding},
    {.name = "fault_fails_in_a_thread_local_destructor", .function = fails_in_a_thread_local_destructor},
    {.name = "fault_blocks_in_a_thread_local_destructor", .function = blocks_in_a_thread_local_destructor},
    {.name = "fault_keeps_a_helper_thread", .function = keeps_a_helper_thread},
    {.name = "fault_runs_while_the_helper_fails", .function = runs_while_the_helper_fails},
    {.name = "fault_fails_inside_std_async", .function = fails_inside_std_async},
    {.name = "fault_stdio_sync_1_turned_off", .function = turns_off_stdio_sync},
    {.name = "fault_stdio_sync_2_then_a_test_prints", .function = prints_after_stdio_sync_is_off},
    {.name = "fault_fails_under_a_grouping_locale", .function = fails_under_a_grouping_locale},
    {.name = "fault_changes_directory", .function = changes_directory},
    {.name = "fault_fails_with_a_long_output", .function = fails_with_a_long_output},
    {.name = "fault_crashes_a_moment_later", .function = aborts_a_moment_later},
    {.name = "fault_prints_with_printf", .function = prints_with_printf},
    {.name = "fault_calls_the_entry_point_again", .function = calls_the_entry_point_again},
    {.name =
         "fault_with_a_name_too_long_for_a_file_"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
     .function = passes},
    {.name = "ending_b_fails", .function = ending_b_fails},
    {.name = "ending_c_passes", .function = ending_c_passes},
    {.name = "ending_a_exits_after_a_failure", .function = ending_exits_after_a_failure},
    {.name = "ending_a_terminates_from_a_plain_thread", .function = ending_terminates_from_a_plain_thread},
    {.name = "ending_a_writes_through_null", .function = ending_writes_through_null},
    {.name = "ending_a_aborts", .function = ending_aborts},
    {.name = "ending_a_hangs", .function = ending_hangs},
};

// The entry point, called again from inside a test.
void calls_the_entry_point_again() {
  const char* arguments[] = {"nested", "--exact", "fault_passes"};
  check_eq(service::harness::run_all(TESTS, 3, arguments), 0);
}

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
