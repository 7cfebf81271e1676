#include "support/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/huge_pages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

char32_t utf8_decode(std::string_view text, size_t& i, bool& ok) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  ok = true;
  if (p[i] < 0x80) return p[i++];
  return decode_multibyte(p, text.size(), i, ok);
}

size_t utf8_char_start_before(std::string_view text, size_t end) {
  const size_t s = utf8_char_start(text, end - 1, end >= 4 ? end - 4 : 0);
  size_t i = s;
  utf8_decode(text, i);
  return i == end ? s : end - 1;
}

size_t utf8_incomplete_tail(std::string_view text) {
  const size_t n = text.size();
  if (n == 0) return 0;
  const size_t s = utf8_char_start(text, n - 1, n >= 3 ? n - 3 : 0);
  const auto lead = static_cast<unsigned char>(text[s]);
  if (lead < 0xC2 || lead > 0xF4) return 0;  // ASCII, or a byte no character starts with
  size_t i = s;
  bool ok;
  utf8_decode(text, i, ok);
  // Cut short rather than broken: the decoder took every byte to the end and wanted more.
  return !ok && i == n ? n - s : 0;
}

std::u32string decode_utf8(std::string_view text) {
  // Never more code points than bytes: size once, write through a pointer, trim at the end.
  std::u32string out;
  out.reserve(text.size());
  // A large text is written into fresh memory: a fault per 2 MB rather than per 4 KB.
  advise_huge_pages(out.data(), text.size() * sizeof(char32_t));
  out.resize(text.size());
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

void append_lossy_text(std::string& out, std::string_view bytes) {
  if (utf8_valid(bytes)) {
    out.append(bytes);
    return;
  }
  out.reserve(out.size() + bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    if (p[i] < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    const size_t start = i;
    bool ok;
    decode_multibyte(p, bytes.size(), i, ok);
    if (ok) out.append(bytes.substr(start, i - start));
    else append_utf8(out, kReplacementChar);
  }
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  append_lossy_text(out, bytes);
  return out;
}

void Utf8PieceDecoder::append(std::string& out, std::string_view bytes) {
  std::string joined;
  if (!held_.empty()) {
    joined = std::move(held_);
    joined.append(bytes);
    bytes = joined;
  }
  const size_t tail = utf8_incomplete_tail(bytes);
  append_lossy_text(out, bytes.substr(0, bytes.size() - tail));
  held_.assign(bytes.substr(bytes.size() - tail));
}

void Utf8PieceDecoder::finish(std::string& out) {
  append_lossy_text(out, held_);
  held_.clear();
}

namespace {

// Counting characters without decoding them. Every byte that is not a continuation byte
// (10xxxxxx) starts a character; a continuation byte starts one too unless the decoder
// above takes it into the character before: as the first continuation of a lead byte
// C2..F4 within that lead's range, or as the second (third) of a three-byte (four-byte)
// lead whose earlier continuations it took. That depends on the three bytes before alone,
// so sixteen bytes are judged at once.
constexpr size_t kBlock = 16;

#if defined(__SSE2__)
inline __m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i lt(__m128i v, int x) { return _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(x))); }
inline __m128i gt(__m128i v, int x) { return _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(x))); }
inline __m128i eq(__m128i v, int x) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(x))); }
inline __m128i both(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i either(__m128i a, __m128i b) { return _mm_or_si128(a, b); }

// Signed byte compares: continuation bytes are -128..-65, leads C2..F4 are -62..-12.
inline __m128i continuation(__m128i v) { return lt(v, -64); }
inline __m128i lead_in(__m128i v, int first) { return both(gt(v, first - 1), lt(v, -11)); }

// `x` is taken as the first continuation of `lead`.
inline __m128i first_continuation(__m128i lead, __m128i x) {
  __m128i ok = both(lead_in(lead, -62), continuation(x));
  __m128i out_of_range = either(either(both(eq(lead, 0xE0 - 256), lt(x, 0xA0 - 256)),   // overlong
                                       both(eq(lead, 0xED - 256), gt(x, 0x9F - 256))),  // surrogate
                                either(both(eq(lead, 0xF0 - 256), lt(x, 0x90 - 256)),   // overlong
                                       both(eq(lead, 0xF4 - 256), gt(x, 0x8F - 256))));  // past U+10FFFF
  return _mm_andnot_si128(out_of_range, ok);
}

// Bit i set when p[i] is taken into the character before it; p[-3 .. 16) must be readable.
inline unsigned taken_bits(const unsigned char* p) {
  __m128i b0 = load16(p), b1 = load16(p - 1), b2 = load16(p - 2), b3 = load16(p - 3);
  __m128i first_at_1 = first_continuation(b2, b1);
  __m128i second_at_1 = both(both(lead_in(b3, 0xE0 - 256), first_continuation(b3, b2)), continuation(b1));
  __m128i first = first_continuation(b1, b0);
  __m128i second = both(both(lead_in(b2, 0xE0 - 256), first_at_1), continuation(b0));
  __m128i third = both(both(lead_in(b3, 0xF0 - 256), second_at_1), continuation(b0));
  return static_cast<unsigned>(_mm_movemask_epi8(either(first, either(second, third))));
}

inline bool ascii16(const unsigned char* p) { return _mm_movemask_epi8(load16(p)) == 0; }

// Whether bytes p[-16 .. 64) are all below E0: then no character there is longer than two
// bytes, and a byte is taken exactly when it continues a lead C2..DF right before it.
inline bool only_short_chars(const unsigned char* p) {
  const __m128i e0 = _mm_set1_epi8(static_cast<char>(0xE0));
  auto at_least_e0 = [&](const unsigned char* q) { return _mm_cmpeq_epi8(_mm_max_epu8(load16(q), e0), load16(q)); };
  __m128i any = at_least_e0(p - 16);
  for (int k = 0; k < 4; ++k) any = either(any, at_least_e0(p + 16 * k));
  return _mm_movemask_epi8(any) == 0;
}
inline unsigned taken_bits_short(const unsigned char* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(both(lead_in(load16(p - 1), -62), continuation(load16(p)))));
}
#else
inline bool first_continuation(unsigned char lead, unsigned char x) {
  if (lead < 0xC2 || lead > 0xF4 || !is_utf8_continuation(x)) return false;
  return !((lead == 0xE0 && x < 0xA0) || (lead == 0xED && x > 0x9F) || (lead == 0xF0 && x < 0x90) ||
           (lead == 0xF4 && x > 0x8F));
}
inline unsigned taken_bits(const unsigned char* p) {
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i) {
    bool first = first_continuation(p[i - 1], p[i]);
    bool second = p[i - 2] >= 0xE0 && p[i - 2] <= 0xF4 && first_continuation(p[i - 2], p[i - 1]) && is_utf8_continuation(p[i]);
    bool third = p[i - 3] >= 0xF0 && p[i - 3] <= 0xF4 && first_continuation(p[i - 3], p[i - 2]) &&
                 is_utf8_continuation(p[i - 1]) && is_utf8_continuation(p[i]);
    bits |= static_cast<unsigned>(first || second || third) << i;
  }
  return bits;
}
inline bool only_short_chars(const unsigned char*) { return false; }
inline unsigned taken_bits_short(const unsigned char* p) { return taken_bits(p); }
inline bool ascii16(const unsigned char* p) {
  uint64_t w[2];
  std::memcpy(w, p, 16);
  return ((w[0] | w[1]) & 0x8080808080808080ull) == 0;
}
#endif

