#pragma once
// SinkRef: any sink with append(std::string_view), seen through one function pointer, so that a
// writer that takes it is compiled once, out of line, for every sink. It holds two pointers and
// owns nothing, so it allocates nothing and a signal handler may write through it.

#include <memory>
#include <string_view>
#include <type_traits>

namespace service::harness::text {

class SinkRef {
 public:
  // Any sink converts, so a writer over SinkRef is called as a template over the sink would be.
  template <class Sink>
  requires(!std::is_same_v<std::remove_const_t<Sink>, SinkRef>) SinkRef(Sink& sink)
  noexcept  // NOLINT(google-explicit-constructor)
      : target_(std::addressof(sink)), append_(&append_to<Sink>) {
    // Hidden from the optimizer, which would otherwise copy a writer once for each sink it sees
    // passed in: the copies this type is there to avoid.
    __asm__("" : "+r"(append_));
  }

  void append(std::string_view piece) const { append_(target_, piece); }

 private:
  template <class Sink>
  static void append_to(void* target, std::string_view piece) {
    static_cast<Sink*>(target)->append(piece);
  }

  void* target_;
  void (*append_)(void*, std::string_view);
};

}  // namespace service::harness::text
