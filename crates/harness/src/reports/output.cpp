#include "reports/output.hpp"

#include <utility>

#include "platform/platform.hpp"

namespace service::harness {

Output::Output(int fd, std::string name, bool owned, std::string path) noexcept
    : fd_(fd), name_(std::move(name)), path_(std::move(path)), owned_(owned) {
  platform::guard_descriptor(fd_);
}

Output::Output(std::string& sink) noexcept : name_("memory"), sink_(&sink) {}

Output::~Output() { close(); }

void Output::write(std::string_view text) {
  if (sink_ != nullptr) {
    sink_->append(text);
  } else {
    buffer_.append(text);
  }
}

void Output::flush() noexcept {
  if (buffer_.empty()) {
    return;
  }
  if (error_ == 0) {
    error_ = platform::write_all(fd_, buffer_);
    if (error_ == platform::REPLACED_DESCRIPTOR) {
      error_ = 0;  // a test has it now: the text waits until the test puts it back
      return;
    }
  }
  buffer_.clear();  // after an error the rest is dropped; the error is what gets reported
}

void Output::close() noexcept {
  flush();
  if (!buffer_.empty() && error_ == 0) {
    error_ = platform::REPLACED_DESCRIPTOR;
    buffer_.clear();
  }
  if (sink_ == nullptr) {
    platform::unguard_descriptor(fd_);
  }
  if (error_ == 0 && !path_.empty() && fd_ >= 0) {
    error_ = platform::file_at_path(fd_, path_.c_str());
  }
  if (owned_) {
    owned_ = false;
    if (const int error = platform::close_fd(fd_); error_ == 0) {
      error_ = error;
    }
  }
}

}  // namespace service::harness
