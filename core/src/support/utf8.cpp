#include "support/utf8.h"

#include <cstdint>

namespace vemo {
namespace {

// Decodes a sequence that starts with a non-ASCII byte; `ok` tells whether it was well formed.
char32_t decode_multibyte(const unsigned char* p, size_t n, size_t& i, bool& ok) {
  const unsigned char b = p[i];
  // Lengths and the allowed range of the second byte rule out overlong forms and
  // surrogates; a bad sequence is replaced up to the first byte that breaks it.
  size_t len;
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
    ++i;
    ok = false;
    return kReplacementChar;
  }
  size_t k = 1;
  for (; k < len && i + k < n; ++k) {
    const unsigned char t = p[i + k];
    if (t < lo || t > hi) break;
    c = (c << 6) | (t & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  i += k;
  ok = k == len;
  return ok ? c : kReplacementChar;
}

}  // namespace

char32_t utf8_decode(std::string_view text, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[i] < 0x80) return p[i++];
  bool ok;
  return decode_multibyte(p, text.size(), i, ok);
}

std::u32string decode_utf8(std::string_view text) {
  // Never more code points than bytes: size once, write through a pointer, trim at the end.
  std::u32string out(text.size(), U'\0');
  char32_t* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      *w++ = p[i++];
    } else {
      bool ok;
      *w++ = decode_multibyte(p, n, i, ok);
    }
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  size_t size = 0;
  for (char32_t c : chars) size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  std::string out;
  if (size == chars.size()) {
    out.resize(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(chars[i]);
    return out;
  }
  out.reserve(size);
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) utf8_decode(text, i);
  return count;
}

bool utf8_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    bool ok;
    decode_multibyte(p, text.size(), i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string_view trim_whitespace(std::string_view text) {
  size_t first = std::string_view::npos, last_end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    if (!is_unicode_whitespace(utf8_decode(text, i))) {
      if (first == std::string_view::npos) first = at;
      last_end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return text.substr(first, last_end - first);
}

}  // namespace vemo
