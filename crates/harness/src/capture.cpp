/*
 * Gives the three standard streams buffers that look at a thread-local pointer on each write and
 * choose between a string and the original buffer. CaptureScope points it at its own string and
 * puts the earlier pointer back when it ends. Scopes on one thread can therefore nest, but must
 * end in reverse order.
 */
#include "capture.hpp"

#include <iostream>
#include <streambuf>
#include <utility>

namespace harness {
namespace {

thread_local std::string* active_capture = nullptr;

}  // namespace

class StreamRedirect::Dispatcher final : public std::streambuf {
 public:
  explicit Dispatcher(std::streambuf* original) noexcept : original_(original) {}

 protected:
  // No put area is ever set, so single characters arrive here one by one.
  int_type overflow(int_type character) override {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
      // There is no character to store, and returning eof would report failure.
      return traits_type::not_eof(character);
    }
    if (active_capture != nullptr) {
      active_capture->push_back(traits_type::to_char_type(character));
      return character;
    }
    return original_->sputc(traits_type::to_char_type(character));
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (active_capture != nullptr) {
      active_capture->append(text, static_cast<std::size_t>(count));
      return count;
    }
    return original_->sputn(text, count);
  }

  int sync() override { return active_capture != nullptr ? 0 : original_->pubsync(); }

 private:
  std::streambuf* original_;
};

StreamRedirect::StreamRedirect()
    : slots_{{{&std::cout, std::cout.rdbuf(), nullptr},
              {&std::cerr, std::cerr.rdbuf(), nullptr},
              {&std::clog, std::clog.rdbuf(), nullptr}}} {
  for (Slot& slot : slots_) {
    slot.dispatcher = std::make_unique<Dispatcher>(slot.original);
    slot.stream->rdbuf(slot.dispatcher.get());
  }
}

StreamRedirect::~StreamRedirect() {
  // The original buffers go back before the slots destroy the dispatchers the streams point to.
  for (Slot& slot : slots_) {
    slot.stream->rdbuf(slot.original);
  }
}

CaptureScope::CaptureScope() noexcept : previous_(std::exchange(active_capture, &buffer_)) {}

CaptureScope::~CaptureScope() { active_capture = previous_; }

// The scope stays active, so later output collects in the emptied buffer.
std::string CaptureScope::take() noexcept { return std::exchange(buffer_, {}); }

}  // namespace harness
