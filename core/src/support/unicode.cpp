#include "support/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "support/utf8.h"

namespace vemo {

bool is_alphabetic_slow(char32_t c) {
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

int display_width(char32_t c) {
  if (c < 0x300) return 1;  // Latin and the controls the editor draws itself
  if (c > 0x10FFFF) return 1;
  const auto u = static_cast<UChar32>(c);
  switch (u_charType(u)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  switch (u_getIntPropertyValue(u, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
      return 2;
    default:
      return 1;
  }
}

size_t text_display_width(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) width += static_cast<size_t>(display_width(utf8_decode(text, i)));
  return width;
}

bool is_numeric_slow(char32_t c) {
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_uppercase_slow(char32_t c) {
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase_slow(char32_t c) {
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Flips the case bit of the bytes from `first` to `last` in eight ASCII bytes at once:
// adding a bias sets a byte's high bit exactly when the byte reaches the bound, and no
// byte below 0x80 carries into its neighbour.
inline uint64_t flip_range(uint64_t x, unsigned char first, unsigned char last) {
  uint64_t at_least_first = x + (0x80 - first) * kOnes;
  uint64_t above_last = x + (0x80 - last - 1) * kOnes;
  return x ^ (((at_least_first & ~above_last) & kHighBits) >> 2);
}

// Maps an all-ASCII text; false (with `out` unspecified) as soon as a byte is not ASCII.
bool map_ascii(std::string_view text, std::string& out, bool upper) {
  const unsigned char first = upper ? 'a' : 'A';
  const unsigned char last = upper ? 'z' : 'Z';
  out.resize(text.size());
  const char* src = text.data();
  char* dst = out.data();
  size_t n = text.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, src + i, 8);
    if (x & kHighBits) return false;
    x = flip_range(x, first, last);
    std::memcpy(dst + i, &x, 8);
  }
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(src[i]);
    if (c >= 0x80) return false;
    dst[i] = static_cast<char>(c >= first && c <= last ? c ^ 0x20 : c);
  }
  return true;
}

const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);  // "" is the root locale: no language rules
    if (U_FAILURE(err)) throw std::bad_alloc();
    return m;
  }();
  return map;
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// A piece ends before ASCII white space in its second half when there is some: neither
// white space nor what precedes it is looked at across it. Otherwise it ends at a
// character boundary.
size_t piece_end(std::string_view text, size_t from, size_t piece) {
  if (text.size() - from <= piece) return text.size();
  size_t cut = from + piece;
  for (size_t back = cut; back > from + piece / 2; --back) {
    char c = text[back];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') return back;
  }
  cut = utf8_char_start(text, cut, from + 1);
  return utf8_next_start(text, cut);  // a piece too short for one character
}

std::string map_with_icu(std::string_view text, Utf8CaseFn fn, size_t piece) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  for (size_t from = 0; from < text.size();) {
    size_t end = piece_end(text, from, piece);
    auto src_len = static_cast<int32_t>(end - from);
    size_t at = out.size();
    size_t room = static_cast<size_t>(src_len) + static_cast<size_t>(src_len) / 8 + 16;
    for (;;) {
      out.resize(at + room);
      UErrorCode err = U_ZERO_ERROR;
      int32_t len = fn(root_case_map(), out.data() + at, static_cast<int32_t>(room), text.data() + from, src_len, &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        room = static_cast<size_t>(len);
        continue;
      }
      if (U_FAILURE(err)) throw std::bad_alloc();  // ICU fails only for want of memory here
      out.resize(at + static_cast<size_t>(len));
      break;
    }
    from = end;
  }
  return out;
}

void append_mapped_char(std::string& out, char32_t c, bool upper) {
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  if (error) {
    append_utf8(out, c);
    return;
  }
  UChar dst[8];  // a full mapping is at most three characters
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = upper ? u_strToUpper(dst, 8, src, src_len, "", &err) : u_strToLower(dst, 8, src, src_len, "", &err);
  if (U_FAILURE(err)) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 m;
    U16_NEXT(dst, i, len, m);
    append_utf8(out, static_cast<char32_t>(m));
  }
}

}  // namespace

std::string to_upper_text(std::string_view text, size_t piece) {
  std::string out;
  if (map_ascii(text, out, true)) return out;
  return map_with_icu(text, ucasemap_utf8ToUpper, piece);
}

std::string to_lower_text(std::string_view text, size_t piece) {
  std::string out;
  if (map_ascii(text, out, false)) return out;
  return map_with_icu(text, ucasemap_utf8ToLower, piece);
}

void append_upper_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c ^ 0x20 : c));
    return;
  }
  append_mapped_char(out, c, true);
}

void append_lower_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c ^ 0x20 : c));
    return;
  }
  append_mapped_char(out, c, false);
}

}  // namespace vemo
