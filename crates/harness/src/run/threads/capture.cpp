/*
 * Swaps the buffers of std::cout, std::cerr and std::clog for dispatchers that pick a destination
 * at each write, from the role of the writing thread. A dispatcher sets up no buffer area of its
 * own, so text reaches overflow or xsputn at once and nothing waits in it between tests. A
 * replaced buffer is noticed only when install_capture runs again.
 */
#include "run/threads/capture.hpp"

#include <array>
#include <atomic>
#include <iostream>
#include <mutex>
#include <new>
#include <streambuf>

#include "run/threads/running_test.hpp"

namespace service::harness {
namespace {

// Read at every uncaptured write, on whichever thread makes it, so a change takes effect without
// reinstalling the dispatchers.
std::atomic<bool> cout_to_stderr{false};

class Dispatcher final : public std::streambuf {
 public:
  Dispatcher(std::streambuf* original, std::streambuf* error_stream) noexcept
      : original_(original), error_stream_(error_stream) {}

 protected:
  // A single character goes through xsputn, so both paths choose the same destination. An eof
  // argument carries nothing to write and is answered with a value that means success.
  int_type overflow(int_type character) override {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
      return traits_type::not_eof(character);
    }
    const char text = traits_type::to_char_type(character);
    return xsputn(&text, 1) == 1 ? character : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (RunningTest* running_test = capturing_test()) {
      running_test->append({text, static_cast<std::size_t>(count)});
      return count;
    }
    // Reached by a test only when it does not capture. The count check keeps text[count - 1]
    // inside the text.
    if (RunningTest* running_test = current_role().test; running_test != nullptr && count > 0) {
      running_test->line_open.store(text[count - 1] != '\n', std::memory_order_relaxed);
    }
    std::streambuf* target = error_stream_ != nullptr && cout_to_stderr.load() ? error_stream_ : original_;
    const std::streamsize written = target->sputn(text, count);
    target->pubsync();
    return written;
  }

  // Captured text is already in the test's output, so a flush such as std::endl's has nothing to
  // do.
  int sync() override { return capturing_test() != nullptr ? 0 : original_->pubsync(); }

 public:
  [[nodiscard]] std::streambuf* original() const noexcept { return original_; }

 private:
  static RunningTest* capturing_test() noexcept {
    RunningTest* running_test = current_role().test;
    return running_test != nullptr && running_test->capture ? running_test : nullptr;
  }

  std::streambuf* original_;
  std::streambuf* error_stream_;  // set for std::cout only
};

}  // namespace

void install_capture() noexcept {
  static std::mutex mutex;
  // Never deleted: a late write from a thread the harness does not know must find it alive.
  static std::array<Dispatcher*, 3> installed{};
  const std::array<std::ostream*, 3> streams{&std::cerr, &std::clog, &std::cout};  // std::cerr first: see below
  // Called before every test, from the run loop's thread: the usual case, nothing replaced, takes no lock.
  if (streams[0]->rdbuf() == installed[0] && streams[1]->rdbuf() == installed[1] &&
      streams[2]->rdbuf() == installed[2]) {
    return;
  }
  const std::lock_guard guard(mutex);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::ostream& stream = *streams.at(i);
    Dispatcher*& ours = installed.at(i);
    if (stream.rdbuf() == ours) {
      continue;
    }
    // Uncaptured std::cout goes where std::cerr's own buffer writes, when asked to.
    std::streambuf* error_stream =
        &stream == &std::cout && installed[0] != nullptr ? installed[0]->original() : nullptr;
    // If the allocation fails, the stream keeps its present buffer, and the mismatch with its slot
    // makes the next call try again.
    if (auto* dispatcher = new (std::nothrow) Dispatcher(stream.rdbuf(), error_stream)) {
      stream.rdbuf(dispatcher);
      ours = dispatcher;
    }
  }
}

void send_uncaptured_output_to_stderr(bool enabled) noexcept { cout_to_stderr.store(enabled); }

}  // namespace service::harness
