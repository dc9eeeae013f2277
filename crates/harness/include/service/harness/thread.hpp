#pragma once
// harness::Thread: a thread that belongs to the running test. What it writes to std::cout,
// std::cerr and std::clog joins the test's captured output, and a failed check or an exception
// on it fails the test (reported with the thread's name) instead of ending the process. Like
// std::jthread it is joined when it goes out of scope, so it never outlives its test's function.
//
//   harness::Thread worker("worker", [] { harness::check_eq(compute(), 42); });
//
// A plain std::thread belongs to no test: its output goes to the console and an exception on it
// ends the run, which the harness then reports as a failure of the tests that were running.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace service::harness {

class Thread {
 public:
  Thread(std::string name, std::function<void()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&&) = delete;
  Thread& operator=(Thread&&) = delete;

  // Waits for the thread to end; later calls do nothing.
  void join();

 private:
  std::thread thread_;
};

}  // namespace service::harness
