/*
 * Reads instants from text in two ways over one shared cursor, Scan, which keeps the first fault
 * for the caller. parse_rfc3339 follows a fixed layout, checks the ranges afterwards and computes
 * the milliseconds directly. parse_with_format lets FormatReader fill a set of optional fields,
 * and only then do resolve_date and resolve_time turn them into a day and a time of day. Because
 * the fields are collected first, directives may come in any order and may repeat each other, as
 * long as they agree.
 */
#include "time/time_parse.h"

#include <cstdint>
#include <optional>
#include <string>

#include "support/ascii.h"
#include "time/civil.h"
#include "time/directives.h"

namespace vemo::time_text {
namespace {

using Field = std::optional<int64_t>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Three bytes long, so sign() has to compare and skip it as a unit.
constexpr std::string_view kUnicodeMinus = "\xE2\x88\x92";

// The input as it is consumed; `reason` holds the first fault.
struct Scan {
  std::string_view s;
  size_t i = 0;
  std::string_view reason;

  // Returns false so that callers can fail and return in one expression. A later fault doesn't
  // replace the first, which is the one nearest the cause.
  bool fail(std::string_view why) {
    if (reason.empty()) reason = why;
    return false;
  }
  bool at_end() const { return i >= s.size(); }
  // Exactly `n` digits.
  bool digits(int n, int64_t& v) {
    v = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return fail(kTooShort);
      if (!is_digit(s[i])) return fail(kInvalid);
      v = v * 10 + (s[i++] - '0');
    }
    return true;
  }
  // The cursor stays put on a mismatch.
  bool expect(char c) {
    if (at_end()) return fail(kTooShort);
    if (s[i] != c) return fail(kInvalid);
    ++i;
    return true;
  }
  // A sign of an offset: +1, -1, or 0 when there is none.
  int sign() {
    // Finding no sign is not recorded as a fault here; the callers decide which reason fits.
    if (at_end()) return 0;
    if (s[i] == '+' || s[i] == '-') return s[i++] == '+' ? 1 : -1;
    if (s.substr(i, kUnicodeMinus.size()) == kUnicodeMinus) {
      i += kUnicodeMinus.size();
      return -1;
    }
    return 0;
  }
  // Digits of a fraction of a second, as nanoseconds; those past the ninth are read and dropped.
  bool fraction(int64_t& nanos, int exact) {
    nanos = 0;
    int n = 0;
    // An `exact` of 0 means as many digits as follow. With 3, "1234" gives up "123" and leaves the
    // 4 to the next part of the format.
    while (!at_end() && is_digit(s[i]) && (exact == 0 || n < exact)) {
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0 || (exact != 0 && n < exact)) return fail(at_end() ? kTooShort : kInvalid);
    // Scales up to nine digits: ".25" was read as 25 with n = 2, and seven more factors of ten
    // make it 250000000.
    for (int k = n; k < 9; ++k) nanos *= 10;
    return true;
  }
};

}  // namespace

Parsed parse_rfc3339(std::string_view text) {
  Parsed out;
  // 19 is the length of a date and time down to the seconds, so a shorter text is reported as too
  // short whatever it contains.
  if (text.size() < 19) {
    out.reason = kTooShort;
    return out;
  }
  Scan sc{text};
  int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, nanos = 0, oh = 0, om = 0;
  int sign = 0;
  // The chain stops at the first fault, and the later numbers keep their zeros.
  bool ok = sc.digits(4, y) && sc.expect('-') && sc.digits(2, mo) && sc.expect('-') && sc.digits(2, d);
  if (ok) {
    if (sc.at_end()) ok = sc.fail(kTooShort);
    else if (text[sc.i] == 'T' || text[sc.i] == 't' || text[sc.i] == ' ') ++sc.i;
    else ok = sc.fail(kInvalid);
  }
  ok = ok && sc.digits(2, h) && sc.expect(':') && sc.digits(2, mi) && sc.expect(':') && sc.digits(2, se);
  if (ok && !sc.at_end() && text[sc.i] == '.') {
    ++sc.i;
    ok = sc.fraction(nanos, 0);
  }
  if (ok) {
    // An offset is required: a text that ends after the seconds or the fraction is too short. Z
    // leaves `sign` at 0, which cancels the offset term below.
    if (sc.at_end()) {
      ok = sc.fail(kTooShort);
    } else if (text[sc.i] == 'Z' || text[sc.i] == 'z') {
      ++sc.i;
    } else if ((sign = sc.sign()) != 0) {
      ok = sc.digits(2, oh) && sc.expect(':') && sc.digits(2, om);
    } else {
      ok = sc.fail(kInvalid);
    }
  }
  if (ok && !sc.at_end()) ok = sc.fail(kTooLong);
  if (!ok) {
    out.reason = sc.reason;
    return out;
  }
  // Ranges are checked once the layout is known to be right. The month test must stand before
  // days_in_month, which uses the month as a table index. Second 60 is let through for leap
  // seconds.
  if (mo < 1 || mo > 12 || d < 1 || d > civil::days_in_month(y, static_cast<int>(mo)) || h > 23 || mi > 59 ||
      se > 60 || oh > 23 || om > 59) {
    out.reason = kOutOfRange;
    return out;
  }
  const int64_t days = civil::days_from_civil(y, static_cast<int>(mo), static_cast<int>(d));
  // The offset is subtracted to get from local time to UTC: 01:00 at +02:00 is 23:00 of the day
  // before. A second of 60 lands on the first second of the next minute.
  const int64_t seconds = days * 86400 + h * 3600 + mi * 60 + se - sign * (oh * 3600 + om * 60);
  out.ok = true;
  // The fraction counts forward even before the epoch: half a second after 23:59:59 on 1969-12-31
  // is -1000 + 500 = -500.
  out.millis = seconds * 1000 + nanos / 1000000;
  return out;
}

