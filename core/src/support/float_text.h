// Float texts. Every form starts from the shortest decimal digits that read back as the
// same float; they differ only in where the point goes and when an exponent is written.
#pragma once

#include <string>

namespace vemo {

// A finite float as sign, shortest round-trip digits (no leading zeros) and the power of
// ten of the first digit: 1500.0 is {false, "15", 3}, 0.00025 is {false, "25", -4}.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double f);

// Writes the digits in plain notation, never with an exponent: "1500", "0.00025".
// Integral values get no fractional part.
void append_plain_digits(std::string& out, const ShortestDigits& d);

// Writes the sign and the digits as a mantissa with one digit before the point ("-1.5"),
// for the forms that add an exponent themselves.
void append_mantissa(std::string& out, const ShortestDigits& d);

// The display text of a float: plain notation; "NaN", "inf", "-inf"; -0.0 shows as "-0".
std::string float_display_text(double f);
void append_float_display(std::string& out, double f);

}  // namespace vemo
