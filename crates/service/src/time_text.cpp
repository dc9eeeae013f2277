/*
 * Turns durations, instants and unsigned numbers into text, and reads instants and numbers back.
 * Text is assembled digit by digit in a Buffer, and write() sends it to a stream unformatted.
 * utc_text() splits the ticks into a day and a tick of that day, then the day into a calendar
 * date. parse_utc() goes the other way and renders its result again to check it, so the two must
 * change together.
 */
#include "time_text.hpp"

#include <array>
#include <limits>
#include <ostream>

namespace service::time_text {
namespace {

constexpr std::uint64_t DECIMAL_BASE = 10;
constexpr std::size_t MAX_DECIMAL_DIGITS = 20;  // of a 64-bit value

constexpr auto SECONDS_PER_MINUTE = static_cast<std::int64_t>(Duration::SECONDS_PER_MINUTE);
constexpr auto SECONDS_PER_HOUR = static_cast<std::int64_t>(Duration::SECONDS_PER_HOUR);
constexpr std::int64_t SECONDS_PER_DAY = 24 * SECONDS_PER_HOUR;
constexpr std::int64_t TICKS_PER_DAY = SECONDS_PER_DAY * WallTime::TICKS_PER_SECOND;
constexpr std::int64_t DAYS_FROM_1601_TO_1970 = 134'774;
constexpr std::int64_t DAYS_PER_ERA = 146'097;
constexpr std::int64_t YEARS_PER_ERA = 400;
constexpr std::int64_t DAYS_FROM_ERA_START_TO_1970 = 719'468;  // 0000-03-01 to 1970-01-01
constexpr std::size_t TICK_DIGITS = 7;
constexpr std::size_t YEAR_DIGITS = 4;
constexpr std::size_t MAX_YEAR_DIGITS = 5;  // WallTime spans the years -27627 to 30828
constexpr std::size_t FIELD_DIGITS = 2;

struct Unit {
  std::uint32_t nanos;   // nanoseconds in one of this unit
  std::uint32_t digits;  // fraction digits that make up one unit
  std::string_view suffix;
};

// Ordered from largest to smallest because duration_text() takes the first unit that fits. The
// last entry has no fraction digits, as nothing smaller than a nanosecond is held.
constexpr std::array<Unit, 3> SUB_SECOND_UNITS{{{1'000'000, 6, "ms"}, {1'000, 3, "us"}, {1, 0, "ns"}}};
constexpr std::uint32_t SECOND_DIGITS = 9;

// Appends `whole`, then `fraction` (worth `digits` decimal places) with trailing zeros trimmed.
void append_trimmed(Buffer& text, std::uint64_t whole, std::uint32_t fraction, std::uint32_t digits) noexcept {
  text.append_decimal(whole);
  if (fraction == 0) {
    return;
  }
  std::array<char, SECOND_DIGITS> places{};
  // At the base's width nothing narrows: g++ under -fsanitize=undefined cannot prove the range.
  std::uint64_t rest = fraction;
  // Fills every place from the right, so leading zeros survive: 50'000'000 with 9 digits gives
  // "050000000", trimmed below to "05".
  for (std::uint32_t i = digits; i-- > 0;) {
    places[i] = static_cast<char>('0' + rest % DECIMAL_BASE);
    rest /= DECIMAL_BASE;
  }
  std::uint32_t used = digits;
  // Needs no lower bound: a non-zero fraction below 10^digits has a non-zero digit to stop at.
  while (places[used - 1] == '0') {
    --used;
  }
  text.push('.');
  text.append(std::string_view(places.data(), used));
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (the well-known era algorithm).
constexpr CivilDate civil_from_days(std::int64_t days) noexcept {
  // Counting from 1 March puts the leap day at the end of the shifted year, where it does not move
  // the other months.
  days += DAYS_FROM_ERA_START_TO_1970;
  // Rounds down for negative days too: day -1 falls in era -1 as day_of_era 146'096, where plain
  // division would give era 0.
  const std::int64_t era = (days >= 0 ? days : days - (DAYS_PER_ERA - 1)) / DAYS_PER_ERA;
  const std::int64_t day_of_era = days - era * DAYS_PER_ERA;
  // Takes out the leap days so that each year divides as 365 days. For the last day of an era,
  // 146'096 - 100 + 4 - 1 = 145'999, which gives year 399 and not 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / (DAYS_PER_ERA - 1)) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months counted from March start at day (153 * m + 2) / 5 of the year. Day 31 gives month 157 /
  // 153 = 1, April, and then day 31 - 31 + 1 = 1.
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February close the shifted year, so their calendar year is one higher.
  return {year_of_era + era * YEARS_PER_ERA + (month <= 2 ? 1 : 0), month, day};
}

// Its inverse, for any month in [1, 12] and day in [1, 31]; an impossible day runs on into the
// next month, which the caller's round trip then rejects.
constexpr std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - (YEARS_PER_ERA - 1)) / YEARS_PER_ERA;
  const std::int64_t year_of_era = year - era * YEARS_PER_ERA;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * DAYS_PER_ERA + day_of_era - DAYS_FROM_ERA_START_TO_1970;
}

struct DayAndTick {
  std::int64_t day;          // days since 1601-01-01, rounded down
  std::int64_t tick_of_day;  // in [0, TICKS_PER_DAY)
};

// Floor division by whole days; computing `day * TICKS_PER_DAY` back could overflow near the
// ends of the range, so the remainder is corrected instead.
constexpr DayAndTick split_days(std::int64_t ticks) noexcept {
  // Division truncates towards zero: tick -1 gives day 0 with remainder -1, corrected to the last
  // tick of day -1.
  DayAndTick split{ticks / TICKS_PER_DAY, ticks % TICKS_PER_DAY};
  if (split.tick_of_day < 0) {
    split.tick_of_day += TICKS_PER_DAY;
    --split.day;
  }
  return split;
}

// Reads `count` digits at `at`, advancing it; nothing when they are not all digits.
std::optional<std::int64_t> take_digits(std::string_view text, std::size_t& at, std::size_t count) noexcept {
  // `at` stays within the text in the callers here, so this subtraction cannot wrap.
  if (text.size() - at < count) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (std::size_t end = at + count; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') {
      return std::nullopt;
    }
    value = value * static_cast<std::int64_t>(DECIMAL_BASE) + (text[at] - '0');
  }
  return value;
}

// Leaves `at` alone on a mismatch, which lets parse_utc() probe for an optional sign or fraction.
bool take(std::string_view text, std::size_t& at, char expected) noexcept {
  if (at < text.size() && text[at] == expected) {
    ++at;
    return true;
  }
  return false;
}

}  // namespace

void Buffer::append_decimal(std::uint64_t value, std::size_t min_digits) noexcept {
  std::array<char, MAX_DECIMAL_DIGITS> digits{};
  std::size_t count = 0;
  // Runs at least once so that 0 yields a digit. Digits come out lowest first and are pushed in
  // reverse below.
  do {
    digits[count++] = static_cast<char>('0' + value % DECIMAL_BASE);
    value /= DECIMAL_BASE;
  } while (value != 0);
  // Lowers min_digits until it meets count: 7 with min_digits 2 gets one zero.
  for (; count < min_digits; --min_digits) {
    push('0');
  }
  while (count > 0) {
    push(digits[--count]);
  }
}

void Buffer::append_hex(std::uint64_t value, std::size_t digits) noexcept {
  constexpr unsigned NIBBLE_BITS = 4;
  constexpr unsigned NIBBLE_MASK = 0xf;
  while (digits > 0) {
    --digits;
    // Sixteen digits start with a shift of 60; more would shift by 64 or beyond, which is
    // undefined.
    push(HEX_DIGITS[(value >> (digits * NIBBLE_BITS)) & NIBBLE_MASK]);
  }
}

std::ostream& write(std::ostream& out, std::string_view text) {
  // ostream::write() does not reset the width, so without this a setw() would carry over to a
  // later insertion.
  out.width(0);
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& out, Decimal number) {
  Buffer text;
  text.append_decimal(number.value);
  return write(out, text.view());
}

Buffer duration_text(Duration value) noexcept {
  Buffer text;
  if (value.seconds() > 0) {
    append_trimmed(text, value.seconds(), value.nanoseconds(), SECOND_DIGITS);
    text.push('s');
    return text;
  }
  for (const Unit& unit : SUB_SECOND_UNITS) {
    // For 1'500'000 ns the first unit fits: whole 1 and fraction 500'000 over 6 digits give
    // "1.5ms". Zero falls through to the last unit and prints "0ns".
    if (value.nanoseconds() >= unit.nanos || unit.nanos == 1) {
      append_trimmed(text, value.nanoseconds() / unit.nanos, value.nanoseconds() % unit.nanos, unit.digits);
      text.append(unit.suffix);
      break;
    }
  }
  return text;
}

Buffer seconds_text(Duration value) noexcept {
  Buffer text;
  append_trimmed(text, value.seconds(), value.nanoseconds(), SECOND_DIGITS);
  text.push('s');
  return text;
}

Buffer utc_text(WallTime instant) noexcept {
  const auto [days, ticks_of_day] = split_days(instant.ticks());
  const CivilDate date = civil_from_days(days - DAYS_FROM_1601_TO_1970);
  const std::int64_t seconds_of_day = ticks_of_day / WallTime::TICKS_PER_SECOND;
  const std::int64_t fraction = ticks_of_day % WallTime::TICKS_PER_SECOND;
  const auto field = [](std::int64_t value) { return static_cast<std::uint64_t>(value); };

  Buffer text;
  if (date.year < 0) {
    text.push('-');
  }
  // The sign is pushed separately so that padding applies to the magnitude: year -5 becomes
  // "-0005".
  text.append_decimal(field(date.year < 0 ? -date.year : date.year), YEAR_DIGITS);
  text.push('-');
  text.append_decimal(date.month, FIELD_DIGITS);
  text.push('-');
  text.append_decimal(date.day, FIELD_DIGITS);
  text.push('T');
  text.append_decimal(field(seconds_of_day / SECONDS_PER_HOUR), FIELD_DIGITS);
  text.push(':');
  // The second use of the constant stands for the 60 minutes in an hour.
  text.append_decimal(field(seconds_of_day / SECONDS_PER_MINUTE % SECONDS_PER_MINUTE), FIELD_DIGITS);
  text.push(':');
  text.append_decimal(field(seconds_of_day % SECONDS_PER_MINUTE), FIELD_DIGITS);
  if (fraction != 0) {
    text.push('.');
    // Zeros are kept here, unlike in durations: one tick is ".0000001", and parse_utc() reads
    // exactly this many digits.
    text.append_decimal(field(fraction), TICK_DIGITS);
  }
  text.push('Z');
  return text;
}

std::optional<WallTime> parse_utc(std::string_view text) noexcept {
  std::size_t at = 0;
  const bool negative = take(text, at, '-');
  std::size_t year_digits = 0;
  // The year's width varies, so its digits are counted before they are read.
  while (at + year_digits < text.size() && text[at + year_digits] >= '0' && text[at + year_digits] <= '9') {
    ++year_digits;
  }
  if (year_digits < YEAR_DIGITS || year_digits > MAX_YEAR_DIGITS) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> year = take_digits(text, at, year_digits);
  std::optional<std::int64_t> month;
  std::optional<std::int64_t> day;
  std::optional<std::int64_t> hour;
  std::optional<std::int64_t> minute;
  std::optional<std::int64_t> second;
  // Each step advances `at`, and && keeps them in order and stops at the first mismatch.
  if (!(take(text, at, '-') && (month = take_digits(text, at, FIELD_DIGITS)) && take(text, at, '-') &&
        (day = take_digits(text, at, FIELD_DIGITS)) && take(text, at, 'T') &&
        (hour = take_digits(text, at, FIELD_DIGITS)) && take(text, at, ':') &&
        (minute = take_digits(text, at, FIELD_DIGITS)) && take(text, at, ':') &&
        (second = take_digits(text, at, FIELD_DIGITS)))) {
    return std::nullopt;
  }
  std::int64_t fraction = 0;
  if (take(text, at, '.')) {
    const std::optional<std::int64_t> ticks = take_digits(text, at, TICK_DIGITS);
    if (!ticks) {
      return std::nullopt;
    }
    fraction = *ticks;
  }
  // Hours, minutes and seconds have no range check here: 24:00:00 carries into the next day and
  // fails the comparison below.
  if (!take(text, at, 'Z') || at != text.size() || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  // Every field is bounded by its digits, so the day count and tick sum fit in 128 bits; the
  // round trip below rejects what does not fit in a WallTime or is not the canonical spelling.
  __extension__ using Wide = __int128;
  const std::int64_t days = days_from_civil(negative ? -*year : *year, *month, *day) + DAYS_FROM_1601_TO_1970;
  const Wide ticks =
      Wide{days} * TICKS_PER_DAY +
      Wide{*hour * SECONDS_PER_HOUR + *minute * SECONDS_PER_MINUTE + *second} * WallTime::TICKS_PER_SECOND + fraction;
  if (ticks < std::numeric_limits<std::int64_t>::min() || ticks > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  const WallTime instant = WallTime::from_ticks(static_cast<std::int64_t>(ticks));
  // Turns away 30 February, which renders as a March date, as well as "-0000", a fraction of seven
  // zeros and a five-digit year with a leading zero.
  if (utc_text(instant).view() != text) {
    return std::nullopt;
  }
  return instant;
}

bool is_decimal(std::string_view text) noexcept {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) {
    return false;
  }
  for (const char character : text) {
    if (character < '0' || character > '9') {
      return false;
    }
  }
  return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) noexcept {
  if (!is_decimal(text)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char character : text) {
    const auto digit = static_cast<std::uint64_t>(character - '0');
    // Checks before multiplying, so the next value can neither pass `max` nor overflow. With max
    // 255 and value 25, digit 5 passes as 250 / 10 = 25, while digit 6 gives 24 and fails. Testing
    // the digit first keeps max - digit from wrapping.
    if (digit > max || value > (max - digit) / DECIMAL_BASE) {
      return std::nullopt;
    }
    value = value * DECIMAL_BASE + digit;
  }
  return value;
}

}  // namespace service::time_text
