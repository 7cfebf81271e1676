/*
 * Turns a double into decimal text in two steps. shortest_digits splits the float into sign,
 * digits and exponent, and the append functions add text to the caller's string by placing the
 * point among those digits. append_float_display deals with NaN, infinities and zeros itself
 * before it takes that path.
 */
#include "support/float_text.h"

#include <charconv>
#include <cmath>

namespace vemo {

ShortestDigits shortest_digits(double f) {
  // The scientific form carries the shortest round-trip digits; fixed notation would
  // print the exact binary value of large integral floats instead.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  ShortestDigits d;
  if (!sci.empty() && sci[0] == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') d.digits += c;
  std::string_view exp = sci.substr(e + 1);
  bool exp_negative = !exp.empty() && exp[0] == '-';
  // from_chars refuses a leading plus, and 1500.0 comes as 1.5e+03.
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  if (exp_negative) d.exponent = -d.exponent;
  return d;
}

void append_plain_digits(std::string& out, const ShortestDigits& d) {
  if (d.negative) out += '-';
  int n = static_cast<int>(d.digits.size());
  // 1500.0 is "15" with exponent 3, so whole is 4 and two zeros follow the digits. 0.00025 is "25"
  // with exponent -4, so whole is -3 and three zeros go between "0." and the digits. 12.5 is "125"
  // with exponent 1 and gets its point after two digits.
  int whole = d.exponent + 1;  // digits before the point
  if (whole <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-whole), '0');
    out += d.digits;
  } else if (whole >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(whole - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(whole));
    out += '.';
    out.append(d.digits, static_cast<size_t>(whole), std::string::npos);
  }
}

void append_mantissa(std::string& out, const ShortestDigits& d) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1, std::string::npos);
  }
}

void append_float_display(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  if (f == 0.0) {
    out += std::signbit(f) ? "-0" : "0";
    return;
  }
  append_plain_digits(out, shortest_digits(f));
}

std::string float_display_text(double f) {
  std::string out;
  append_float_display(out, f);
  return out;
}

}  // namespace vemo
