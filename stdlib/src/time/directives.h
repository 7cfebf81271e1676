// The directives of format strings, shared by time.format and time.parse_format: a percent
// sign, an optional fill modifier, then the directive ("Y", ".3f", ":z", ...).
#pragma once

#include <string_view>

#include "support/utf8.h"

namespace vemo::time_text {

struct Directive {
  char fill = 0;  // '-', '_' or '0' when written
  std::string_view spec;
};

// Reads the directive whose percent sign is at `i` and moves `i` past it; false when the
// format ends before a directive does.
inline bool read_directive(std::string_view fmt, size_t& i, Directive& d) {
  size_t k = i + 1;
  d.fill = 0;
  if (k < fmt.size() && (fmt[k] == '-' || fmt[k] == '_' || fmt[k] == '0')) d.fill = fmt[k++];
  if (k >= fmt.size()) return false;
  const size_t start = k;
  auto take_f = [&](size_t at) { return at < fmt.size() && fmt[at] == 'f'; };
  const char c = fmt[k];
  if (c == '.') {
    if (k + 1 < fmt.size() && (fmt[k + 1] == '3' || fmt[k + 1] == '6' || fmt[k + 1] == '9') && take_f(k + 2)) k += 3;
    else if (take_f(k + 1)) k += 2;
    else return false;
  } else if ((c == '3' || c == '6' || c == '9') && take_f(k + 1)) {
    k += 2;
  } else if (c == ':') {
    while (k < fmt.size() && fmt[k] == ':' && k - start < 3) ++k;
    if (k >= fmt.size() || fmt[k] != 'z') return false;
    ++k;
  } else if (c == '#') {
    if (k + 1 >= fmt.size() || fmt[k + 1] != 'z') return false;
    k += 2;
  } else {
    // One character, which may take several bytes.
    k = utf8_next_start(fmt, k + 1);
  }
  d.spec = fmt.substr(start, k - start);
  i = k;
  return true;
}

// What a shorthand stands for, or empty.
inline std::string_view expansion(std::string_view spec) {
  if (spec == "D" || spec == "x") return "%m/%d/%y";
  if (spec == "F") return "%Y-%m-%d";
  if (spec == "v") return "%e-%b-%Y";
  if (spec == "R") return "%H:%M";
  if (spec == "T" || spec == "X") return "%H:%M:%S";
  if (spec == "r") return "%I:%M:%S %p";
  if (spec == "c") return "%a %b %e %H:%M:%S %Y";
  return {};
}

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace vemo::time_text