namespace {

// An empty field means that the text didn't give it, which is different from zero. Weekdays count
// from Sunday = 0, and the hour is kept as a half of the day (0 or 1) and an hour within it (0 to
// 11), so that 12-hour and 24-hour directives fill the same two fields.
struct Fields {
  Field year, year_div_100, year_mod_100, iso_year, iso_div_100, iso_mod_100, quarter, month, week_sun, week_mon,
      iso_week, weekday, ordinal, day, hour_div_12, hour_mod_12, minute, second, nanosecond, timestamp, offset;
};

class FormatReader {
 public:
  // Keeps a reference to the caller's Fields, which must outlive the reader.
  FormatReader(std::string_view text, Fields& f) : sc_{text}, f_(f) {}

  // Reads the whole text with `fmt`; the reason of the first fault otherwise.
  std::string_view read(std::string_view fmt) {
    if (!items(fmt)) return sc_.reason;
    // Text left over after the format has been used up is a fault too.
    if (!sc_.at_end()) return kTooLong;
    return {};
  }

 private:
  // The directives store their values through here, so a field given twice must match: "03 Mar"
  // fits "%m %b", while "03 Apr" is impossible.
  bool set(Field& field, int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) return sc_.fail(kOutOfRange);
    if (field && *field != v) return sc_.fail(kImpossible);
    field = v;
    return true;
  }

  void skip_space() {
    while (!sc_.at_end() && is_space(sc_.s[sc_.i])) ++sc_.i;
  }

  // 1 to `width` digits after any white space; a signed one may take a sign and any count.
  bool number(int width, bool signed_, int64_t& v) {
    skip_space();
    int sign = 1;
    if (signed_ && !sc_.at_end() && (sc_.s[sc_.i] == '+' || sc_.s[sc_.i] == '-')) {
      sign = sc_.s[sc_.i] == '-' ? -1 : 1;
      ++sc_.i;
      // A sign lifts the digit limit: %Y reads "+12345" in full, but takes just "1234" from
      // "12345".
      width = 19;
    }
    v = 0;
    int n = 0;
    while (n < width && !sc_.at_end() && is_digit(sc_.s[sc_.i])) {
      // Eighteen digits stay below 10^18, so `v` can't overflow; a nineteenth is reported as out
      // of range.
      if (n >= 18) return sc_.fail(kOutOfRange);
      v = v * 10 + (sc_.s[sc_.i++] - '0');
      ++n;
    }
    if (n == 0) return sc_.fail(sc_.at_end() ? kTooShort : kInvalid);
    v *= sign;
    return true;
  }

  bool numeric(int width, Field& field, int64_t lo, int64_t hi, bool signed_ = false) {
    int64_t v = 0;
    return number(width, signed_, v) && set(field, v, lo, hi);
  }

  // An English name, matched without regard to case: its three letters, and the rest of
  // the full name when it follows.
  bool name(const char* const* names, int count, Field& field, int64_t base) {
    for (int k = 0; k < count; ++k) {
      std::string_view full = names[k];
      auto matches = [&](std::string_view want) {
        if (sc_.s.size() - sc_.i < want.size()) return false;
        return equals_ignoring_ascii_case(sc_.s.substr(sc_.i, want.size()), want);
      };
      // The first three letters decide the match, and they differ between the names of each table.
      if (!matches(full.substr(0, 3))) continue;
      // Takes the longer form only when it is complete: "Marc" uses up "Mar" and leaves the "c" to
      // the rest of the format.
      sc_.i += matches(full) ? full.size() : 3;
      return set(field, k + base, base, base + count - 1);
    }
    return sc_.fail(sc_.s.size() - sc_.i < 3 ? kTooShort : kInvalid);
  }

