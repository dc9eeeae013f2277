#include "service/harness/temp_dir.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "authoring/temp_dir_registry.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

// A test's name is cut to this many bytes in its directory's name: file systems limit a name.
constexpr std::size_t MAX_NAME_BYTES = 64;

// Paths longer than this are not published to a premature end, which then leaves them.
constexpr std::size_t PUBLISHED_PATH_BYTES = 4096;

enum class SlotState : std::uint8_t { Free, Live, Ending };

// A directory handed out, where a premature end finds it without a lock: slots are never freed,
// only reused once their directory is settled, and a slot is the ending's once it takes it.
struct Slot {
  std::atomic<SlotState> state{SlotState::Free};
  std::array<char, PUBLISHED_PATH_BYTES> path{};
  Slot* next = nullptr;
};

std::atomic<Slot*> published{nullptr};

struct Handed {
  std::filesystem::path path;
  Slot* slot = nullptr;  // null when it could not be published
};

struct Directories {
  std::mutex lock;
  std::map<const RunningTest*, Handed> by_test;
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
  if (const std::optional<std::string>& configured = configured_base(); configured && !configured->empty()) {
    return *configured;
  }
  return std::filesystem::temp_directory_path();
}

// What the names of the directories that process `pid` makes for the test `name` begin with;
// a serial number follows.
std::string name_stem(std::string_view name, long pid) {
  return file_name_text(name.substr(0, MAX_NAME_BYTES), text::Dots::Kept) + '.' + decimal_text(pid) + '.';
}

// Makes `path` one the premature end removes; the slot, or null. Called under the lock.
Slot* publish(const std::string& path) noexcept {
  if (path.size() >= PUBLISHED_PATH_BYTES) {
    return nullptr;
  }
  Slot* slot = published.load(std::memory_order_acquire);
  while (slot != nullptr && slot->state.load() != SlotState::Free) {
    slot = slot->next;
  }
  if (slot == nullptr) {
    slot = new (std::nothrow) Slot;
    if (slot == nullptr) {
      return nullptr;
    }
    slot->next = published.load(std::memory_order_relaxed);
    published.store(slot, std::memory_order_release);
  }
  path.copy(slot->path.data(), path.size());
  slot->path.at(path.size()) = '\0';
  slot->state.store(SlotState::Live, std::memory_order_release);
  return slot;
}

// The directory is settled: its slot is free again, unless a premature end has taken it.
void withdraw(Slot* slot) noexcept {
  SlotState live = SlotState::Live;
  if (slot != nullptr) {
    slot->state.compare_exchange_strong(live, SlotState::Free);
  }
}

}  // namespace

void set_temp_base(std::optional<std::string> absolute_path) { configured_base() = std::move(absolute_path); }

std::filesystem::path temp_dir() {
  RunningTest* test = current_role().test;
  if (test == nullptr) {
    throw std::logic_error("temp_dir() was called outside a test");
  }
  Directories& all = directories();
  const std::lock_guard guard(all.lock);
  if (const auto found = all.by_test.find(test); found != all.by_test.end()) {
    return found->second.path;
  }
  static std::atomic<unsigned long> serial{0};
  const std::filesystem::path base = base_directory();
  std::filesystem::create_directories(base);
  const std::string stem = name_stem(test->test->name.text, platform::process_id());
  while (true) {
    std::filesystem::path candidate = base / (stem + decimal_text(serial.fetch_add(1)));
    if (std::filesystem::create_directory(candidate)) {  // false when it stood there already
      all.by_test.emplace(test, Handed{.path = candidate, .slot = publish(candidate.string())});
      return candidate;
    }
  }
}

void finish_temp_dir(RunningTest& test, bool keep) noexcept {
  std::filesystem::path path;
  Slot* slot = nullptr;
  try {
    Directories& all = directories();
    const std::lock_guard guard(all.lock);
    const auto found = all.by_test.find(&test);
    if (found == all.by_test.end()) {
      return;
    }
    path = std::move(found->second.path);
    slot = found->second.slot;
    all.by_test.erase(found);
  } catch (...) {  // NOLINT(bugprone-empty-catch): without memory there is nothing to settle
    return;
  }
  if (keep) {
    withdraw(slot);  // before its path is reported: a premature end now leaves it too
    try {
      // A note after the test's failure, without a thread's header.
      test.record_failure(
          Failure{.kind = FailureKind::Check, .statement = "temporary directory kept: " + path.string()});
    } catch (...) {  // NOLINT(bugprone-empty-catch): the directory stays; only its path is not printed
    }
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  withdraw(slot);
}

void remove_unsettled_temp_dirs() noexcept {
  for (Slot* slot = published.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    if (SlotState live = SlotState::Live; slot->state.compare_exchange_strong(live, SlotState::Ending)) {
      platform::remove_tree(slot->path.data());
    }
  }
}

void remove_temp_dirs_of(std::string_view test_name, long pid, std::int64_t started) noexcept {
  try {
    const std::string stem = name_stem(test_name, pid);
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (auto entry = std::filesystem::directory_iterator(base_directory(), error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      const bool serial = name.size() > stem.size() && name.starts_with(stem) &&
                          name.find_first_not_of("0123456789", stem.size()) == std::string::npos;
      std::error_code unknown;  // an entry gone meanwhile is none of them; the listing goes on
      if (serial && entry->symlink_status(unknown).type() == std::filesystem::file_type::directory &&
          platform::status_changed_at(entry->path().string()).value_or(0) >= started) {
        found.push_back(entry->path());
      }
    }
    for (const std::filesystem::path& path : found) {
      std::filesystem::remove_all(path, error);
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): without memory the directories stay, as they would have
  }
}

}  // namespace service::harness
