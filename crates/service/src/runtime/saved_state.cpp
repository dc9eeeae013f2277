/*
 * Turns a SavedState into lines of text and back. format_state writes the format line, then one
 * 'key value' line per key, ending with a checksum over everything before it. parse_state walks
 * the text once, sends each value to the parser for its key, and throws a StateFileError naming
 * path and line at the first fault it meets; missing keys and contradictions between keys are
 * tested after the walk. Both directions share the key names and value spellings here, so changing
 * one changes the file format.
 */
#include "service/runtime/saved_state.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <ostream>

#include "time_text.hpp"

namespace service {
namespace {

// The values double as indices: parse_state records lines by position in KEYS but looks up the
// synced line by this enum's value, so the enumerators and KEYS must keep the same order.
enum class StateKey : std::uint8_t {
  Synced,
  LastSuccess,
  Interval,
  ConsecutiveFailures,
  ActivityCount,
  JitterPreviousDelay,
  Checksum,
};

constexpr std::string_view key_name(StateKey key) noexcept {
  switch (key) {
    case StateKey::Synced: return "synced";
    case StateKey::LastSuccess: return "last_success";
    case StateKey::Interval: return "interval";
    case StateKey::ConsecutiveFailures: return "consecutive_failures";
    case StateKey::ActivityCount: return "activity_count";
    case StateKey::JitterPreviousDelay: return "jitter_previous_delay";
    case StateKey::Checksum: return "checksum";
  }
  return "unknown";
}

// Version 1's keys must stay in front: parse_state refuses or requires a key by comparing its
// index with the version's key count, so a new key belongs after them.
constexpr std::array<StateKey, 7> KEYS{
    StateKey::Synced,        StateKey::LastSuccess,         StateKey::Interval, StateKey::ConsecutiveFailures,
    StateKey::ActivityCount, StateKey::JitterPreviousDelay, StateKey::Checksum};
// Version 1 has the first five keys only.
constexpr std::size_t VERSION_1_KEYS = 5;

constexpr std::string_view TRUE_TEXT = "true";
constexpr std::string_view FALSE_TEXT = "false";
constexpr std::string_view NONE_TEXT = "none";
constexpr std::size_t QUOTED_MAX = 40;  // bytes of a faulty value shown in a message
constexpr std::size_t FRACTION_DIGITS = 9;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
using time_text::HEX_DIGITS;
constexpr std::size_t CHECKSUM_DIGITS = 8;

// CRC-32C, reflected: it detects every error of up to three bits and every burst of up to 32 in
// texts this short, better than the older CRC-32 polynomial does, at the same cost.
constexpr std::uint32_t CRC32C_POLYNOMIAL = 0x82f63b78;
constexpr unsigned BYTE_VALUES = 256;
constexpr unsigned BYTE_BITS = 8;
constexpr std::uint32_t BYTE_MASK = 0xff;
// Entry n is byte n after eight single-bit steps, so state_checksum needs one lookup per byte. For
// 0x80, seven shifts give 1 and the eighth step leaves the polynomial itself.
constexpr std::array<std::uint32_t, BYTE_VALUES> CRC32C_TABLE = [] {
  std::array<std::uint32_t, BYTE_VALUES> table{};
  for (std::uint32_t byte = 0; byte < BYTE_VALUES; ++byte) {
    std::uint32_t crc = byte;
    for (unsigned bit = 0; bit < BYTE_BITS; ++bit) {
      crc = (crc & 1U) != 0 ? (crc >> 1U) ^ CRC32C_POLYNOMIAL : crc >> 1U;
    }
    table.at(byte) = crc;
  }
  return table;
}();

time_text::Buffer format_line(std::uint32_t version) {
  time_text::Buffer line;
  line.append(STATE_FORMAT);
  line.push(' ');
  line.append_decimal(version);
  return line;
}

std::string versions_read() {
  time_text::Buffer range;
  range.append("versions ");
  range.append_decimal(STATE_OLDEST_VERSION);
  range.append(" to ");
  range.append_decimal(STATE_VERSION);
  return std::string(range.view());
}

// `text` in single quotes, bytes outside printable ASCII as \xNN, cut short when long.
std::string quoted(std::string_view text) {
  constexpr unsigned FIRST_PRINTABLE = 0x20;
  constexpr unsigned LAST_PRINTABLE = 0x7e;
  std::string out = "'";
  // The limit counts bytes read, not characters written: 40 escaped bytes come out as 160
  // characters.
  for (std::size_t i = 0; i < text.size() && i < QUOTED_MAX; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The backslash and the quote are escaped too, so that an escape or the closing quote cannot
    // be confused with the value's own bytes.
    if (byte >= FIRST_PRINTABLE && byte <= LAST_PRINTABLE && byte != '\\' && byte != '\'') {
      out += static_cast<char>(byte);
    } else {
      time_text::Buffer escape;
      escape.append("\\x");
      escape.append_hex(byte, 2);
      out += escape.view();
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
Duration parse_seconds(StateKey key, std::string_view value, std::string_view path, std::size_t line) {
  const auto malformed = [&] {
    return StateFileError(path, line, problem(key, "expected seconds such as 300s or 1.5s, got " + quoted(value)));
  };
  // The empty test comes first because back() on an empty view is undefined.
  if (value.empty() || value.back() != 's') {
    throw malformed();
  }
  const std::string_view number = value.substr(0, value.size() - 1);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  std::uint32_t nanos = 0;
  if (point != std::string_view::npos) {
    const std::string_view fraction = number.substr(point + 1);
    // A closing zero is refused so that a value has one spelling: 1.5s passes, 1.50s and 1.0s do
    // not.
    if (fraction.empty() || fraction.size() > FRACTION_DIGITS || fraction.back() == '0') {
      throw malformed();
    }
    std::uint32_t scale = Duration::NANOS_PER_SECOND;
    for (const char digit : fraction) {
      if (digit < '0' || digit > '9') {
        throw malformed();
      }
      // Dividing before use gives the first digit the weight of a tenth: for 1.25s, 2 adds
      // 200,000,000 and 5 adds 50,000,000. Nine nines make 999,999,999, so the sum stays below one
      // second.
      scale /= 10;
      nanos += static_cast<std::uint32_t>(digit - '0') * scale;
    }
  }
  if (!time_text::is_decimal(whole)) {
    throw malformed();
  }
  // The digits have been checked by now, so an empty result means a number above the limit, which
  // gets its own message.
  const std::optional<std::uint64_t> seconds = time_text::parse_decimal(whole, U64_MAX);
  if (!seconds) {
    throw StateFileError(path, line, problem(key, quoted(value) + " is out of range (at most 18446744073709551615s)"));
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

time_text::Buffer checksum_text(std::uint32_t checksum) {
  time_text::Buffer digits;
  digits.append_hex(checksum, CHECKSUM_DIGITS);
  return digits;
}

// The version a format line names, when this build reads it.
std::uint32_t parse_format_line(std::string_view content, std::string_view path) {
  const std::size_t prefix = STATE_FORMAT.size() + 1;  // the format's name and a space
  // The clamp keeps substr from throwing std::out_of_range on a line shorter than the prefix; such
  // a line yields an empty version and is refused below.
  const std::string_view version = content.substr(std::min(prefix, content.size()));
  if (!content.starts_with(STATE_FORMAT) || content.size() < prefix || content[prefix - 1] != ' ' ||
      !time_text::is_decimal(version)) {
    throw StateFileError(path, 1,
                         "not a runtime state file: expected '" + std::string(format_line(STATE_VERSION).view()) +
                             "', got " + quoted(content));
  }
  const std::optional<std::uint64_t> number = time_text::parse_decimal(version, U32_MAX);
  if (number && *number >= STATE_OLDEST_VERSION && *number <= STATE_VERSION) {
    return static_cast<std::uint32_t>(*number);
  }
  // No number means one above the 32-bit limit, which is taken as a newer version rather than as a
  // malformed line.
  if (!number || *number > STATE_VERSION) {
    throw StateFileError(
        path, 1, "version " + quoted(version) + " was written by a newer program: this build reads " + versions_read());
  }
  throw StateFileError(path, 1, "unsupported version " + quoted(version) + ": this build reads " + versions_read());
}

// The checksum line: last, eight lowercase hex digits, and the CRC-32C of `covered`.
void check_checksum(std::string_view value, std::string_view covered, bool more_follows, std::string_view path,
                    std::size_t line) {
  // Lines after the checksum would not be covered by it.
  if (more_follows) {
    throw StateFileError(path, line, problem(StateKey::Checksum, "must be the last line"));
  }
  const bool hex = value.size() == CHECKSUM_DIGITS && value.find_first_not_of(HEX_DIGITS) == std::string_view::npos;
  if (!hex) {
    throw StateFileError(path, line,
                         problem(StateKey::Checksum, "expected eight lowercase hex digits, got " + quoted(value)));
  }
  // Reached only when the earlier lines have parsed, so this catches damage that still reads well,
  // such as an interval of 300s turned into 500s.
  const time_text::Buffer actual = checksum_text(state_checksum(covered));
  if (value != actual.view()) {
    throw StateFileError(
        path, line,
        problem(StateKey::Checksum, "the file says " + std::string(value) + " but its content sums to " +
                                        std::string(actual.view()) + ": the file is damaged"));
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SavedState& state) {
  using time_text::Raw;
  return out << Raw{"SavedState { runtime: "} << state.runtime << Raw{", consecutive_failures: "}
             << time_text::Decimal{state.consecutive_failures} << Raw{", jitter_previous_delay: "}
             << state.jitter.previous_delay << Raw{" }"};
}

// The message reads path:line: problem, or path: problem when line is 0, which stands for the file
// as a whole. The lambda builds it because the base class needs the finished text before the
// members exist.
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

// Starts from all ones and inverts the end, so leading zero bytes change the sum and an empty
// input gives 0. The mask keeps the table index below 256, so at() cannot throw out of this
// noexcept function.
std::uint32_t state_checksum(std::string_view bytes) noexcept {
  std::uint32_t crc = ~std::uint32_t{0};
  for (const char byte : bytes) {
    crc = (crc >> BYTE_BITS) ^ CRC32C_TABLE.at((crc ^ static_cast<unsigned char>(byte)) & BYTE_MASK);
  }
  return ~crc;
}

// Does not check the state: one whose synced flag contradicts last_success is written as it is,
// and parse_state refuses the text. write_state_file therefore parses the result before it touches
// the disk.
std::string format_state(const SavedState& state) {
  constexpr std::size_t TYPICAL_SIZE = 300;  // the longest text is under this
  std::string text;
  text.reserve(TYPICAL_SIZE);
  text += format_line(STATE_VERSION).view();
  text += '\n';
  const auto put = [&text](StateKey key, std::string_view value) {
    text += key_name(key);
    text += ' ';
    text += value;
    text += '\n';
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
  put(StateKey::JitterPreviousDelay, time_text::seconds_text(state.jitter.previous_delay).view());
  // The argument is computed before put appends anything, so the sum covers the format line
  // through the newline of the jitter line and not the checksum's own line. check_checksum is
  // given that same range.
  put(StateKey::Checksum, checksum_text(state_checksum(text)).view());
  return text;
}

// Fills a local state, so the caller gets either a complete SavedState or an exception. Keys may
// come in any order, except that the checksum must be last.
SavedState parse_state(std::string_view text, std::string_view path) {
  if (text.size() > STATE_TEXT_MAX_BYTES) {
    time_text::Buffer limit;
    limit.append_decimal(STATE_TEXT_MAX_BYTES);
    throw StateFileError(path, 0, "larger than " + std::string(limit.view()) + " bytes: not a runtime state file");
  }
  if (text.empty()) {
    throw StateFileError(path, 1,
                         "empty, expected the format line '" + std::string(format_line(STATE_VERSION).view()) + "'");
  }

  const std::string_view whole = text;
  SavedState state;
  std::uint32_t version = 0;
  std::size_t key_count = 0;                       // the keys of the file's version
  std::array<std::size_t, KEYS.size()> seen_on{};  // the line of each key, 0 until seen
  std::size_t line = 0;
  while (!text.empty()) {
    ++line;
    const std::size_t end = text.find('\n');
    // A file cut inside a number could still read as a valid one, 123 becoming 12; the missing
    // newline gives it away.
    if (end == std::string_view::npos) {
      throw StateFileError(path, line, "truncated: the last line has no newline");
    }
    const std::string_view content = text.substr(0, end);
    // Where this line starts in the full text, and so how many bytes a checksum on it covers. Both
    // views point into the same buffer, so the pointers can be subtracted.
    const auto offset = static_cast<std::size_t>(content.data() - whole.data());
    text.remove_prefix(end + 1);

    if (line == 1) {
      version = parse_format_line(content, path);
      key_count = version == 1 ? VERSION_1_KEYS : KEYS.size();
      continue;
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
    // A second space is refused wherever it stands, so two spaces after the key or one at the end
    // of the line fail too. An empty value goes on to its key's parser.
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
    // Only version 1 has a smaller count than KEYS, so here the key is jitter_previous_delay or
    // checksum.
    if (index >= key_count) {
      throw StateFileError(path, line, "key " + quoted(name) + " is not in version 1");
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
      case StateKey::Interval: state.runtime.interval = parse_seconds(key, value, path, line); break;
      case StateKey::ConsecutiveFailures:
        state.consecutive_failures = static_cast<std::uint32_t>(parse_count(key, value, U32_MAX, path, line));
        break;
      case StateKey::ActivityCount: state.runtime.activity_count = parse_count(key, value, U64_MAX, path, line); break;
      case StateKey::JitterPreviousDelay: state.jitter.previous_delay = parse_seconds(key, value, path, line); break;
      // By now text has moved past this line, so anything left in it follows the checksum.
      case StateKey::Checksum: check_checksum(value, whole.substr(0, offset), !text.empty(), path, line); break;
    }
  }

  // Requires only the keys of the file's version; a version 1 file leaves previous_delay at its
  // default. Where the version has a checksum, dropping that line fails here instead of skipping
  // the check. The reported line is one past the end, where the key could have stood.
  for (std::size_t index = 0; index < key_count; ++index) {
    if (seen_on.at(index) == 0) {
      throw StateFileError(path, line + 1, "missing key " + quoted(key_name(KEYS.at(index))));
    }
  }
  // Tested after the loop because the two keys may come in either order. ServiceRuntime::restore
  // refuses the same mismatch, but here the message can name the line.
  if (state.runtime.synced != state.runtime.last_success.has_value()) {
    const std::size_t synced_line = seen_on.at(static_cast<std::size_t>(StateKey::Synced));
    throw StateFileError(path, synced_line,
                         "synced " + std::string(bool_text(state.runtime.synced)) + " contradicts last_success " +
                             std::string(instant_text(state.runtime.last_success).view()));
  }
  return state;
}

}  // namespace service
