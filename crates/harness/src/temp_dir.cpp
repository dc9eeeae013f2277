/*
 * Gives each running test one temporary directory, created on first request and settled when the
 * test ends. A map from the running test to its path, behind one mutex, links the two halves:
 * temp_dir() looks up or adds the calling thread's test, and finish_temp_dir() takes the entry
 * out, then deletes the directory or reports its path. A test that never asked for a directory has
 * no entry, and finishing it does nothing.
 */
#include "service/harness/temp_dir.hpp"

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform.hpp"
#include "temp_dir_registry.hpp"
#include "text.hpp"

namespace service::harness {
namespace {

// A test's name is cut to this many bytes in its directory's name: file systems limit a name.
constexpr std::size_t MAX_NAME_BYTES = 64;

struct Directories {
  std::mutex lock;
  std::map<const RunningTest*, std::filesystem::path> by_test;
};

Directories& directories() {
  static Directories instance;
  return instance;
}

std::optional<std::string>& configured_base() {
  static std::optional<std::string> base;
  return base;
}

std::filesystem::path base_directory() {
  // An empty configured path counts as none, so it also falls back to the system's directory.
  if (const std::optional<std::string>& configured = configured_base(); configured && !configured->empty()) {
    return *configured;
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace

void set_temp_base(std::optional<std::string> absolute_path) { configured_base() = std::move(absolute_path); }

std::filesystem::path temp_dir() {
  RunningTest* test = current_role().test;
  if (test == nullptr) {
    throw std::logic_error("temp_dir() was called outside a test");
  }
  Directories& all = directories();
  // Held until the new entry is stored, so two threads of one test asking at once get the same
  // directory.
  const std::lock_guard guard(all.lock);
  if (const auto found = all.by_test.find(test); found != all.by_test.end()) {
    return found->second;
  }
  static std::atomic<unsigned long> serial{0};
  const std::filesystem::path base = base_directory();
  std::filesystem::create_directories(base);
  // Test "a::b" in process 42 gives the stem "a__b.42.", and its directory is "a__b.42.0" when the
  // serial stands at 0. Cutting inside a multi-byte character does no harm, since each of its
  // bytes becomes an underscore.
  const std::string stem = file_name_text(test->test->name.text.substr(0, MAX_NAME_BYTES), text::Dots::Kept) + '.' +
                           std::to_string(platform::process_id()) + '.';
  while (true) {
    std::filesystem::path candidate = base / (stem + std::to_string(serial.fetch_add(1)));
    if (std::filesystem::create_directory(candidate)) {  // false when it stood there already
      all.by_test.emplace(test, candidate);
      return candidate;
    }
  }
}

void finish_temp_dir(RunningTest& test, bool keep) noexcept {
  std::filesystem::path path;
  try {
    Directories& all = directories();
    const std::lock_guard guard(all.lock);
    const auto found = all.by_test.find(&test);
    if (found == all.by_test.end()) {
      return;
    }
    // Path and entry leave the map under the lock; the slower deletion below runs without it,
    // holding up no other test.
    path = std::move(found->second);
    all.by_test.erase(found);
  } catch (...) {  // NOLINT(bugprone-empty-catch): without memory there is nothing to settle
    return;
  }
  if (keep) {
    try {
      test.record_failure("temporary directory kept: " + path.string());
    } catch (...) {  // NOLINT(bugprone-empty-catch): the directory stays; only its path is not printed
    }
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace service::harness
