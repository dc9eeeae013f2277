#include "service/runtime/saved_state.hpp"

#include <array>
#include <limits>
#include <optional>
#include <ostream>

#include "time_text.hpp"

namespace service {
namespace {

enum class StateKey : std::uint8_t { Synced, LastSuccess, Interval, ConsecutiveFailures, ActivityCount };

constexpr std::string_view key_name(StateKey key) noexcept {
  switch (key) {
    case StateKey::Synced: return "synced";
    case StateKey::LastSuccess: return "last_success";
    case StateKey::Interval: return "interval";
    case StateKey::ConsecutiveFailures: return "consecutive_failures";
    case StateKey::ActivityCount: return "activity_count";
  }
  return "unknown";
}

constexpr std::array<StateKey, 5> KEYS{StateKey::Synced, StateKey::LastSuccess, StateKey::Interval,
                                       StateKey::ConsecutiveFailures, StateKey::ActivityCount};

constexpr std::string_view TRUE_TEXT = "true";
constexpr std::string_view FALSE_TEXT = "false";
constexpr std::string_view NONE_TEXT = "none";
constexpr std::size_t QUOTED_MAX = 40;  // bytes of a faulty value shown in a message
constexpr std::size_t FRACTION_DIGITS = 9;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

constexpr std::string_view FORMAT_LINE = "service-runtime-state 1";
static_assert(FORMAT_LINE.substr(0, STATE_FORMAT.size()) == STATE_FORMAT && STATE_VERSION == 1,
              "the format line names the format and its version");

// `text` in single quotes, bytes outside printable ASCII as \xNN, cut short when long.
std::string quoted(std::string_view text) {
  constexpr unsigned FIRST_PRINTABLE = 0x20;
  constexpr unsigned LAST_PRINTABLE = 0x7e;
  constexpr unsigned NIBBLE_BITS = 4;
  constexpr unsigned NIBBLE_MASK = 0xf;
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < QUOTED_MAX; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= FIRST_PRINTABLE && byte <= LAST_PRINTABLE && byte != '\\' && byte != '\'') {
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += HEX_DIGITS[byte >> NIBBLE_BITS];
      out += HEX_DIGITS[byte & NIBBLE_MASK];
    }
  }
  out += text.size() > QUOTED_MAX ? "'..." : "'";
  return out;
}

std::string problem(StateKey key, std::string_view what) {
  return std::string(key_name(key)) + ": " + std::string(what);
}

// A count no greater than `max`.
std::uint64_t parse_count(StateKey key, std::string_view value, std::uint64_t max, std::string_view path,
                          std::size_t line) {
  if (!time_text::is_decimal(value)) {
    throw StateFileError(path, line, problem(key, "expected a decimal count, got " + quoted(value)));
  }
  const std::optional<std::uint64_t> count = time_text::parse_decimal(value, max);
  if (!count) {
    time_text::Buffer limit;
    limit.append_decimal(max);
    throw StateFileError(path, line,
                         problem(key, quoted(value) + " is out of range (at most " + std::string(limit.view()) + ")"));
  }
  return *count;
}

// Seconds as seconds_text writes them: "300s", "1.5s", never "1.50s" or "01s".
Duration parse_interval(std::string_view value, std::string_view path, std::size_t line) {
  const auto malformed = [&] {
    return StateFileError(path, line,
                          problem(StateKey::Interval, "expected seconds such as 300s or 1.5s, got " + quoted(value)));
  };
  if (value.empty() || value.back() != 's') {
    throw malformed();
  }
  const std::string_view number = value.substr(0, value.size() - 1);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  std::uint32_t nanos = 0;
  if (point != std::string_view::npos) {
    const std::string_view fraction = number.substr(point + 1);
    if (fraction.empty() || fraction.size() > FRACTION_DIGITS || fraction.back() == '0') {
      throw malformed();
    }
    std::uint32_t scale = Duration::NANOS_PER_SECOND;
    for (const char digit : fraction) {
      if (digit < '0' || digit > '9') {
        throw malformed();
      }
      scale /= 10;
      nanos += static_cast<std::uint32_t>(digit - '0') * scale;
    }
  }
  if (!time_text::is_decimal(whole)) {
    throw malformed();
  }
  const std::optional<std::uint64_t> seconds = time_text::parse_decimal(whole, U64_MAX);
  if (!seconds) {
    throw StateFileError(
        path, line, problem(StateKey::Interval, quoted(value) + " is out of range (at most 18446744073709551615s)"));
  }
  return {*seconds, nanos};
}

std::string_view bool_text(bool value) noexcept { return value ? TRUE_TEXT : FALSE_TEXT; }

time_text::Buffer instant_text(const std::optional<WallTime>& instant) {
  if (instant) {
    return time_text::utc_text(*instant);
  }
  time_text::Buffer none;
  none.append(NONE_TEXT);
  return none;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SavedState& state) {
  using time_text::Raw;
  return out << Raw{"SavedState { runtime: "} << state.runtime << Raw{", consecutive_failures: "}
             << time_text::Decimal{state.consecutive_failures} << Raw{" }"};
}

StateFileError::StateFileError(std::string_view path, std::size_t line, std::string_view problem)
    : std::runtime_error([&] {
        std::string message(path);
        if (line != 0) {
          time_text::Buffer number;
          number.append_decimal(line);
          message += ':';
          message += number.view();
        }
        message += ": ";
        message += problem;
        return message;
      }()),
      path_(path),
      line_(line),
      problem_(problem) {}

