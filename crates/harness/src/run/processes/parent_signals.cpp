#include "run/processes/parent_signals.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "ending/fatal.hpp"
#include "platform/platform.hpp"
#include "run/processes/spawn.hpp"
#include "text/text.hpp"

namespace service::harness::isolation {
namespace {

// The children the parent finds running as the run begins, at most.
constexpr std::size_t MOST_CHILDREN_BEFORE = 256;
// Bytes the signal pipe is read by at a time.
constexpr std::size_t DRAIN_CHUNK = 64;

// The wake-up pipe's write end, written by the handler.
std::atomic<int> wake_write{-1};
std::atomic<int> stops_seen{0};

void on_parent_signal(int signal) {
  if (signal == SIGPIPE) {
    return;  // the parent's own write to a reader that has gone: that write's error tells it
  }
  // A second stop signal ends the parent at once; its children end with it.
  if (signal != SIGCHLD && stops_seen.fetch_add(1) > 0) {
    platform::die_by_signal(signal);
  }
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  static_cast<void>(::write(wake_write.load(), &byte, 1));
  errno = saved;
}

}  // namespace

ParentSignals::ParentSignals() {
  Pipe wake;
  if (const int error = make_pipe(wake); error != 0) {
    throw std::runtime_error(joined({"cannot make a pipe: ", platform::error_text(error)}));
  }
  platform::set_nonblocking(wake.write);
  signal_read_ = wake.read;
  wake_write.store(wake.write);
  Pipe lifeline;
  if (const int error = make_pipe(lifeline); error != 0) {
    int write_end = wake_write.exchange(-1);
    platform::close_fd(write_end);
    platform::close_fd(signal_read_);
    throw std::runtime_error(joined({"cannot make a pipe: ", platform::error_text(error)}));
  }
  lifeline_read_ = lifeline.read;
  lifeline_write_ = lifeline.write;
  stops_seen.store(0);
  children_before_.resize(MOST_CHILDREN_BEFORE);
  children_before_.resize(platform::list_children(children_before_));
  static_cast<void>(platform::adopt_orphans());  // what a test starts stays in reach
}

ParentSignals::~ParentSignals() {
  int write_end = wake_write.exchange(-1);
  platform::close_fd(write_end);
  platform::close_fd(signal_read_);
  platform::close_fd(lifeline_read_);
  platform::close_fd(lifeline_write_);
  platform::stop_adopting_orphans();
}

platform::SignalHandlers ParentSignals::handlers() noexcept {
  // The children run the tests: any terminating signal from outside wakes the loop, which
  // stops them, closes the reports and then ends by it.
  return {
      .fault = ending::on_fault, .raised = on_parent_signal, .stop = on_parent_signal, .child_ended = on_parent_signal};
}

void ParentSignals::listen() noexcept { platform::unblock_test_signals(); }

std::optional<int> ParentSignals::drain_signals() const noexcept {
  std::optional<int> stop;
  std::array<unsigned char, DRAIN_CHUNK> bytes{};
  for (;;) {
    const ssize_t count = signal_read_ < 0 ? -1 : ::read(signal_read_, bytes.data(), bytes.size());
    if (count <= 0) {
      return stop;
    }
    for (ssize_t i = 0; i < count; ++i) {
      if (const unsigned char byte = bytes.at(static_cast<std::size_t>(i)); byte != SIGCHLD) {
        stop = byte;
      }
    }
  }
}

bool ParentSignals::had_before(long pid) const noexcept {
  return std::find(children_before_.begin(), children_before_.end(), pid) != children_before_.end();
}

}  // namespace service::harness::isolation
