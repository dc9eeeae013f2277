#pragma once
// Per-test output capture. While a StreamRedirect is alive, std::cout, std::cerr and std::clog
// write through a dispatching buffer: on a thread inside a CaptureScope the text goes to that
// scope's string, on any other thread to the stream's original buffer. The dispatcher holds no
// state of its own, so tests on many threads can write at once.

#include <array>
#include <iosfwd>
#include <memory>
#include <string>

namespace harness {

class StreamRedirect {
 public:
  StreamRedirect();
  ~StreamRedirect();
  StreamRedirect(const StreamRedirect&) = delete;
  StreamRedirect& operator=(const StreamRedirect&) = delete;
  StreamRedirect(StreamRedirect&&) = delete;
  StreamRedirect& operator=(StreamRedirect&&) = delete;

 private:
  class Dispatcher;
  struct Slot {
    std::ostream* stream;
    std::streambuf* original;
    std::unique_ptr<Dispatcher> dispatcher;
  };
  std::array<Slot, 3> slots_;
};

// Captures what the current thread writes to the redirected streams for its lifetime.
class CaptureScope {
 public:
  CaptureScope() noexcept;
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  CaptureScope(CaptureScope&&) = delete;
  CaptureScope& operator=(CaptureScope&&) = delete;

  [[nodiscard]] std::string take() noexcept;

 private:
  std::string buffer_;
  std::string* previous_;
};

}  // namespace harness
