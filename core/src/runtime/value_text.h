// The text forms of values: the display text that print, string `+`, templates and
// messages use, the literal-like text of byte strings, and the diagnostic debug text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/value.h"
#include "support/bytes_text.h"
#include "support/float_text.h"

namespace vemo {

// Walks nested values with an explicit stack, so any nesting depth is safe.
std::string display_value(const Value& v);
void append_display(std::string& out, const Value& v);
// The display text of an Int, without a temporary string.
void append_int(std::string& out, int64_t i);
inline constexpr size_t kMaxIntText = 20;

namespace int_text_detail {
inline constexpr uint64_t kPowers[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};
inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline size_t digit_count(uint64_t u) {
  if (u < 10) return 1;
  // 1233/4096 is just above log10(2): the bit length gives the count or one less.
  const unsigned t = static_cast<unsigned>(64 - __builtin_clzll(u)) * 1233 >> 12;
  return t + (u >= kPowers[t] ? 1 : 0);
}
}  // namespace int_text_detail

// The length of an Int's display text. Inline, as `put_int`: interpolation measures and
// writes every Int it shows.
inline size_t int_text_size(int64_t i) {
  using int_text_detail::digit_count;
  return i < 0 ? 1 + digit_count(0 - static_cast<uint64_t>(i)) : digit_count(static_cast<uint64_t>(i));
}

// The display text of an Int written at `w`, which has room for kMaxIntText bytes; the end.
inline char* put_int(char* w, int64_t i) {
  using int_text_detail::kPairs;
  uint64_t u = static_cast<uint64_t>(i);
  if (i < 0) {
    *w++ = '-';
    u = 0 - u;
  }
  char* end = w + int_text_detail::digit_count(u);
  char* p = end;
  while (u >= 100) {
    const auto pair = static_cast<size_t>(u % 100) * 2;
    u /= 100;
    p -= 2;
    p[0] = kPairs[pair];
    p[1] = kPairs[pair + 1];
  }
  if (u >= 10) {
    p[-2] = kPairs[u * 2];
    p[-1] = kPairs[u * 2 + 1];
  } else {
    p[-1] = static_cast<char>('0' + u);
  }
  return end;
}

std::string debug_value(const Value& v);

// What string interpolation and templates are named by when building their text runs
// out of memory ("{}: not enough memory"), on both engines.
inline constexpr std::string_view kInterpolationBuild = "string interpolation";
inline constexpr std::string_view kTemplateBuild = "template";

}  // namespace vemo