// `taken_bits` of the block at `i` of a text of `n` bytes, valid positions only. Blocks at
// the edges are judged on a copy padded with zero bytes, which no character continues.
inline unsigned block_taken(const unsigned char* s, size_t n, size_t i) {
  if (i >= 3 && n - i >= kBlock) return taken_bits(s + i);
  unsigned char padded[3 + kBlock] = {};
  size_t before = std::min<size_t>(i, 3);
  size_t valid = std::min(kBlock, n - i);
  std::memcpy(padded + 3 - before, s + i - before, before + valid);
  return taken_bits(padded + 3) & ((1u << valid) - 1);
}

inline bool ascii64(const unsigned char* p) {
  return ascii16(p) && ascii16(p + 16) && ascii16(p + 32) && ascii16(p + 48);
}


#if defined(__x86_64__)
// The same judgement 32 bytes at a time, for processors that have AVX2 (chosen at run
// time: the build targets every x86-64).
#define VEMO_AVX2 __attribute__((target("avx2,popcnt")))
namespace wide {
VEMO_AVX2 inline __m256i load32(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VEMO_AVX2 inline __m256i lt(__m256i v, int x) { return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(x)), v); }
VEMO_AVX2 inline __m256i gt(__m256i v, int x) { return _mm256_cmpgt_epi8(v, _mm256_set1_epi8(static_cast<char>(x))); }
VEMO_AVX2 inline __m256i eq(__m256i v, int x) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(x))); }
VEMO_AVX2 inline __m256i both(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
VEMO_AVX2 inline __m256i either(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
VEMO_AVX2 inline __m256i continuation(__m256i v) { return lt(v, -64); }
VEMO_AVX2 inline __m256i lead_in(__m256i v, int first) { return both(gt(v, first - 1), lt(v, -11)); }

VEMO_AVX2 inline __m256i first_continuation(__m256i lead, __m256i x) {
  __m256i ok = both(lead_in(lead, -62), continuation(x));
  __m256i out_of_range = either(either(both(eq(lead, 0xE0 - 256), lt(x, 0xA0 - 256)),
                                       both(eq(lead, 0xED - 256), gt(x, 0x9F - 256))),
                                either(both(eq(lead, 0xF0 - 256), lt(x, 0x90 - 256)),
                                       both(eq(lead, 0xF4 - 256), gt(x, 0x8F - 256))));
  return _mm256_andnot_si256(out_of_range, ok);
}

// Bit i set when p[i] is taken into the character before it; p[-3 .. 32) must be readable.
VEMO_AVX2 inline uint32_t taken_bits(const unsigned char* p) {
  __m256i b0 = load32(p), b1 = load32(p - 1), b2 = load32(p - 2), b3 = load32(p - 3);
  __m256i first_at_1 = first_continuation(b2, b1);
  __m256i second_at_1 = both(both(lead_in(b3, 0xE0 - 256), first_continuation(b3, b2)), continuation(b1));
  __m256i first = first_continuation(b1, b0);
  __m256i second = both(both(lead_in(b2, 0xE0 - 256), first_at_1), continuation(b0));
  __m256i third = both(both(lead_in(b3, 0xF0 - 256), second_at_1), continuation(b0));
  return static_cast<uint32_t>(_mm256_movemask_epi8(either(first, either(second, third))));
}

// Whether bytes p[-32 .. 64) are all below E0 (see only_short_chars).
VEMO_AVX2 inline bool only_short_chars(const unsigned char* p) {
  const __m256i e0 = _mm256_set1_epi8(static_cast<char>(0xE0));
  __m256i a = load32(p - 32), b = load32(p), c = load32(p + 32);
  __m256i top = _mm256_max_epu8(_mm256_max_epu8(a, b), c);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(top, e0), top)) == 0;
}
VEMO_AVX2 inline uint32_t taken_bits_short(const unsigned char* p) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(both(lead_in(load32(p - 1), -62), continuation(load32(p)))));
}

