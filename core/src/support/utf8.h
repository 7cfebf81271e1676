// UTF-8 encoding and decoding of Unicode code points. Positions and string operations of
// the language count code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at `i` and advances `i`. A malformed sequence becomes one
// U+FFFD covering the bytes up to the first one that breaks it, so any byte string
// decodes and positions stay meaningful.
char32_t utf8_decode(std::string_view text, size_t& i);

// Decodes the whole text by the same rule.
std::u32string decode_utf8(std::string_view text);

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view chars);

// Number of code points, counted by the decoding rule above.
size_t utf8_length(std::string_view text);
// The byte offset `count` code points after `from` (the end of the text when it has
// fewer), by the same rule.
size_t utf8_skip(std::string_view text, size_t from, uint64_t count);
bool utf8_valid(std::string_view text);

// `text` with each character that would not show as itself written as an escape: \n,
// \r, \t and \0, else \u{hex}. Those are the control characters, and the separators and
// marks that would hide or reorder the text around them. With `quote_marks`, `"` and `\`
// are escaped too, for a text shown between quotation marks.
void append_escaped(std::string& out, std::string_view text, bool quote_marks);

// The Unicode White_Space property.
inline bool is_unicode_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without Unicode white space at either end.
std::string_view trim_whitespace(std::string_view text);

}  // namespace vemo
