/*
 * Runs a body on its own thread under the test that was current where the Thread was built,
 * sharing ownership of that test, and waits for it on destruction.
 */
#include "service/harness/thread.hpp"

#include <array>
#include <utility>

#include "platform/platform.hpp"
#include "run/threads/boundary.hpp"
#include "run/threads/running_test.hpp"

namespace service::harness {
namespace {

std::shared_ptr<RunningTest> shared_current_test() {
  // Called from the capture list, so it reads the creating thread's role, not the new one's.
  RunningTest* test = current_role().test;
  return test != nullptr ? test->shared_from_this() : nullptr;
}

}  // namespace

Thread::Thread(std::string name, std::function<void()> body)
    : thread_([running_test = shared_current_test(), name = std::move(name), body = std::move(body)] {
        platform::name_current_thread(name);
        // In this outermost frame, above anything an overflow can reach; only a handler writes it.
        std::array<char, platform::SIGNAL_STACK_BYTES> signal_memory;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        // Declared after its memory, so it is destroyed first.
        const platform::AlternateSignalStack signal_stack(signal_memory.data(), signal_memory.size());
        const RoleScope scope(running_test, name);
        run_guarded(body);
      }) {}

Thread::~Thread() { join(); }

void Thread::join() {
  // The destructor calls this again after an explicit join(), and joining twice would throw.
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace service::harness
