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
// The same, telling in `ok` whether the sequence was well formed (a U+FFFD written out
// in the text is).
char32_t utf8_decode(std::string_view text, size_t& i, bool& ok);

// Decodes the whole text by the same rule.
std::u32string decode_utf8(std::string_view text);

// Bytes 10xxxxxx continue a character; every other byte starts one.
inline bool is_utf8_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The length a lead byte's bit pattern announces: 1 for 0xxxxxxx, 2 for 110xxxxx, 3 for
// 1110xxxx, 4 for 11110xxx; 0 for a continuation byte and for 11111xxx. Whether the
// sequence is well formed is `utf8_decode`'s question.
inline size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// `at` stepped back over continuation bytes to the byte that starts its character, never
// below `floor`: where a cut at `at` falls back to on a character boundary.
inline size_t utf8_char_start(std::string_view text, size_t at, size_t floor = 0) {
  while (at > floor && at < text.size() && is_utf8_continuation(text[at])) --at;
  return at;
}

// `at` moved on over continuation bytes to the next start of a character (the end of
// the text when none follows).
inline size_t utf8_next_start(std::string_view text, size_t at) {
  while (at < text.size() && is_utf8_continuation(text[at])) ++at;
  return at;
}

// The start of the character that ends at `end` (> 0) by the decoding rule above: on
// malformed text, a byte that no sequence starting up to three bytes before takes in
// stands alone.
size_t utf8_char_start_before(std::string_view text, size_t end);

// The length of a character at the end of `text` that is well formed so far but cut
// short (0 when the text ends on a boundary or in a malformed sequence): what a reader of
// a stream holds back until the rest arrives.
size_t utf8_incomplete_tail(std::string_view text);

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

// Bytes that arrive in pieces, decoded as one text: a character cut between two pieces is
// held back until the rest comes, so the pieces' texts join to `lossy_text` of all bytes.
class Utf8PieceDecoder {
 public:
  // Appends the text of `bytes` to `out`, after the character held from the piece before.
  void append(std::string& out, std::string_view bytes);
  // The end of the bytes: a character still cut short becomes one U+FFFD.
  void finish(std::string& out);

 private:
  std::string held_;
};

// Bytes from outside (the system, a peer, a stream) as text: each ill-formed part becomes
// one U+FFFD by the decoding rule above; well-formed characters keep their bytes.
void append_lossy_text(std::string& out, std::string_view bytes);
std::string lossy_text(std::string_view bytes);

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

// `text` without Unicode white space at its start.
std::string_view trim_start(std::string_view text);

}  // namespace vemo
