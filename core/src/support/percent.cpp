/*
 * Decodes in one pass, copying whatever is not an escape.
 */
#include "support/percent.h"

#include "support/ascii.h"

namespace vemo {

std::string percent_decode(std::string_view text, PercentForm form) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int hi, lo;
    // Both digits must lie inside the text: a final "%4" is copied as it is.
    if (c == '%' && i + 2 < text.size() && (hi = hex_digit_value(text[i + 1])) >= 0 &&
        (lo = hex_digit_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // A decoded "%" is not read again: "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && form == PercentForm::Urlencoded) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vemo
