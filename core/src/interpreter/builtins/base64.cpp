/*
 * Converts between bytes and Base64 text. Encoding takes three bytes at a time and pads the rest.
 * Decoding drops white space and trailing "=" first, then gathers six bits per character and emits
 * a byte whenever eight are ready.
 */
#include "interpreter/builtins/base64.h"

namespace vemo {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts a signed char above 0x7F would spread its sign over the other bytes. "Man"
    // gives 0x4D616E, hence "TWFu".
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, "M" to "TQ=="; two bytes fill three, "Ma" to "TWE=".
  if (rest == 1) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Expected<std::string> decode_base64(std::string_view text) {
  std::string chars;
  chars.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') chars += c;
  while (!chars.empty() && chars.back() == '=') chars.pop_back();
  if (chars.find('=') != std::string::npos) return error_text("invalid base64: '=' padding in the middle");
  // A single leftover character carries six bits, too few for a byte.
  if (chars.size() % 4 == 1) return error_text("invalid base64 length");
  std::string out;
  out.reserve(chars.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : chars) {
    int v = sextet(c);
    if (v < 0) {
      // The offending byte shows as the Latin-1 character of its value.
      std::string shown;
      if (c < 0x80) {
        shown = static_cast<char>(c);
      } else {
        shown += static_cast<char>(0xC0 | (c >> 6));
        shown += static_cast<char>(0x80 | (c & 0x3F));
      }
      return error_text("invalid base64 character '" + shown + "'");
    }
    // Old bits shift out at the top unharmed. "TQ" gives 19 * 64 + 16 = 1232 with 12 bits; shifted
    // right by 4 that is 77, "M".
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace vemo
