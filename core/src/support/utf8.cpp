#include "support/utf8.h"

#include <cstdint>

namespace vemo {

std::u32string decode_utf8(std::string_view text) {
  // Never more code points than bytes: size once, write through a pointer, trim at the end.
  std::u32string out(text.size(), U'\0');
  char32_t* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      *w++ = b;
      ++i;
      continue;
    }
    // Lengths and the allowed range of the second byte rule out overlong forms and
    // surrogates; a bad sequence is replaced up to the first byte that breaks it.
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      *w++ = 0xFFFD;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char t = p[i + k];
      if (t < lo || t > hi) break;
      c = (c << 6) | (t & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    *w++ = k == len ? c : 0xFFFD;
    i += k;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  std::size_t size = 0;
  for (char32_t c : chars) size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  std::string out;
  if (size == chars.size()) {
    out.resize(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(chars[i]);
    return out;
  }
  out.reserve(size);
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace vemo
