// Proleptic Gregorian dates as day counts from the Unix epoch, and the calendar fields the
// format directives print and read.
#pragma once

#include <cstdint>

namespace vemo::civil {

// Years the module can write and read: far beyond any date a script means, and small
// enough that no field computation overflows.
constexpr int64_t kMinYear = -262143;
constexpr int64_t kMaxYear = 262143;

constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

constexpr bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(int64_t y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a valid date.
constexpr int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  int64_t year;
  int month;
  int day;
};

constexpr Date civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (m <= 2), m, d};
}

// Sunday = 0 ... Saturday = 6; 1970-01-01 was a Thursday.
constexpr int weekday_from_sunday(int64_t days) { return static_cast<int>(floor_mod(days + 4, 7)); }

// 1 for the first of January.
constexpr int day_of_year(const Date& d) {
  return static_cast<int>(days_from_civil(d.year, d.month, d.day) - days_from_civil(d.year, 1, 1)) + 1;
}

// The Monday that begins week 1 of an ISO week-based year.
constexpr int64_t iso_week_one(int64_t year) {
  const int64_t jan4 = days_from_civil(year, 1, 4);
  return jan4 - floor_mod(weekday_from_sunday(jan4) + 6, 7);
}

struct IsoWeek {
  int64_t year;
  int week;
};

constexpr IsoWeek iso_week(int64_t days) {
  int64_t year = civil_from_days(days).year;
  if (days >= iso_week_one(year + 1)) ++year;
  else if (days < iso_week_one(year)) --year;
  return IsoWeek{year, static_cast<int>((days - iso_week_one(year)) / 7 + 1)};
}

}  // namespace vemo::civil
