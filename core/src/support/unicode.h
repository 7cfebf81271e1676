// Unicode character properties and case mapping, locale-independent; ASCII is answered
// inline, everything else asks ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo {

bool is_alphabetic_slow(char32_t c);
bool is_numeric_slow(char32_t c);
bool is_uppercase_slow(char32_t c);
bool is_lowercase_slow(char32_t c);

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

// The Uppercase property (title-case letters such as U+01C5 have neither this nor
// Lowercase).
inline bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return is_uppercase_slow(c);
}

// The Lowercase property.
inline bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return is_lowercase_slow(c);
}

// ICU measures texts in int32_t: longer texts are mapped in pieces of at most this many
// bytes, cut where no context rule looks across when the text allows.
inline constexpr size_t kCaseMapPiece = size_t{1} << 28;

// Full case mappings of a whole text (one character may become several, U+00DF gives
// "SS"). `to_lower_text` gives a capital sigma its final form where it ends a word.
// Ill-formed UTF-8 is copied as it is.
// Columns a terminal gives the character: 0 for combining marks and zero-width formats,
// 2 for East Asian wide and fullwidth characters, 1 for the rest.
int display_width(char32_t c);
// The sum over the text's characters.
size_t text_display_width(std::string_view text);

std::string to_upper_text(std::string_view text, size_t piece = kCaseMapPiece);
std::string to_lower_text(std::string_view text, size_t piece = kCaseMapPiece);

// Full case mapping of one character on its own, appended to `out`: no context, so a
// capital sigma always lower-cases to the non-final form.
void append_upper_char(std::string& out, char32_t c);
void append_lower_char(std::string& out, char32_t c);

}  // namespace vemo