// Taken bytes in the 64-byte blocks from `i` on (i >= 32); `i` is left at the first byte
// not judged.
VEMO_AVX2 size_t taken_in_blocks(const unsigned char* s, size_t n, size_t& i) {
  size_t taken = 0;
  for (; n - i >= 64; i += 64) {
    const unsigned char* p = s + i;
    if (_mm256_movemask_epi8(either(load32(p), load32(p + 32))) == 0) continue;
    uint64_t bits = only_short_chars(p) ? taken_bits_short(p) | uint64_t{taken_bits_short(p + 32)} << 32
                                        : taken_bits(p) | uint64_t{taken_bits(p + 32)} << 32;
    taken += static_cast<size_t>(_mm_popcnt_u64(bits));
  }
  return taken;
}
}  // namespace wide

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}
#endif
}  // namespace

size_t utf8_length(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t taken = 0, i = 0;
  // After the first block every block has its three bytes of look-back in the text.
  if (n > 0) {
    taken += static_cast<size_t>(__builtin_popcount(block_taken(s, n, 0)));
    i = std::min(kBlock, n);
  }
#if defined(__x86_64__)
  if (has_avx2() && n >= 32 + 64) {
    taken += static_cast<size_t>(__builtin_popcount(block_taken(s, n, i)));
    i += kBlock;
    taken += wide::taken_in_blocks(s, n, i);
  }
#endif
  for (; n - i >= 64; i += 64) {
    if (ascii64(s + i)) continue;  // nothing is taken among ASCII bytes
    uint64_t bits;
    if (only_short_chars(s + i)) {
      bits = taken_bits_short(s + i) | uint64_t{taken_bits_short(s + i + 16)} << 16 |
             uint64_t{taken_bits_short(s + i + 32)} << 32 | uint64_t{taken_bits_short(s + i + 48)} << 48;
    } else {
      bits = taken_bits(s + i) | uint64_t{taken_bits(s + i + 16)} << 16 | uint64_t{taken_bits(s + i + 32)} << 32 |
             uint64_t{taken_bits(s + i + 48)} << 48;
    }
    taken += static_cast<size_t>(__builtin_popcountll(bits));
  }
  for (; i < n; i += kBlock) taken += static_cast<size_t>(__builtin_popcount(block_taken(s, n, i)));
  return n - taken;
}

size_t utf8_skip(std::string_view text, size_t from, uint64_t count) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (count == 0 || from >= n) return std::min(from, n);
  // The start of character `count` after the one at `from`: the (count + 1)-th start.
  uint64_t wanted = count + 1;
  for (size_t i = from; i < n;) {
    if (wanted > 64 && n - i >= 64 && ascii64(s + i)) {
      wanted -= 64;
      i += 64;
      continue;
    }
    size_t valid = std::min(kBlock, n - i);
    unsigned starts = ~block_taken(s, n, i) & ((1u << valid) - 1);
    auto here = static_cast<uint64_t>(__builtin_popcount(starts));
    if (here >= wanted) {
      for (uint64_t k = 1; k < wanted; ++k) starts &= starts - 1;
      return i + static_cast<size_t>(__builtin_ctz(starts));
    }
    wanted -= here;
    i += valid;
  }
  return n;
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

std::string_view trim_start(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_unicode_whitespace(utf8_decode(text, next))) break;
    start = next;
  }
  return text.substr(start);
}

namespace {

bool shows_as_itself(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;
  if (c == 0x2028 || c == 0x2029 || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
    return false;
  return true;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, bool quote_marks) {
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = utf8_decode(text, i);
    switch (c) {
      case '"':
      case '\\':
        if (quote_marks) out += '\\';
        out += static_cast<char>(c);
        continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shows_as_itself(c)) {
      append_utf8(out, c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
}

}  // namespace vemo
