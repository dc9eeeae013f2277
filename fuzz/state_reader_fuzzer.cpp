// Fuzzes the state reader: any input is either refused with a StateFileError that names the
// file and a line within it, or read as a state that writes back to the same lines (so that
// nothing but the one spelling of each value is accepted) and that a runtime restores. A
// version 1 text writes back as version 2 with no jitter delay. Each input is tried as it is and
// with its last line's checksum made right, so that mutations reach past the checksum.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/runtime/saved_state.hpp"
#include "service/runtime/startup.hpp"
#include "service/runtime/sync_loop.hpp"

namespace {

constexpr std::string_view PATH = "fuzzed.state";

void require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 1;
  for (const char character : text) {
    lines += character == '\n' ? 1 : 0;
  }
  return lines;
}

constexpr std::string_view CHECKSUM_KEY = "checksum ";

// The text's lines after the format line but its checksum, sorted: keys may come in any order,
// and the checksum covers the lines in theirs.
std::vector<std::string_view> key_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!first && !line.starts_with(CHECKSUM_KEY)) {
      lines.push_back(line);
    }
    first = false;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `text` with the checksum on its last line made right for what comes before it, when its last
// line holds one; else nothing.
std::optional<std::string> with_checksum_made_right(std::string_view text) {
  if (text.empty() || text.back() != '\n') {
    return std::nullopt;
  }
  const std::size_t start = text.rfind('\n', text.size() - 2) + 1;  // 0 when there is one line
  if (!text.substr(start).starts_with(CHECKSUM_KEY)) {
    return std::nullopt;
  }
  constexpr unsigned NIBBLE_BITS = 4;
  constexpr unsigned NIBBLE_MASK = 0xf;
  std::uint32_t sum = service::state_checksum(text.substr(0, start));
  std::string digits(8, '0');
  for (std::size_t i = digits.size(); i-- > 0; sum >>= NIBBLE_BITS) {
    digits.at(i) = "0123456789abcdef"[sum & NIBBLE_MASK];
  }
  return std::string(text.substr(0, start)).append(CHECKSUM_KEY).append(digits).append("\n");
}

void check_reading(std::string_view text) {
  service::SavedState state;
  try {
    state = service::parse_state(text, PATH);
  } catch (const service::StateFileError& error) {
    require(error.path() == PATH);
    require(error.line() <= line_count(text) + 1);
    require(std::string_view(error.what()).substr(0, PATH.size()) == PATH);
    require(!error.problem().empty());
    return;
  }
  const std::string written = service::format_state(state);
  require(service::parse_state(written, PATH) == state);
  std::vector<std::string_view> read = key_lines(text);
  if (text.starts_with("service-runtime-state 1\n")) {
    require(state.jitter.previous_delay == service::Duration::ZERO);
    read.emplace_back("jitter_previous_delay 0s");
    std::sort(read.begin(), read.end());
  } else {
    require(text.starts_with("service-runtime-state 2\n"));
  }
  require(key_lines(written) == read);

  service::ServiceRuntime runtime;
  service::SyncLoop loop(
      runtime, [](service::Duration /*interval*/) { return false; }, [] { return true; });
  loop.restore(state);
  require(loop.state().runtime.synced == state.runtime.synced);
  require(loop.state().runtime.last_success == state.runtime.last_success);
  require(loop.state().consecutive_failures == state.consecutive_failures);
  require(loop.state().jitter == state.jitter);
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's bytes as text
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_reading(text);
  if (const std::optional<std::string> repaired = with_checksum_made_right(text)) {
    check_reading(*repaired);
  }
  return 0;
}
