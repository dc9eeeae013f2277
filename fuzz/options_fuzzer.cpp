// Fuzzes the command-line parser: any argument vector and environment either parses, asks for
// help, or yields exactly one single-line reason in valid UTF-8; never a crash, a hang or
// unbounded memory, and nothing accepted that the run would choke on later.
// Input: environment values, then a 0x01 byte, then the arguments, each list separated by NUL
// bytes; the environment values fill the variables the parser reads, in order.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/options.hpp"
#include "text/text.hpp"

namespace {

void require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = [](std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\0', start), text.size());
      parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  service::harness::Environment environment;
  if (const std::size_t mark = input.find('\x01'); mark != std::string_view::npos) {
    const std::vector<std::string_view> values = split(input.substr(0, mark));
    std::optional<std::string>* const fields[] = {&environment.test_total_shards, &environment.test_shard_index,
                                                  &environment.gtest_total_shards, &environment.gtest_shard_index,
                                                  &environment.test_timeout};
    for (std::size_t i = 0; i < values.size() && i < std::size(fields); ++i) {
      if (!values[i].empty()) {
        *fields[i] = std::string(values[i]);
      }
    }
    input.remove_prefix(mark + 1);
  }
  const std::vector<std::string_view> arguments = split(input);

  const service::harness::ParseResult result = service::harness::parse_options(arguments, environment);
  if (const auto* error = std::get_if<service::harness::ArgumentError>(&result)) {
    require(!error->reason.empty());
    require(error->reason.find('\n') == std::string::npos);
    require(service::harness::text::is_valid_utf8(error->reason));
  } else if (const auto* options = std::get_if<service::harness::Options>(&result)) {
    require(options->filters.size() + options->skips.size() <= arguments.size());
    require(!options->test_threads || *options->test_threads > 0);
    // What is accepted must be usable: a timeout that fits the clocks, a shard inside its count.
    constexpr std::chrono::seconds LONGEST{31'622'400};  // 366 days
    require(!options->timeout || (options->timeout->count() > 0 && *options->timeout <= LONGEST));
    require(!options->budget || (options->budget->count() > 0 && *options->budget <= LONGEST));
    require(!options->sharding || !options->sharding->index || *options->sharding->index < options->sharding->count);
  }
  // Parsing is a pure function of its input.
  require(service::harness::parse_options(arguments, environment) == result);
  return 0;
}
