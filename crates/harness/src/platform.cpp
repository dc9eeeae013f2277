#include "platform.hpp"

#include <cstdlib>
#include <string>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <unistd.h>
#endif

namespace harness::platform {
namespace {

// Linux keeps 16 bytes for a thread name, its terminating NUL included.
constexpr std::size_t THREAD_NAME_BYTES = 15;

constexpr bool is_utf8_continuation(char byte) noexcept {
  constexpr unsigned CONTINUATION_MASK = 0xC0U;
  constexpr unsigned CONTINUATION_BITS = 0x80U;
  return (static_cast<unsigned char>(byte) & CONTINUATION_MASK) == CONTINUATION_BITS;
}

}  // namespace

void name_current_thread(std::string_view name) noexcept {
#if defined(__linux__)
  std::size_t length = std::min(name.size(), THREAD_NAME_BYTES);
  while (length > 0 && length < name.size() && is_utf8_continuation(name[length])) {
    --length;  // never cut a character in half
  }
  char buffer[THREAD_NAME_BYTES + 1] = {};
  name.copy(buffer, length);
  pthread_setname_np(pthread_self(), buffer);
#else
  static_cast<void>(name);
#endif
}

bool stdout_is_terminal() noexcept {
#if defined(__unix__) || defined(__APPLE__)
  return isatty(STDOUT_FILENO) == 1;
#else
  return false;
#endif
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any test thread starts
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::size_t hardware_threads() noexcept {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace harness::platform
