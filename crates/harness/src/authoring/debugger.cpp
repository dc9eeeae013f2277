/*
 * Holds the process-wide flag for --break and looks for a tracer in /proc/self/status.
 * on_failure() reads the flag first, so a run without it never opens that file.
 */
#include "authoring/debugger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <string_view>

namespace service::harness {
namespace {

std::atomic<bool> break_requested{false};

// /proc/self/status is a few hundred bytes; TracerPid comes early in it.
constexpr std::size_t STATUS_ROOM = 4096;
// The leading newline ties the match to the start of a line; the field is not the file's first, so
// one always precedes it.
constexpr std::string_view TRACER_FIELD = "\nTracerPid:";

}  // namespace

void set_break_on_failure(bool enabled) noexcept { break_requested.store(enabled); }

bool break_on_failure() noexcept { return break_requested.load(); }

bool debugger_attached() noexcept {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::array<char, STATUS_ROOM> status{};
  std::size_t size = 0;
  // A read may return fewer bytes than asked for, so reading goes on until end of file, an error
  // or a full buffer.
  for (ssize_t count = 0; size < status.size(); size += static_cast<std::size_t>(count)) {
    count = ::read(fd, status.data() + size, status.size() - size);
    if (count <= 0) {
      break;
    }
  }
  ::close(fd);
  const std::string_view text(status.data(), size);
  std::size_t at = text.find(TRACER_FIELD);
  if (at == std::string_view::npos) {
    return false;
  }
  // from_chars skips no whitespace: left at the tab of "TracerPid:\t4242" it would parse nothing,
  // and tracer would stay 0, which means no debugger.
  at = text.find_first_not_of(" \t", at + TRACER_FIELD.size());
  long tracer = 0;
  if (at == std::string_view::npos) {
    return false;
  }
  std::from_chars(text.data() + at, text.data() + text.size(), tracer);
  return tracer != 0;
}

void stop_in_debugger_by_signal() noexcept { static_cast<void>(std::raise(SIGTRAP)); }

}  // namespace service::harness
