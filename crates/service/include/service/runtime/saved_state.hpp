#pragma once
// SavedState: what a service keeps across a restart, the runtime's state, the sync loop's count
// of consecutive failures and the decorrelated jitter's previous delay, and its text form: a
// format line, then one `key value` per line, each key exactly once, in any order but for the
// checksum, which comes last, every line ending in a newline:
//
//   service-runtime-state 2
//   synced true
//   last_success 2026-12-20T10:54:32.1234567Z
//   interval 315s
//   consecutive_failures 1
//   activity_count 42
//   jitter_previous_delay 37.5s
//   checksum 632e3785
//
// last_success is "none" or a UTC instant to the 100-ns tick; interval and jitter_previous_delay
// are seconds with up to nine fraction digits ("1.5s"); the counts are plain decimals within
// their types; checksum is the CRC-32C of every byte before its line, as eight lowercase hex
// digits. Version 1, which older builds write, has neither jitter_previous_delay (it reads as
// zero: the jitter's growth starts afresh) nor a checksum. Reading is strict: anything else (a
// version newer than STATE_VERSION, a key unknown, missing or repeated, a value out of range or
// spelled otherwise than format_state spells it, a checksum that does not match, a line
// without its newline, more than STATE_TEXT_MAX_BYTES, a state the runtime would refuse) is a
// StateFileError naming the file, the line and the fault.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/runtime/runtime_state.hpp"
#include "service/scheduling/jitter.hpp"

namespace service {

inline constexpr std::string_view STATE_FORMAT = "service-runtime-state";
// The version format_state writes, and the newest one parse_state reads.
inline constexpr std::uint32_t STATE_VERSION = 2;
// The oldest version parse_state reads.
inline constexpr std::uint32_t STATE_OLDEST_VERSION = 1;
// Far above the longest valid text (under 300 bytes), so a file past it is not a state file.
inline constexpr std::size_t STATE_TEXT_MAX_BYTES = 4096;

struct SavedState {
  RuntimeState runtime{};
  std::uint32_t consecutive_failures = 0;
  JitterState jitter{};  // what decorrelated draws grow from after a restart

  friend constexpr bool operator==(const SavedState&, const SavedState&) noexcept = default;
};

std::ostream& operator<<(std::ostream& out, const SavedState& state);

// A state text or file that could not be read or written. what() is "PATH:LINE: PROBLEM", or
// "PATH: PROBLEM" when no line is at fault (line() is then 0).
class StateFileError : public std::runtime_error {
 public:
  StateFileError(std::string_view path, std::size_t line, std::string_view problem);

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  [[nodiscard]] std::size_t line() const noexcept { return line_; }
  [[nodiscard]] const std::string& problem() const noexcept { return problem_; }

 private:
  std::string path_;
  std::size_t line_;
  std::string problem_;
};

// The CRC-32C (Castagnoli) of `bytes`, as the checksum line holds it.
[[nodiscard]] std::uint32_t state_checksum(std::string_view bytes) noexcept;

// The text of `state` in version STATE_VERSION, as described above, keys in the order shown.
// It does not check the state: write_state_file refuses what parse_state would.
[[nodiscard]] std::string format_state(const SavedState& state);
// The state a text of any version from STATE_OLDEST_VERSION to STATE_VERSION holds; `path`
// names it in errors. Throws StateFileError.
[[nodiscard]] SavedState parse_state(std::string_view text, std::string_view path);

}  // namespace service
