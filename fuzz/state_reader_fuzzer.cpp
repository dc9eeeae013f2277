// Fuzzes the state reader: any input is either refused with a StateFileError that names the
// file and a line within it, or read as a state that writes back to the same lines (so that
// nothing but the one spelling of each value is accepted) and that a runtime restores.

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The text's lines after the format line, sorted: keys may come in any order.
std::vector<std::string_view> sorted_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::sort(lines.begin() + 1, lines.end());
  return lines;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's bytes as text
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  service::SavedState state;
  try {
    state = service::parse_state(text, PATH);
  } catch (const service::StateFileError& error) {
    require(error.path() == PATH);
    require(error.line() <= line_count(text) + 1);
    require(std::string_view(error.what()).substr(0, PATH.size()) == PATH);
    require(!error.problem().empty());
    return 0;
  }
  const std::string written = service::format_state(state);
  require(service::parse_state(written, PATH) == state);
  require(sorted_lines(written) == sorted_lines(text));

  service::ServiceRuntime runtime;
  service::SyncLoop loop(
      runtime, [](service::Duration /*interval*/) { return false; }, [] { return true; });
  loop.restore(state);
  require(loop.state().runtime.synced == state.runtime.synced);
  require(loop.state().runtime.last_success == state.runtime.last_success);
  require(loop.state().consecutive_failures == state.consecutive_failures);
  return 0;
}