  bool am_pm() {
    if (sc_.s.size() - sc_.i < 2) return sc_.fail(kTooShort);
    const std::string two = ascii_lower(sc_.s.substr(sc_.i, 2));
    if (two != "am" && two != "pm") return sc_.fail(kInvalid);
    sc_.i += 2;
    // Stores just the half of the day. After %H this doubles as a check: "17 am" is impossible
    // because 17 has already set the half to 1.
    return set(f_.hour_div_12, two == "pm" ? 1 : 0, 0, 1);
  }

  // +hh:mm, +hhmm; minutes optional where `minutes_optional`.
  bool offset(bool minutes_optional) {
    skip_space();
    int sign = sc_.sign();
    if (sign == 0) return sc_.fail(sc_.at_end() ? kTooShort : kInvalid);
    int64_t h = 0, m = 0;
    if (!sc_.digits(2, h)) return false;
    if (!sc_.at_end() && sc_.s[sc_.i] == ':') ++sc_.i;
    // The minutes may be left out only if no digit follows, so "+05" ends here for %#z, while
    // "+0530" still reads both parts.
    if (!(minutes_optional && (sc_.at_end() || !is_digit(sc_.s[sc_.i])))) {
      if (!sc_.digits(2, m)) return false;
    }
    if (h > 23 || m > 59) return sc_.fail(kOutOfRange);
    // With hours up to 23 and minutes up to 59 the range can't be exceeded, so a failure here
    // means a conflict with an earlier offset. "-05:30" is stored as -19800 seconds.
    return set(f_.offset, sign * (h * 3600 + m * 60), -86399, 86399);
  }

  // Built from the directives themselves, so it is looser than parse_rfc3339: a month or day of
  // one digit is accepted.
  bool rfc3339() {
    if (!items("%Y-%m-%d")) return false;
    if (sc_.at_end()) return sc_.fail(kTooShort);
    char c = sc_.s[sc_.i];
    if (c != 'T' && c != 't' && c != ' ') return sc_.fail(kInvalid);
    ++sc_.i;
    if (!items("%H:%M:%S%.f")) return false;
    if (!sc_.at_end() && (sc_.s[sc_.i] == 'Z' || sc_.s[sc_.i] == 'z')) {
      ++sc_.i;
      return set(f_.offset, 0, 0, 0);
    }
    return offset(false);
  }

  bool fraction_directive(std::string_view s) {
    if (s == ".f") {
      // For %.f the fraction is optional: without a dot nothing is read and the nanoseconds stay
      // unset. %.3f and its kin insist on the dot.
      if (sc_.at_end() || sc_.s[sc_.i] != '.') return true;
      ++sc_.i;
    } else if (s.front() == '.') {
      if (!sc_.expect('.')) return false;
    }
    int64_t nanos = 0;
    const int exact = s == ".f" ? 0 : s[s.front() == '.' ? 1 : 0] - '0';
    return sc_.fraction(nanos, exact) && set(f_.nanosecond, nanos, 0, 999999999);
  }

