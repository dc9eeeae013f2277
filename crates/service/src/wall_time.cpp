#include "service/wall_time.hpp"

#include <iomanip>
#include <ostream>

namespace service {
namespace {

constexpr auto SECONDS_PER_MINUTE = static_cast<std::int64_t>(Duration::SECONDS_PER_MINUTE);
constexpr auto SECONDS_PER_HOUR = static_cast<std::int64_t>(Duration::SECONDS_PER_HOUR);
constexpr std::int64_t SECONDS_PER_DAY = 24 * SECONDS_PER_HOUR;
constexpr std::int64_t TICKS_PER_DAY = SECONDS_PER_DAY * WallTime::TICKS_PER_SECOND;
constexpr std::int64_t DAYS_FROM_1601_TO_1970 = 134'774;
constexpr int TICK_DIGITS = 7;
constexpr int YEAR_DIGITS = 4;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (the well-known era algorithm).
constexpr CivilDate civil_from_days(std::int64_t days) noexcept {
  constexpr std::int64_t DAYS_PER_ERA = 146'097;
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - (DAYS_PER_ERA - 1)) / DAYS_PER_ERA;
  const std::int64_t day_of_era = days - era * DAYS_PER_ERA;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / (DAYS_PER_ERA - 1)) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

struct DayAndTick {
  std::int64_t day;          // days since 1601-01-01, rounded down
  std::int64_t tick_of_day;  // in [0, TICKS_PER_DAY)
};

// Floor division by whole days; computing `day * TICKS_PER_DAY` back could overflow near the
// ends of the range, so the remainder is corrected instead.
constexpr DayAndTick split_days(std::int64_t ticks) noexcept {
  DayAndTick split{ticks / TICKS_PER_DAY, ticks % TICKS_PER_DAY};
  if (split.tick_of_day < 0) {
    split.tick_of_day += TICKS_PER_DAY;
    --split.day;
  }
  return split;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, WallTime instant) {
  const auto [days, ticks_of_day] = split_days(instant.ticks());
  const CivilDate date = civil_from_days(days - DAYS_FROM_1601_TO_1970);
  const std::int64_t seconds_of_day = ticks_of_day / WallTime::TICKS_PER_SECOND;
  const std::int64_t fraction = ticks_of_day % WallTime::TICKS_PER_SECOND;

  const char fill = out.fill('0');
  if (date.year < 0) {
    out << '-';
  }
  out << std::setw(YEAR_DIGITS) << (date.year < 0 ? -date.year : date.year) << '-' << std::setw(2) << date.month << '-'
      << std::setw(2) << date.day << 'T' << std::setw(2) << seconds_of_day / SECONDS_PER_HOUR << ':' << std::setw(2)
      << seconds_of_day / SECONDS_PER_MINUTE % SECONDS_PER_MINUTE << ':' << std::setw(2)
      << seconds_of_day % SECONDS_PER_MINUTE;
  if (fraction != 0) {
    out << '.' << std::setw(TICK_DIGITS) << fraction;
  }
  out.fill(fill);
  return out << 'Z';
}

std::ostream& operator<<(std::ostream& out, const DurationSince& result) {
  if (result.ok()) {
    return out << "forward " << result.value();
  }
  return out << "backward " << result.error();
}

}  // namespace service
