// Unicode character classes; ASCII is answered inline, other characters ask ICU.
#pragma once

namespace vemo {

bool is_alphabetic_slow(char32_t c);
bool is_numeric_slow(char32_t c);

// The Alphabetic property.
inline bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return is_alphabetic_slow(c);
}

// General categories Nd, Nl and No.
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return is_numeric_slow(c);
}

}  // namespace vemo
