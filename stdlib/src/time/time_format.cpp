/*
 * Turns a count of milliseconds into UTC text by splitting it once into calendar and clock fields
 * and then walking the format string. format_instant fills the fields; render copies literal bytes
 * and passes each directive on to be appended to the same output string. Shorthands such as %T go
 * back through render with their expansion, which ends after one level because no expansion
 * contains another shorthand. A directive that can't be written returns false through the whole
 * chain, and the partial text is dropped in favour of an empty optional.
 */
#include "time/time_format.h"

#include "time/civil.h"
#include "time/directives.h"

namespace vemo::time_text {
namespace {

// The clock fields and `nanos` are remainders of floored divisions, so they are not negative even
// before 1970; `seconds`, `days` and the year can be.
struct Fields {
  int64_t seconds;  // since the epoch, floored
  int nanos;
  int64_t days;
  civil::Date date;
  int hour, minute, second;
};

// The width counts digits without the sign, and padding goes between the two: -5 at width 2 with
// '0' gives "-05". A '-' modifier turns padding off, and no modifier leaves the directive's own
// default.
void number(std::string& out, int64_t v, int width, char fill_default, char fill) {
  char pad = fill == '-' ? 0 : fill == '_' ? ' ' : fill == '0' ? '0' : fill_default;
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  if (pad != 0)
    for (int k = static_cast<int>(digits.size()); k < width; ++k) out += pad;
  out += digits;
}

// %Y and %G: four digits, and a sign outside 0 to 9999.
void year(std::string& out, int64_t y, char fill) {
  // The sign matters when the text is read back: the %Y of time_parse.cpp stops after four digits
  // unless a sign comes first. 12345 is written "+12345" and -5 "-0005".
  if (y < 0 || y > 9999) {
    out += y < 0 ? '-' : '+';
    number(out, y < 0 ? -y : y, 4, '0', fill);
  } else {
    number(out, y, 4, '0', fill);
  }
}

// Pads to nine digits on the left, then cuts, so the value is truncated and not rounded: 7000000
// becomes "007000000", and three digits of it are "007". `nanos` must be within 0 to 999999999.
void fraction(std::string& out, int nanos, int digits, bool dot) {
  if (dot) out += '.';
  std::string nine = std::to_string(nanos);
  nine.insert(0, 9 - nine.size(), '0');
  out.append(nine, 0, static_cast<size_t>(digits));
}

// Declared ahead because directive and render call each other.
bool render(std::string& out, const Fields& f, std::string_view fmt, int depth);

bool directive(std::string& out, const Fields& f, const Directive& d, int depth) {
  const std::string_view s = d.spec;
  const civil::Date& date = f.date;
  const int wday = civil::weekday_from_sunday(f.days);
  const int yday = civil::day_of_year(date);
  if (std::string_view e = expansion(s); !e.empty()) {
    if (s == "c" && (date.year < 0 || date.year > 9999)) return false;
    return render(out, f, e, depth + 1);
  }
  if (s == "+") {
    if (date.year < 0 || date.year > 9999) return false;
    if (!render(out, f, "%Y-%m-%dT%H:%M:%S%.f", depth + 1)) return false;
    out += "+00:00";
    return true;
  }
  if (s.size() == 1) {
    switch (s[0]) {
      case 'Y': year(out, date.year, d.fill); return true;
      // Floored, so that %C times 100 plus %y gives the year back even below zero: year -44 has
      // century -1 and %y 56.
      case 'C': number(out, civil::floor_div(date.year, 100), 2, '0', d.fill); return true;
      case 'y': number(out, civil::floor_mod(date.year, 100), 2, '0', d.fill); return true;
      case 'q': number(out, (date.month - 1) / 3 + 1, 1, '0', d.fill); return true;
      case 'm': number(out, date.month, 2, '0', d.fill); return true;
      case 'b':
      case 'h': out.append(kMonths[date.month - 1], 3); return true;
      case 'B': out += kMonths[date.month - 1]; return true;
      case 'd': number(out, date.day, 2, '0', d.fill); return true;
      case 'e': number(out, date.day, 2, ' ', d.fill); return true;
      case 'j': number(out, yday, 3, '0', d.fill); return true;
      case 'a': out.append(kWeekdays[wday], 3); return true;
      case 'A': out += kWeekdays[wday]; return true;
      case 'w': number(out, wday, 1, '0', d.fill); return true;
      case 'u': number(out, wday == 0 ? 7 : wday, 1, '0', d.fill); return true;
      // Days before the year's first Sunday are in week 0. If January 1 is a Wednesday, it gives
      // (0 + 7 - 3) / 7 = 0, and Sunday the 5th gives (4 + 7 - 0) / 7 = 1.
      case 'U': number(out, (yday - 1 + 7 - wday) / 7, 2, '0', d.fill); return true;
      // The same count with weekdays renumbered from Monday = 0.
      case 'W': number(out, (yday - 1 + 7 - (wday + 6) % 7) / 7, 2, '0', d.fill); return true;
      // The ISO year can differ from %Y around New Year: 2021-01-01 belongs to week 53 of 2020.
      case 'G': year(out, civil::iso_week(f.days).year, d.fill); return true;
      case 'g': number(out, civil::floor_mod(civil::iso_week(f.days).year, 100), 2, '0', d.fill); return true;
      case 'V': number(out, civil::iso_week(f.days).week, 2, '0', d.fill); return true;
      case 'H': number(out, f.hour, 2, '0', d.fill); return true;
      case 'k': number(out, f.hour, 2, ' ', d.fill); return true;
      // Maps hour 0 to 12, 12 to 12 and 13 to 1.
      case 'I': number(out, (f.hour + 11) % 12 + 1, 2, '0', d.fill); return true;
      case 'l': number(out, (f.hour + 11) % 12 + 1, 2, ' ', d.fill); return true;
      case 'P': out += f.hour < 12 ? "am" : "pm"; return true;
      case 'p': out += f.hour < 12 ? "AM" : "PM"; return true;
      case 'M': number(out, f.minute, 2, '0', d.fill); return true;
      case 'S': number(out, f.second, 2, '0', d.fill); return true;
      case 'f': fraction(out, f.nanos, 9, false); return true;
      case 'Z': out += "UTC"; return true;
      case 'z': out += "+0000"; return true;
      case 's': number(out, f.seconds, 1, '0', d.fill); return true;
      case 't': out += '\t'; return true;
      case 'n': out += '\n'; return true;
      case '%': out += '%'; return true;
      default: return false;
    }
  }
  // Writes nothing, not even the dot, for a whole second; otherwise the shortest of 3, 6 or 9
  // digits that loses nothing, so half a second is ".500".
  if (s == ".f") {
    if (f.nanos == 0) return true;
    fraction(out, f.nanos, f.nanos % 1000000 == 0 ? 3 : f.nanos % 1000 == 0 ? 6 : 9, true);
    return true;
  }
  // read_directive lets only 3, 6 or 9 stand before this f, so that character is the digit count.
  if (s.size() >= 2 && s.back() == 'f') {
    const bool dot = s.front() == '.';
    fraction(out, f.nanos, s[dot ? 1 : 0] - '0', dot);
    return true;
  }
  if (s == ":z") out += "+00:00";
  else if (s == "::z") out += "+00:00:00";
  else if (s == ":::z") out += "+00";
  else return false;  // %#z reads offsets only
  return true;
}

bool render(std::string& out, const Fields& f, std::string_view fmt, int depth) {
  for (size_t i = 0; i < fmt.size();) {
    if (fmt[i] != '%') {
      out += fmt[i++];
      continue;
    }
    Directive d;
    if (!read_directive(fmt, i, d) || !directive(out, f, d, depth)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> format_instant(int64_t millis, std::string_view fmt) {
  Fields f{};
  // Flooring keeps instants before the epoch on the right day: -1 ms becomes second -1 with 999
  // ms, day -1, and so 23:59:59.999 on 1969-12-31. Truncation would give second 0 and a negative
  // remainder.
  f.seconds = civil::floor_div(millis, 1000);
  f.nanos = static_cast<int>(civil::floor_mod(millis, 1000)) * 1000000;
  f.days = civil::floor_div(f.seconds, 86400);
  const int64_t of_day = civil::floor_mod(f.seconds, 86400);
  f.date = civil::civil_from_days(f.days);
  f.hour = static_cast<int>(of_day / 3600);
  f.minute = static_cast<int>(of_day / 60 % 60);
  f.second = static_cast<int>(of_day % 60);
  std::string out;
  if (!render(out, f, fmt, 0)) return std::nullopt;
  return out;
}

}  // namespace vemo::time_text
