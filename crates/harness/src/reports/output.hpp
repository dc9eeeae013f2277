#pragma once
// Output: where a report goes. Text collects in a buffer of its own and reaches the file
// descriptor at each flush, which the reports call after every event, so a crash or a kill
// after a test finished keeps its line. The first write error is kept, never lost: the entry
// turns it into an error line and a failed run. The descriptor is guarded (platform.hpp): while
// a test has it closed or replaced, text waits in the buffer; if it is still so at the close,
// that is the error.

#include <string>
#include <string_view>

namespace service::harness {

class Output {
 public:
  // Writes to `fd`, which it closes at the end when `owned`. `name` says which report it is.
  // With a `path`, the file must still be there at the close: one removed meanwhile (its
  // directory with it) or put in another's place is an error, as its report is lost.
  Output(int fd, std::string name, bool owned = false, std::string path = {}) noexcept;
  // Collects everything into `sink` (for tests of the reports).
  explicit Output(std::string& sink) noexcept;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  Output(Output&&) = delete;
  Output& operator=(Output&&) = delete;

  void write(std::string_view text);
  void flush() noexcept;
  // Flushes, and closes the descriptor when it is owned; a failed close counts as an error.
  void close() noexcept;

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  // The path the file must still be at when the report closes; empty when none.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // The errno of the first failed write or close; 0 when every one succeeded.
  [[nodiscard]] int error() const noexcept { return error_; }

 private:
  int fd_ = -1;
  std::string name_;
  std::string path_;
  bool owned_ = false;
  std::string* sink_ = nullptr;
  std::string buffer_;
  int error_ = 0;
};

}  // namespace service::harness