std::string format_state(const SavedState& state) {
  constexpr std::size_t TYPICAL_SIZE = 160;  // the longest text is under this
  std::string text;
  text.reserve(TYPICAL_SIZE);
  text += FORMAT_LINE;
  const auto put = [&text](StateKey key, std::string_view value) {
    text += '\n';
    text += key_name(key);
    text += ' ';
    text += value;
  };
  time_text::Buffer failures;
  failures.append_decimal(state.consecutive_failures);
  time_text::Buffer activities;
  activities.append_decimal(state.runtime.activity_count);
  put(StateKey::Synced, bool_text(state.runtime.synced));
  put(StateKey::LastSuccess, instant_text(state.runtime.last_success).view());
  put(StateKey::Interval, time_text::seconds_text(state.runtime.interval).view());
  put(StateKey::ConsecutiveFailures, failures.view());
  put(StateKey::ActivityCount, activities.view());
  text += '\n';
  return text;
}

SavedState parse_state(std::string_view text, std::string_view path) {
  if (text.size() > STATE_TEXT_MAX_BYTES) {
    time_text::Buffer limit;
    limit.append_decimal(STATE_TEXT_MAX_BYTES);
    throw StateFileError(path, 0, "larger than " + std::string(limit.view()) + " bytes: not a runtime state file");
  }
  if (text.empty()) {
    throw StateFileError(path, 1, "empty, expected the format line '" + std::string(FORMAT_LINE) + "'");
  }

  SavedState state;
  std::array<std::size_t, KEYS.size()> seen_on{};  // the line of each key, 0 until seen
  std::size_t line = 0;
  while (!text.empty()) {
    ++line;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      throw StateFileError(path, line, "truncated: the last line has no newline");
    }
    const std::string_view content = text.substr(0, end);
    text.remove_prefix(end + 1);

    if (line == 1) {
      if (content == FORMAT_LINE) {
        continue;
      }
      const std::string_view prefix = content.substr(0, STATE_FORMAT.size() + 1);
      const std::string_view version = content.substr(prefix.size());
      if (prefix.substr(0, STATE_FORMAT.size()) == STATE_FORMAT && prefix.size() > STATE_FORMAT.size() &&
          prefix.back() == ' ' && time_text::is_decimal(version)) {
        throw StateFileError(path, line,
                             "unsupported version " + std::string(version) + " (this build reads version 1)");
      }
      throw StateFileError(
          path, line, "not a runtime state file: expected '" + std::string(FORMAT_LINE) + "', got " + quoted(content));
    }

    if (content.empty()) {
      throw StateFileError(path, line, "empty line, expected 'key value'");
    }
    const std::size_t space = content.find(' ');
    if (space == std::string_view::npos) {
      throw StateFileError(path, line, "expected 'key value', got " + quoted(content));
    }
    const std::string_view name = content.substr(0, space);
    std::string_view value = content.substr(space + 1);
    const std::size_t trailing = value.find(' ');
    if (trailing != std::string_view::npos) {
      throw StateFileError(path, line,
                           std::string(name) + ": unexpected text after the value: " + quoted(value.substr(trailing)));
    }

    std::size_t index = 0;
    while (index < KEYS.size() && key_name(KEYS.at(index)) != name) {
      ++index;
    }
    if (index == KEYS.size()) {
      throw StateFileError(path, line, "unknown key " + quoted(name));
    }
    if (seen_on.at(index) != 0) {
      time_text::Buffer first;
      first.append_decimal(seen_on.at(index));
      throw StateFileError(path, line,
                           "repeated key " + quoted(name) + " (first on line " + std::string(first.view()) + ")");
    }
    seen_on.at(index) = line;

    const StateKey key = KEYS.at(index);
    switch (key) {
      case StateKey::Synced:
        if (value != TRUE_TEXT && value != FALSE_TEXT) {
          throw StateFileError(path, line, problem(key, "expected true or false, got " + quoted(value)));
        }
        state.runtime.synced = value == TRUE_TEXT;
        break;
      case StateKey::LastSuccess:
        if (value == NONE_TEXT) {
          state.runtime.last_success.reset();
        } else if (const std::optional<WallTime> instant = time_text::parse_utc(value)) {
          state.runtime.last_success = instant;
        } else {
          throw StateFileError(
              path, line,
              problem(key, "expected none or a UTC instant such as 2026-12-20T10:54:32Z, got " + quoted(value)));
        }
        break;
      case StateKey::Interval: state.runtime.interval = parse_interval(value, path, line); break;
      case StateKey::ConsecutiveFailures:
        state.consecutive_failures = static_cast<std::uint32_t>(parse_count(key, value, U32_MAX, path, line));
        break;
      case StateKey::ActivityCount: state.runtime.activity_count = parse_count(key, value, U64_MAX, path, line); break;
    }
  }

  for (std::size_t index = 0; index < KEYS.size(); ++index) {
    if (seen_on.at(index) == 0) {
      throw StateFileError(path, line + 1, "missing key " + quoted(key_name(KEYS.at(index))));
    }
  }
  if (state.runtime.synced != state.runtime.last_success.has_value()) {
    const std::size_t synced_line = seen_on.at(static_cast<std::size_t>(StateKey::Synced));
    throw StateFileError(path, synced_line,
                         "synced " + std::string(bool_text(state.runtime.synced)) + " contradicts last_success " +
                             std::string(instant_text(state.runtime.last_success).view()));
  }
  return state;
}

}  // namespace service
