// Fuzzes the command-line parser: any argument vector either parses, asks for help, or yields
// exactly one single-line reason; never a crash, a hang or unbounded memory.
// Input: the arguments, separated by NUL bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/options.hpp"

namespace {

void require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  const harness::ParseResult result = harness::parse_options(arguments);
  if (const auto* error = std::get_if<harness::ArgumentError>(&result)) {
    require(!error->reason.empty());
    require(error->reason.find('\n') == std::string::npos);
  } else if (const auto* options = std::get_if<harness::Options>(&result)) {
    require(options->filters.size() + options->skips.size() <= arguments.size());
    require(!options->test_threads || *options->test_threads > 0);
  }
  // Parsing is a pure function of its input.
  require(harness::parse_options(arguments) == result);
  return 0;
}
