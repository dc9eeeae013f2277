#pragma once
// What the saved-state tests share: a sample state and its exact text, a scratch folder for one
// test's files, and reading and writing a whole file.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/saved_state.hpp"
#include "service/runtime/state_file.hpp"
#include "service/wall_time.hpp"

namespace state_samples {

inline const service::WallTime SYNCED_AT =
    service::WallTime::UNIX_EPOCH + service::Duration::from_secs(1'781'000'000);  // 2026-06-09T10:13:20Z

inline const service::SavedState SAMPLE{
    .runtime = {.synced = true,
                .last_success = SYNCED_AT + service::Duration(0, 123'456'700),
                .interval = service::Duration(315, 500'000'000),
                .activity_count = 42},
    .consecutive_failures = 1,
    .jitter = {.previous_delay = service::Duration(37, 500'000'000)},
};

// The checksums here were worked out apart from the library's code.
inline constexpr std::string_view SAMPLE_TEXT =
    "service-runtime-state 2\n"
    "synced true\n"
    "last_success 2026-06-09T10:13:20.1234567Z\n"
    "interval 315.5s\n"
    "consecutive_failures 1\n"
    "activity_count 42\n"
    "jitter_previous_delay 37.5s\n"
    "checksum 52344d64\n";

// A fresh folder for one test's files, removed with everything in it afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "state_tests.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("could not create a scratch folder");
    }
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder(ScratchFolder&&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::filesystem::path path_;
};

inline void put_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  service::harness::check(static_cast<bool>(out), "the test file was written");
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a failing state-file action says.
inline std::string error_text(const std::function<void()>& action) {
  return service::harness::check_throws<service::StateFileError>(action).what();
}

}  // namespace state_samples