  bool directive(const Directive& d) {
    const std::string_view s = d.spec;
    // A shorthand is read as its expansion, on the same cursor and into the same fields.
    if (std::string_view e = expansion(s); !e.empty()) return items(e);
    if (s == "+") return rfc3339();
    if (s.size() >= 2 && s.back() == 'f') return fraction_directive(s);
    if (s == "z" || s == ":z" || s == "::z") return offset(false);
    if (s == ":::z" || s == "#z") return offset(true);
    if (s.size() != 1) return sc_.fail(kBadFormat);
    int64_t v = 0;
    switch (s[0]) {
      case 'Y': return numeric(4, f_.year, civil::kMinYear, civil::kMaxYear, true);
      case 'C': return numeric(2, f_.year_div_100, 0, 99);
      case 'y': return numeric(2, f_.year_mod_100, 0, 99);
      case 'q': return numeric(1, f_.quarter, 1, 4);
      case 'm': return numeric(2, f_.month, 1, 12);
      case 'b':
      case 'h':
      case 'B': return name(kMonths, 12, f_.month, 1);
      case 'd':
      case 'e': return numeric(2, f_.day, 1, 31);
      case 'j': return numeric(3, f_.ordinal, 1, 366);
      case 'a':
      case 'A': return name(kWeekdays, 7, f_.weekday, 0);
      case 'w': return numeric(1, f_.weekday, 0, 6);
      // Sunday is 7 here but 0 in the field, so v % 7 makes %u and %w comparable.
      case 'u': return number(1, false, v) && (v >= 1 && v <= 7 ? set(f_.weekday, v % 7, 0, 6) : sc_.fail(kOutOfRange));
      case 'U': return numeric(2, f_.week_sun, 0, 53);
      case 'W': return numeric(2, f_.week_mon, 0, 53);
      case 'G': return numeric(4, f_.iso_year, civil::kMinYear, civil::kMaxYear, true);
      case 'g': return numeric(2, f_.iso_mod_100, 0, 99);
      case 'V': return numeric(2, f_.iso_week, 1, 53);
      case 'H':
      case 'k':
        // 17 is stored as half 1 and hour 5. The range is tested first because only the two parts
        // are stored, not the hour itself.
        return number(2, false, v) &&
               (v <= 23 ? set(f_.hour_div_12, v / 12, 0, 1) && set(f_.hour_mod_12, v % 12, 0, 11)
                        : sc_.fail(kOutOfRange));
      case 'I':
      case 'l':
        // 12 is stored as 0, so that 12 am becomes hour 0 and 12 pm becomes hour 12.
        return number(2, false, v) &&
               (v >= 1 && v <= 12 ? set(f_.hour_mod_12, v % 12, 0, 11) : sc_.fail(kOutOfRange));
      case 'P':
      case 'p': return am_pm();
      case 'M': return numeric(2, f_.minute, 0, 59);
      case 'S': return numeric(2, f_.second, 0, 60);
      // A plain count of nanoseconds, not a decimal fraction: "5" is 5 here, whereas %.f reads
      // ".5" as 500000000.
      case 'f': return numeric(9, f_.nanosecond, 0, 999999999);
      case 's': return numeric(19, f_.timestamp, INT64_MIN, INT64_MAX, true);
      // Skips a zone name up to the next white space without interpreting it.
      case 'Z':
        while (!sc_.at_end() && !is_space(sc_.s[sc_.i])) ++sc_.i;
        return true;
      case 't':
      // Matches a run of white space of any kind and length, including none.
      case 'n': skip_space(); return true;
      case '%': return sc_.expect('%');
      default: return sc_.fail(kBadFormat);
    }
  }

  bool items(std::string_view fmt) {
    for (size_t i = 0; i < fmt.size();) {
      const char c = fmt[i];
      if (c == '%') {
        Directive d;
        if (!read_directive(fmt, i, d)) return sc_.fail(kBadFormat);
        if (!directive(d)) return false;
      } else if (is_space(c)) {
        // White space in the format is just as lenient, so "%d %m" also reads "31  12"; other
        // characters must match byte for byte.
        skip_space();
        ++i;
      } else {
        if (!sc_.expect(c)) return false;
        ++i;
      }
    }
    return true;
  }

  Scan sc_;
  Fields& f_;
};

// An absent field has nothing to contradict.
bool agrees(const Field& f, int64_t v) { return !f || *f == v; }

