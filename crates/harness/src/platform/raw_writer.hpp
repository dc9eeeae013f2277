#pragma once
// RawWriter: text collected in a fixed buffer and written with write(2), retrying until all of
// it is out. It allocates nothing and takes no lock, so a signal handler may use it.

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/platform.hpp"

namespace service::harness {

class RawWriter {
 public:
  explicit RawWriter(int fd) noexcept : fd_(fd) {}
  ~RawWriter() { flush(); }
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;
  RawWriter(RawWriter&&) = delete;
  RawWriter& operator=(RawWriter&&) = delete;

  void append(std::string_view text) noexcept {
    while (!text.empty()) {
      if (used_ == buffer_.size()) {
        flush();
      }
      const std::size_t count = std::min(text.size(), buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, text.data(), count);
      used_ += count;
      text.remove_prefix(count);
    }
  }

  void flush() noexcept {
    if (const int error = platform::write_all(fd_, {buffer_.data(), used_}); error_ == 0) {
      error_ = error;
    }
    used_ = 0;
  }

  // The first write's failure (an errno, or platform::REPLACED_DESCRIPTOR); 0 when none failed.
  [[nodiscard]] int error() const noexcept { return error_; }

 private:
  static constexpr std::size_t BUFFER_BYTES = 4096;

  int fd_;
  std::array<char, BUFFER_BYTES> buffer_{};
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace service::harness
