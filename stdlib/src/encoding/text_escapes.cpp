/*
 * Writes bytes as hexadecimal digits or percent escapes, reads hexadecimal pairs back, and finds
 * the first fault in UTF-8 text. The hex decoder and the UTF-8 check return what they find wrong
 * as text for the caller to report.
 */
#include "encoding/text_escapes.h"

#include <cstdint>

#include "support/ascii.h"
#include "support/utf8.h"

namespace vemo {
namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned first: where char is signed, 0xE9 would be negative and its shifted value would
    // index before the table.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kLower[b >> 4];
    out[2 * i + 1] = kLower[b & 15];
  }
  return out;
}

Expected<std::string> hex_decode_pairs(std::string_view text) {
  if (text.size() % 2 != 0) return error_text("odd-length string");
  std::string out(text.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    // The even length checked above keeps 2 * i + 1 in range; "4a" gives 4 * 16 + 10 = 74.
    const int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return error_text("invalid digit found in string");
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (unreserved(b)) {
      out += c;
    } else {
      out += '%';
      out += kUpper[b >> 4];
      out += kUpper[b & 15];
    }
  }
  return out;
}

std::optional<std::string> utf8_fault(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    bool ok;
    // Moves i past the bytes it took, which is why the loop has no step of its own.
    utf8_decode(s, i, ok);
    if (ok) continue;
    // EF BF at the end of the text leaves i at the size and is incomplete; EF BF 41 stops at the
    // third byte and is an invalid sequence of 2.
    const auto lead = static_cast<unsigned char>(s[start]);
    // A good lead whose sequence the end of the text cut short, or the bytes taken before
    // the one that broke it.
    if (lead >= 0xc2 && lead <= 0xf4 && i == s.size())
      return "incomplete utf-8 byte sequence from index " + std::to_string(start);
    return "invalid utf-8 sequence of " + std::to_string(i - start) + " bytes from index " + std::to_string(start);
  }
  return std::nullopt;
}

}  // namespace vemo