// The day the fields name, checked against every other date field given.
std::string_view resolve_date(const Fields& f, int64_t& days) {
  // A two-digit year uses the century if %C gave one; otherwise 69 means 2069 and 70 means 1970. A
  // century alone doesn't make a year.
  Field year = f.year;
  if (!year && f.year_mod_100) year = f.year_div_100 ? *f.year_div_100 * 100 + *f.year_mod_100
                                     : *f.year_mod_100 + (*f.year_mod_100 < 70 ? 2000 : 1900);
  Field iso_year = f.iso_year;
  if (!iso_year && f.iso_mod_100) iso_year = f.iso_div_100 ? *f.iso_div_100 * 100 + *f.iso_mod_100
                                              : *f.iso_mod_100 + (*f.iso_mod_100 < 70 ? 2000 : 1900);
  // The first combination that is complete picks the day, with a timestamp ahead of the rest.
  // Fields it doesn't use are compared further down.
  if (f.timestamp) {
    days = civil::floor_div(*f.timestamp, 86400);
  } else if (year && f.month && f.day) {
    // The directive allowed days up to 31 without knowing the month, so February 30 is caught
    // here.
    if (*f.day > civil::days_in_month(*year, static_cast<int>(*f.month))) return kOutOfRange;
    days = civil::days_from_civil(*year, static_cast<int>(*f.month), static_cast<int>(*f.day));
  } else if (year && f.ordinal) {
    if (*f.ordinal > (civil::is_leap(*year) ? 366 : 365)) return kOutOfRange;
    days = civil::days_from_civil(*year, 1, 1) + *f.ordinal - 1;
  } else if (year && f.weekday && (f.week_sun || f.week_mon)) {
    const int64_t jan1 = civil::days_from_civil(*year, 1, 1);
    const int jan1_wday = civil::weekday_from_sunday(jan1);
    if (f.week_sun) {
      days = jan1 - jan1_wday + *f.week_sun * 7 + *f.weekday;
    } else {
      days = jan1 - (jan1_wday + 6) % 7 + *f.week_mon * 7 + (*f.weekday + 6) % 7;
    }
    // Week 0 or 53 can reach into a neighbouring year; such a day is refused.
    if (civil::civil_from_days(days).year != *year) return kOutOfRange;
  } else if (iso_year && f.iso_week && f.weekday) {
    // For Friday of week 53 of 2020: week 1 starts on 2019-12-30, 52 weeks later is 2020-12-28,
    // and 4 more days give 2021-01-01.
    days = civil::iso_week_one(*iso_year) + (*f.iso_week - 1) * 7 + (*f.weekday + 6) % 7;
    // Catches a week 53 in an ISO year that has only 52.
    if (civil::iso_week(days).year != *iso_year) return kOutOfRange;
  } else {
    return kNotEnough;
  }
  // The fields are derived again from the chosen day and compared with what the text gave, so a
  // wrong weekday beside a full date is a fault. The week formulas are those of %U and %W in
  // time_format.cpp and have to change with them.
  const civil::Date date = civil::civil_from_days(days);
  const int wday = civil::weekday_from_sunday(days);
  const int yday = civil::day_of_year(date);
  const civil::IsoWeek iso = civil::iso_week(days);
  const bool consistent =
      agrees(year, date.year) && agrees(f.month, date.month) && agrees(f.day, date.day) && agrees(f.ordinal, yday) &&
      agrees(f.weekday, wday) && agrees(f.quarter, (date.month - 1) / 3 + 1) &&
      agrees(f.week_sun, (yday - 1 + 7 - wday) / 7) && agrees(f.week_mon, (yday - 1 + 7 - (wday + 6) % 7) / 7) &&
      agrees(iso_year, iso.year) && agrees(f.iso_week, iso.week) &&
      agrees(f.year_div_100, civil::floor_div(date.year, 100)) &&
      agrees(f.year_mod_100, civil::floor_mod(date.year, 100)) &&
      agrees(f.iso_div_100, civil::floor_div(iso.year, 100)) && agrees(f.iso_mod_100, civil::floor_mod(iso.year, 100));
  return consistent ? std::string_view{} : kImpossible;
}

// Milliseconds of the day, counting a leap second as the next one.
std::string_view resolve_time(const Fields& f, int64_t& millis) {
  if (!f.hour_div_12 || !f.hour_mod_12 || !f.minute) return kNotEnough;
  const int64_t hour = *f.hour_div_12 * 12 + *f.hour_mod_12;
  millis = (hour * 3600 + *f.minute * 60 + f.second.value_or(0)) * 1000 + f.nanosecond.value_or(0) / 1000000;
  return {};
}

}  // namespace

Parsed parse_with_format(std::string_view text, std::string_view fmt) {
  Parsed out;
  Fields f;
  FormatReader reader(text, f);
  if (std::string_view why = reader.read(fmt); !why.empty()) {
    out.reason = why;
    return out;
  }
  if (f.timestamp) {
    int64_t ms = 0;
    // A timestamp may have 18 digits, and a thousand times that doesn't fit in 64 bits, hence the
    // checked arithmetic.
    if (__builtin_mul_overflow(*f.timestamp, int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, f.nanosecond.value_or(0) / 1000000, &ms)) {
      out.reason = kOutOfRange;
      return out;
    }
    int64_t days = 0;
    // The day itself is not used here; the call is made to check the other date fields against the
    // timestamp.
    if (std::string_view why = resolve_date(f, days); !why.empty()) {
      out.reason = why;
      return out;
    }
    out.ok = true;
    out.millis = ms;
    return out;
  }
  int64_t days = 0, of_day = 0;
  std::string_view date_fault = resolve_date(f, days);
  // The time is tried only once the date has resolved, so a date fault is the one reported.
  if (date_fault.empty() && resolve_time(f, of_day).empty()) {
    out.ok = true;
    out.millis = days * 86400000 + of_day;
    return out;
  }
  // The text read as a date alone: midnight.
  if (!date_fault.empty()) {
    out.reason = date_fault;
    return out;
  }
  out.ok = true;
  out.millis = days * 86400000;
  return out;
}

}  // namespace vemo::time_text
