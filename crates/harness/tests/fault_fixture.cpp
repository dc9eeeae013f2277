// Tests that misbehave: they swallow a failed check, end the process, crash, hang, fail on
// threads of their own, or run out of memory. fault_check.py runs them one fault at a time and
// checks that the verdict stays honest and that no finished result is lost.

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "service/harness/harness.hpp"
#include "service/harness/thread.hpp"

namespace {

using service::harness::check_eq;

}  // namespace

// While set on a thread, every allocation on it fails, as when memory runs out (where the
// build replaces operator new with failing_allocator.cpp; sanitizer builds cannot).
thread_local bool allocations_fail = false;  // NOLINT(misc-use-anonymous-namespace): read by the allocator

namespace {

void passes() { check_eq(1, 1); }

void fails() {
  std::cout << "the failing test's output\n";
  check_eq(1, 2);
}

void swallows_a_failed_check() {
  try {
    check_eq(std::string("swallowed"), "caught");
  } catch (...) {  // NOLINT(bugprone-empty-catch): the fault under test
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
  volatile char frame[1024] = {};  // NOLINT(modernize-avoid-c-arrays): stack to burn
  frame[0] = static_cast<char>(depth);
  return depth < depth_limit ? recurse(depth + 1) + frame[0] : frame[0];
}

void overflows_its_stack() {
  std::this_thread::sleep_for(GRACE);
  static_cast<void>(recurse(0));
}

void hangs() {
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

void lets_bad_alloc_out() {
  allocations_fail = true;  // the harness's own report building fails too
  throw std::bad_alloc();
}

// A thread no test owns, writing after its test ended: the write goes to the console, never to
// the ended test's capture.
void leaves_a_detached_writer() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::cout << "written by a detached thread\n";
  }).detach();
}

void outlasts_the_detached_writer() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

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
    {.name = "fault_lets_bad_alloc_out", .function = lets_bad_alloc_out},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
